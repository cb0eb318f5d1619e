import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { payloadFromMessage, type ChatMessage } from "./chatMessageRecord";
import type { DeliveryState } from "./deliveryState";
import { log } from "../base/logger";
import { incrementMetric } from "../base/metrics";

export const PERSIST_ATTEMPTS = 3;
export const PERSIST_RETRY_STEP_MS = 1000;

/**
 * The message store's database writes. Each is started without waiting and logs its own
 * failure; only storing a message retries (three attempts, 1000 × n ms apart) and, when all fail,
 * reports the message as failed.
 */
export class MessagePersistence {
  private readonly writes = new Set<Promise<unknown>>();

  constructor(
    private readonly invoke: Invoke,
    private readonly delivery: DeliveryState,
    private readonly sleep: (ms: number) => Promise<void>,
    private readonly onFailed: (id: string) => void,
    /** Called after each write that changed the stored messages (not the search index). */
    private readonly onWritten: () => void = () => undefined,
  ) {}

  /**
   * Stores a message (the database ignores an id it holds); answers whether the row was written
   * within the three attempts.
   */
  storeMessage(message: ChatMessage): Promise<boolean> {
    const stored = this.attempt(message, 1);
    this.track(stored);
    return stored;
  }

  /** Indexes a plaintext for full-text search under the message's id. */
  indexForSearch(message: ChatMessage, plaintext: string): void {
    this.start(
      "db_index_message",
      {
        message: {
          messageId: message.id,
          plaintextBody: plaintext,
          senderName: message.senderName,
          timestamp: Math.trunc(message.timestamp),
        },
      },
      "failed to index message for search:",
    );
  }

  /**
   * Starts one write of the stored messages; a failure is logged and never undoes the memory
   * change, a success is reported to `onWritten`.
   */
  write(
    command: string,
    args: Record<string, unknown>,
    failure: string,
    level: "warn" | "error" = "warn",
  ): void {
    this.start(command, args, failure, level, true);
  }

  /** Runs a write of the messages done elsewhere (awaited by its caller) and reports it. */
  async run(command: string, args?: Record<string, unknown>): Promise<void> {
    await this.invoke(command, args);
    this.onWritten();
  }

  private start(
    command: string,
    args: Record<string, unknown>,
    failure: string,
    level: "warn" | "error" = "warn",
    changesMessages = false,
  ): void {
    this.track(
      this.invoke(command, args).then(
        () => {
          if (changesMessages) this.onWritten();
        },
        (error: unknown) => {
          log.db[level](failure, errorText(error));
        },
      ),
    );
  }

  /** Resolves once every write started so far has finished. */
  async settled(): Promise<void> {
    while (this.writes.size > 0) await Promise.allSettled([...this.writes]);
  }

  private async attempt(message: ChatMessage, attempt: number): Promise<boolean> {
    // Status writes issued before the row exists find nothing to update (a receipt can arrive
    // before its message); those issued later run after the insert, in call order.
    const status = this.delivery.storedStatusOf(message.id);
    try {
      await this.invoke("db_add_message", { message: payloadFromMessage(message) });
      this.onWritten();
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
    if (status > 0) {
      this.write(
        "db_mark_delivered",
        { id: message.id, status },
        "failed to persist delivery status:",
      );
    }
    return true;
  }

  private track(write: Promise<unknown>): void {
    this.writes.add(write);
    void write.finally(() => this.writes.delete(write));
  }
}
