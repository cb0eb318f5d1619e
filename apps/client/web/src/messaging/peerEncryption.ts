import type { Invoke } from "../native/bridgeMessages";
import { MAX_MESSAGE_BODY } from "../protocol/limits";

/** A body or edit longer than the peers accept; nothing is stored or sent. */
export class MessageTooLongError extends Error {
  constructor(
    readonly length: number,
    readonly max: number = MAX_MESSAGE_BODY,
  ) {
    super(`Message body is too long (${length} characters, max ${max})`);
    this.name = "MessageTooLongError";
  }
}

/** Throws `MessageTooLongError` for a text above the body limit. */
export function checkBodyLength(text: string): void {
  if (text.length > MAX_MESSAGE_BODY) throw new MessageTooLongError(text.length);
}

export interface SealedBody {
  body: string;
  encrypted: boolean;
}

/**
 * The body of a direct message or edit: sealed for the peer with `encrypt_for_peer` when its
 * X25519 key is known, else the plaintext. A failing command rejects.
 */
export async function sealForPeer(
  invoke: Invoke,
  keys: ReadonlyMap<string, string>,
  peerId: string,
  text: string,
): Promise<SealedBody> {
  const key = keys.get(peerId);
  if (key === undefined) return { body: text, encrypted: false };
  const body = await invoke<string>("encrypt_for_peer", {
    remoteX25519PublicHex: key,
    remotePeerId: peerId,
    plaintext: text,
  });
  return { body, encrypted: true };
}
