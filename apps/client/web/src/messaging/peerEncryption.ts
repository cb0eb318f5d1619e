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
