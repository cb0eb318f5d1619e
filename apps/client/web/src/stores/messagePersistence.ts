import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { payloadFromMessage, type ChatMessage } from "./chatMessageRecord";
import type { DeliveryState } from "./deliveryState";
import { log } from "../base/logger";
import { incrementMetric } from "../base/metrics";
import { MessageWriteQueue, type SealingKey } from "./messageWriteQueue";

export const PERSIST_ATTEMPTS = 3;
export const PERSIST_RETRY_STEP_MS = 1000;

/**
 * The message store's database writes, all through one ordered write queue that gathers them
 * into batch commands (one transaction each). Each is started without waiting and logs its own
 * failure; only storing a message retries (three attempts, 1000 × n ms apart) and, when all fail,
 * reports the message as failed. A message counts as stored once the transaction holding its row
 * has committed.
 */
export class MessagePersistence {
  private readonly queue: MessageWriteQueue;
  private readonly writes = new Set<Promise<unknown>>();
  /** Messages whose row is being written: id → whether it will be stored after all attempts. */
  private readonly storing = new Map<string, Promise<boolean>>();

  constructor(
    invoke: Invoke,
    private readonly delivery: DeliveryState,
    private readonly sleep: (ms: number) => Promise<void>,
    private readonly onFailed: (id: string) => void,
    /** Called after each write that changed the stored messages (not the search index). */
    private readonly onWritten: () => void = () => undefined,
  ) {
    this.queue = new MessageWriteQueue(invoke);
  }

  /**
   * Stores a message (the database ignores an id it holds); answers whether the row was written
   * within the three attempts.
   */
  storeMessage(message: ChatMessage): Promise<boolean> {
    const stored = this.attempt(message, 1);
    this.storing.set(message.id, stored);
    this.track(stored);
    void stored.finally(() => {
      if (this.storing.get(message.id) === stored) this.storing.delete(message.id);
    });
    return stored;
  }

  /**
   * Seals a new message's text for its peer and stores its row and search entry in one call;
   * resolves with the sealed body once that transaction committed. There is no second attempt:
   * nothing of a failed call was written, and the caller decides what comes next.
   */
  storeSealed(key: SealingKey, message: ChatMessage, plaintext: string): Promise<string> {
    const payload = { ...payloadFromMessage(message), body: plaintext, encrypted: true };
    const sealed = this.queue.addSealed(key, payload);
    this.track(this.reported(sealed).catch(() => undefined));
    return sealed;
  }

  /** Whether the message's row is still being written (not committed, not given up). */
  isStoring(id: string): boolean {
    return this.storing.has(id);
  }

  /** The pending write of the message's row, if one is running. */
  storingOf(id: string): Promise<boolean> | undefined {
    return this.storing.get(id);
  }

  /** Indexes a plaintext for full-text search under the message's id. */
  indexForSearch(message: ChatMessage, plaintext: string): void {
    this.logFailure(
      this.queue.index({
        messageId: message.id,
        plaintextBody: plaintext,
        senderName: message.senderName,
        timestamp: Math.trunc(message.timestamp),
      }),
      "failed to index message for search:",
    );
  }

  /** Raises the stored delivery state of the ids; a failure is logged with `failure`. */
  raiseStatus(ids: readonly string[], status: number, failure: string): void {
    this.logFailure(this.reported(this.queue.raiseStatus(ids, status)), failure);
  }

  /** Starts one write; a failure is logged and never undoes the memory change. */
  write(
    command: string,
    args: Record<string, unknown>,
    failure: string,
    level: "warn" | "error" = "warn",
  ): void {
    this.logFailure(this.reported(this.queue.single(command, args)), failure, level);
  }

  /** Runs a write of the messages done elsewhere (awaited by its caller) and reports it. */
  run(command: string, args?: Record<string, unknown>): Promise<void> {
    return this.reported(this.queue.single(command, args ?? {}));
  }

  /** Resolves once every write started so far has finished. */
  async settled(): Promise<void> {
    while (this.writes.size > 0) await Promise.allSettled([...this.writes]);
    await this.queue.settled();
  }

  /** `write`, telling `onWritten` once it succeeded. */
  private async reported(write: Promise<unknown>): Promise<void> {
    await write;
    this.onWritten();
  }

  private logFailure(write: Promise<void>, failure: string, level: "warn" | "error" = "warn") {
    this.track(
      write.catch((error: unknown) => {
        log.db[level](failure, errorText(error));
      }),
    );
  }

  private async attempt(message: ChatMessage, attempt: number): Promise<boolean> {
    // Status raises queued before this attempt's row found nothing to raise (a receipt can arrive
    // before its message, a failed batch is tried again later); those queued after it run after
    // it. The state held now is written once more after the row.
    const status = this.delivery.storedStatusOf(message.id);
    try {
      await this.reported(this.queue.addMessage(payloadFromMessage(message)));
    } catch (error) {
      if (attempt < PERSIST_ATTEMPTS) {
        log.db.warn(
          `persist failed (attempt ${attempt}/${PERSIST_ATTEMPTS}), retrying:`,
          errorText(error),
        );
        await this.sleep(PERSIST_RETRY_STEP_MS * attempt);
        return this.attempt(message, attempt + 1);
      }
      log.db.error(
        `failed to persist message after ${PERSIST_ATTEMPTS} attempts:`,
        errorText(error),
      );
      incrementMetric("messages.persist_failed");
      this.onFailed(message.id);
      return false;
    }
    if (status > 0) this.raiseStatus([message.id], status, "failed to persist delivery status:");
    return true;
  }

  private track(write: Promise<unknown>): void {
    this.writes.add(write);
    void write.finally(() => this.writes.delete(write));
  }
}
