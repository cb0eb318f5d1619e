import { NativeError, type Invoke } from "../native/bridgeMessages";

/** Most bodies one batch call takes (the native core refuses more). */
export const MAX_BODY_BATCH = 1000;

/** A native command that seals or opens many bodies of one conversation, the key derived once. */
export interface BodyBatchCommand {
  name: string;
  /** The argument holding the bodies in. */
  itemsKey: string;
  /** The field of a successful item's answer holding the body out. */
  resultKey: string;
}

/** Opens sealed bodies as `decrypt_from_peer` would, one result per body. */
export const OPEN_BATCH: BodyBatchCommand = {
  name: "decrypt_batch_from_peer",
  itemsKey: "ciphertextHexes",
  resultKey: "plaintext",
};

/** Seals texts as `encrypt_for_peer` would, one result (and nonce) per text. */
export const SEAL_BATCH: BodyBatchCommand = {
  name: "encrypt_batch_for_peer",
  itemsKey: "plaintexts",
  resultKey: "ciphertextHex",
};

/** The other party of a one-to-one conversation, as the batch commands take it. */
export interface ConversationKey {
  remoteX25519PublicHex: string;
  remotePeerId: string;
}

/** One item's answer: the body out under the command's `resultKey`, or the item's failure. */
type BatchItem = Record<string, string | undefined> & { error?: string };

interface Waiting {
  body: string;
  resolve(result: string): void;
  reject(error: Error): void;
}

/** The bodies waiting for one conversation key, and whether a call for it is running. */
interface Conversation extends ConversationKey {
  waiting: Waiting[];
  running: boolean;
}

/**
 * Seals or opens one-to-one bodies through a batch command: the bodies asked for in the same
 * turn, or while a call for the same conversation is running, go out together in one call of at
 * most 1000 (the key is derived once per call). Each body settles on its own: its result, or a
 * `NativeError` with the text the single-body command would have given for it.
 */
export class PeerBodyBatch {
  private readonly conversations = new Map<string, Conversation>();

  constructor(
    private readonly invoke: Invoke,
    private readonly command: BodyBatchCommand,
    // Called as a plain function: the browser's queueMicrotask refuses another `this`.
    private readonly defer: (task: () => void) => void = (task) => {
      queueMicrotask(task);
    },
  ) {}

  /** Seals or opens `body` for the conversation with `key`'s peer. */
  run(key: ConversationKey, body: string): Promise<string> {
    const id = `${key.remoteX25519PublicHex}:${key.remotePeerId}`;
    let conversation = this.conversations.get(id);
    if (!conversation) {
      conversation = {
        remoteX25519PublicHex: key.remoteX25519PublicHex,
        remotePeerId: key.remotePeerId,
        waiting: [],
        running: false,
      };
      this.conversations.set(id, conversation);
    }
    const entry = conversation;
    return new Promise<string>((resolve, reject) => {
      entry.waiting.push({ body, resolve, reject });
      if (entry.waiting.length === 1 && !entry.running) {
        this.defer(() => {
          void this.drain(id, entry);
        });
      }
    });
  }

  /** Sends what waits for the conversation, call after call, until nothing is left. */
  private async drain(id: string, conversation: Conversation): Promise<void> {
    conversation.running = true;
    while (conversation.waiting.length > 0) {
      const batch = conversation.waiting.splice(0, MAX_BODY_BATCH);
      await this.call(conversation, batch);
    }
    conversation.running = false;
    if (this.conversations.get(id) === conversation) this.conversations.delete(id);
  }

  private async call(conversation: Conversation, batch: readonly Waiting[]): Promise<void> {
    const { name, itemsKey, resultKey } = this.command;
    let results: BatchItem[];
    try {
      results = await this.invoke<BatchItem[]>(name, {
        remoteX25519PublicHex: conversation.remoteX25519PublicHex,
        remotePeerId: conversation.remotePeerId,
        [itemsKey]: batch.map((item) => item.body),
      });
    } catch (error) {
      const failure = error instanceof Error ? error : new NativeError(String(error), name);
      for (const item of batch) item.reject(failure);
      return;
    }
    batch.forEach((item, i) => {
      const out = results[i]?.[resultKey];
      if (typeof out === "string") item.resolve(out);
      else item.reject(new NativeError(results[i]?.error ?? "no answer for this body", name));
    });
  }
}
