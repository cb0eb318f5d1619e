import { NativeError, type Invoke } from "../native/bridgeMessages";
import type { DecryptArgs } from "./messageBodies";

/** Most bodies one `decrypt_batch_from_peer` call takes (the native core refuses more). */
export const MAX_DECRYPT_BATCH = 1000;

const COMMAND = "decrypt_batch_from_peer";

/** One item's answer of `decrypt_batch_from_peer`. */
type BatchItem = { plaintext: string } | { error: string };

interface Waiting {
  ciphertextHex: string;
  resolve(plaintext: string): void;
  reject(error: Error): void;
}

/** The bodies waiting for one conversation key, and whether a call for it is running. */
interface Conversation {
  remoteX25519PublicHex: string;
  remotePeerId: string;
  waiting: Waiting[];
  running: boolean;
}

/**
 * Opens one-to-one bodies through `decrypt_batch_from_peer`: the bodies asked for in the same
 * turn, or while a call for the same conversation is running, go out together in one call of at
 * most 1000 (the key is derived once per call). Each body settles on its own: its plaintext, or
 * a `NativeError` with the text `decrypt_from_peer` would have given for it.
 */
export class PeerDecryptBatch {
  private readonly conversations = new Map<string, Conversation>();

  constructor(
    private readonly invoke: Invoke,
    // Called as a plain function: the browser's queueMicrotask refuses another `this`.
    private readonly defer: (task: () => void) => void = (task) => {
      queueMicrotask(task);
    },
  ) {}

  decrypt(args: DecryptArgs): Promise<string> {
    const key = `${args.remoteX25519PublicHex}:${args.remotePeerId}`;
    let conversation = this.conversations.get(key);
    if (!conversation) {
      conversation = {
        remoteX25519PublicHex: args.remoteX25519PublicHex,
        remotePeerId: args.remotePeerId,
        waiting: [],
        running: false,
      };
      this.conversations.set(key, conversation);
    }
    const entry = conversation;
    return new Promise<string>((resolve, reject) => {
      entry.waiting.push({ ciphertextHex: args.ciphertextHex, resolve, reject });
      if (entry.waiting.length === 1 && !entry.running) {
        this.defer(() => {
          void this.run(key, entry);
        });
      }
    });
  }

  /** Sends what waits for the conversation, call after call, until nothing is left. */
  private async run(key: string, conversation: Conversation): Promise<void> {
    conversation.running = true;
    while (conversation.waiting.length > 0) {
      const batch = conversation.waiting.splice(0, MAX_DECRYPT_BATCH);
      await this.call(conversation, batch);
    }
    conversation.running = false;
    if (this.conversations.get(key) === conversation) this.conversations.delete(key);
  }

  private async call(conversation: Conversation, batch: readonly Waiting[]): Promise<void> {
    let results: BatchItem[];
    try {
      results = await this.invoke<BatchItem[]>(COMMAND, {
        remoteX25519PublicHex: conversation.remoteX25519PublicHex,
        remotePeerId: conversation.remotePeerId,
        ciphertextHexes: batch.map((item) => item.ciphertextHex),
      });
    } catch (error) {
      const failure = error instanceof Error ? error : new NativeError(String(error), COMMAND);
      for (const item of batch) item.reject(failure);
      return;
    }
    batch.forEach((item, i) => {
      const result = results[i];
      if (result && "plaintext" in result) item.resolve(result.plaintext);
      else item.reject(new NativeError(result?.error ?? "no answer for this body", COMMAND));
    });
  }
}
