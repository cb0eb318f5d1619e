import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log } from "../base/logger";
import type { ChatMessage } from "../stores/chatMessageRecord";
import type { GroupStore } from "../stores/groupStore";
import type { MessageStore } from "../stores/messageStore";
import { OPEN_BATCH, PeerBodyBatch, SEAL_BATCH } from "./peerBodyBatch";
import type { SealedBody } from "./peerEncryption";

/** A message's text as shown: the plaintext, or the stored body when it could not be opened. */
export interface OpenedBody {
  body: string;
  /** False while an encrypted body is given as stored. */
  opened: boolean;
}

export interface DecryptArgs {
  remoteX25519PublicHex: string;
  remotePeerId: string;
  ciphertextHex: string;
}

/** What opening a one-to-one body needs: the keys, the decrypted-body cache and the command. */
export interface OpenDeps {
  localPeerId: string;
  /** The verified X25519 key of a peer, if known. */
  keyOf(peerId: string): string | undefined;
  cached(message: ChatMessage): string | undefined;
  cache(message: ChatMessage, plaintext: string): void;
  /** Opens one sealed body (as `decrypt_from_peer` would): the plaintext, or a rejection. */
  decrypt(args: DecryptArgs): Promise<string>;
}

/**
 * The text of one message: a plain body as stored, a cached plaintext, or the body opened with
 * the other party's key (and cached). Without a key, or when opening fails (logged), the stored
 * body is given, not opened.
 */
export async function openBody(message: ChatMessage, deps: OpenDeps): Promise<OpenedBody> {
  if (!message.encrypted) return { body: message.body, opened: true };
  const hit = deps.cached(message);
  if (hit !== undefined) return { body: hit, opened: true };
  const other =
    message.senderPeerId === deps.localPeerId ? message.recipientPeerId : message.senderPeerId;
  const key = deps.keyOf(other);
  if (key === undefined) return { body: message.body, opened: false };
  try {
    const plaintext = await deps.decrypt({
      remoteX25519PublicHex: key,
      remotePeerId: other,
      ciphertextHex: message.body,
    });
    deps.cache(message, plaintext);
    return { body: plaintext, opened: true };
  } catch (error) {
    log.crypto.warn("failed to decrypt message", errorText(error));
    return { body: message.body, opened: false };
  }
}

export interface MessageBodiesDeps {
  invoke: Invoke;
  messages: MessageStore;
  groups: GroupStore;
  /** Peer ID → verified X25519 key (hex) of the running session; empty before it runs. */
  keys(): ReadonlyMap<string, string>;
  /** The loaded identity's peer ID; "" before it is read. */
  localPeerId(): string;
}

/**
 * The one owner of message bodies: sealing for a peer, opening for the views and the
 * notifications, the decrypted-body cache and the search index. Every plaintext it learns (a body
 * it sealed, or one it opened) is cached and indexed, so a received sealed message is searchable
 * without a view ever showing it.
 */
export class MessageBodies {
  /** Bodies opened in the same turn (a view's pass, a burst of arrivals) share one call. */
  private readonly opening: PeerBodyBatch;
  /** Bodies sealed in the same turn (a burst of sends) share one call. */
  private readonly sealing: PeerBodyBatch;

  constructor(private readonly deps: MessageBodiesDeps) {
    this.opening = new PeerBodyBatch(deps.invoke, OPEN_BATCH);
    this.sealing = new PeerBodyBatch(deps.invoke, SEAL_BATCH);
  }

  /**
   * The body of a direct message or edit for the peer: sealed when its X25519 key is known
   * (`encrypt_batch_for_peer`), else the text. A failing command rejects.
   */
  async seal(peerId: string, text: string): Promise<SealedBody> {
    const key = this.deps.keys().get(peerId);
    if (key === undefined) return { body: text, encrypted: false };
    const body = await this.sealing.run({ remoteX25519PublicHex: key, remotePeerId: peerId }, text);
    return { body, encrypted: true };
  }

  /**
   * A new direct message sealed for its recipient and stored in one call (the sends of a turn
   * together): resolves with the held message once its row is committed, or undefined when the
   * recipient's X25519 key is unknown. A failing call rejects, nothing of it held or written.
   */
  async sealAndStore(draft: ChatMessage, text: string): Promise<ChatMessage | undefined> {
    const peerId = draft.recipientPeerId;
    const key = this.deps.keys().get(peerId);
    if (key === undefined) return undefined;
    return this.deps.messages.addSealedMessage(draft, text, {
      remoteX25519PublicHex: key,
      remotePeerId: peerId,
    });
  }

  /**
   * The body of a group message or edit: sealed with the group's current key
   * (`encrypt_group_message`), else the text. A failing command rejects.
   */
  async sealForGroup(groupId: string, text: string): Promise<SealedBody> {
    const keyHex = this.deps.groups.getGroupKey(groupId);
    if (keyHex === undefined) return { body: text, encrypted: false };
    const body = await this.deps.invoke<string>("encrypt_group_message", {
      keyHex,
      plaintext: text,
    });
    return { body, encrypted: true };
  }

  /** Records the plaintext of a body sealed here (the message as stored, with its sealed body). */
  sealed(message: ChatMessage, plaintext: string): void {
    if (message.encrypted) this.remember(message, plaintext);
  }

  /** Applies the local user's edit to the held message, remembering the text of a sealed body. */
  editOwn(messageId: string, sealed: SealedBody, plaintext: string): void {
    const { messages } = this.deps;
    if (!messages.editMessage(messageId, sealed.body, sealed.encrypted)) return;
    const edited = messages.getMessage(messageId);
    if (edited) this.sealed(edited, plaintext);
  }

  /**
   * The message's text: a group message with the group's keys (the current one, then those it
   * replaced, so history survives a rotation), a direct one with the peer's.
   */
  async open(message: ChatMessage): Promise<OpenedBody> {
    if (!message.encrypted || !this.deps.groups.isGroup(message.recipientPeerId)) {
      return openBody(message, this.openDeps());
    }
    const hit = this.deps.messages.getDecryptedBody(message);
    if (hit !== undefined) return { body: hit, opened: true };
    const keys = this.deps.groups.keysToTry(message.recipientPeerId);
    let failure: unknown = null;
    for (const keyHex of keys) {
      try {
        const plaintext = await this.deps.invoke<string>("decrypt_group_message", {
          keyHex,
          ciphertextHex: message.body,
        });
        this.remember(message, plaintext);
        return { body: plaintext, opened: true };
      } catch (error) {
        failure = error;
      }
    }
    if (failure !== null) log.crypto.warn("failed to decrypt group message", errorText(failure));
    return { body: message.body, opened: false };
  }

  private remember(message: ChatMessage, plaintext: string): void {
    this.deps.messages.cacheDecryptedBody(message, plaintext);
  }

  private openDeps(): OpenDeps {
    return {
      localPeerId: this.deps.localPeerId(),
      keyOf: (peerId) => this.deps.keys().get(peerId),
      cached: (message) => this.deps.messages.getDecryptedBody(message),
      cache: (message, plaintext) => {
        this.remember(message, plaintext);
      },
      decrypt: (args) => this.opening.run(args, args.ciphertextHex),
    };
  }
}
