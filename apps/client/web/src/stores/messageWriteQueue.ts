import type { CommandArgs, Invoke } from "../native/bridgeMessages";
import type { ChatMessagePayload } from "./chatMessageRecord";

/** Most rows, ids or entries one batch command takes (the native core refuses more). */
export const MAX_WRITE_BATCH = 1000;

/** One search entry as `db_index_messages` takes it. */
export interface SearchEntry {
  messageId: string;
  plaintextBody: string;
  senderName: string;
  timestamp: number;
}

interface Settle {
  resolve(): void;
  reject(error: unknown): void;
}

/** A write waiting its turn; consecutive writes of one kind share one command. */
type Write =
  | { kind: "add"; messages: ChatMessagePayload[]; settles: Settle[] }
  | { kind: "status"; status: number; ids: string[]; settles: Settle[] }
  | { kind: "index"; entries: SearchEntry[]; settles: Settle[] }
  | { kind: "single"; command: string; args: CommandArgs; settles: Settle[] };

/**
 * The message store's database writes, gathered into batch commands: the writes asked for in one
 * turn go out together at its end, and writes of the same kind (rows to add, ids to raise to the
 * same status, search entries) go out as one command of at most 1000 items, which the native
 * core runs in one transaction. Order is kept where it matters: a write joins an earlier one of its kind
 * only across writes it cannot affect (a row may overtake search entries and status raises, a
 * status raise only search entries, a search entry anything but the other commands), and the
 * other commands keep their place. One round of commands is out at a time: writes asked for
 * while one runs gather into the next round, which goes out as soon as it is answered. The core
 * runs commands one after another anyway, so this holds nothing back that the core would not, and
 * under a burst (one arriving message per event) each round takes all that came meanwhile.
 *
 * Each write's promise settles when its command did: a row counts as stored only once the
 * transaction that wrote it has committed, and when a batch fails, every write in it fails with
 * the batch's failure (the transaction left none of them behind).
 */
export class MessageWriteQueue {
  private waiting: Write[] = [];
  private flushPending = false;
  private readonly rounds = new Set<Promise<void>>();
  /** The latest round; the next one starts once it has been answered. */
  private latestRound: Promise<void> = Promise.resolve();

  constructor(private readonly invoke: Invoke) {}

  /** Stores a row (`db_add_messages`; an id already stored is no failure). */
  addMessage(message: ChatMessagePayload): Promise<void> {
    return this.enqueue(
      (write) => write.kind === "add" && write.messages.length < MAX_WRITE_BATCH,
      (write) => write.kind === "index" || write.kind === "status",
      () => ({ kind: "add", messages: [], settles: [] }),
      (write) => {
        if (write.kind === "add") write.messages.push(message);
      },
    );
  }

  /** Raises the stored delivery state of the ids (`db_mark_delivered_all`). */
  raiseStatus(ids: readonly string[], status: number): Promise<void> {
    const rounds: Promise<void>[] = [];
    for (let start = 0; start < ids.length; start += MAX_WRITE_BATCH) {
      const part = ids.slice(start, start + MAX_WRITE_BATCH);
      rounds.push(
        this.enqueue(
          (write) =>
            write.kind === "status" &&
            write.status === status &&
            write.ids.length + part.length <= MAX_WRITE_BATCH,
          (write) => write.kind === "index",
          () => ({ kind: "status", status, ids: [], settles: [] }),
          (write) => {
            if (write.kind === "status") write.ids.push(...part);
          },
        ),
      );
    }
    return Promise.all(rounds).then(() => undefined);
  }

  /** Writes (or replaces) a search entry (`db_index_messages`). */
  index(entry: SearchEntry): Promise<void> {
    return this.enqueue(
      (write) => write.kind === "index" && write.entries.length < MAX_WRITE_BATCH,
      (write) => write.kind !== "single",
      () => ({ kind: "index", entries: [], settles: [] }),
      (write) => {
        if (write.kind === "index") write.entries.push(entry);
      },
    );
  }

  /** Any other write command, in its turn among the others. */
  single(command: string, args: CommandArgs): Promise<void> {
    return this.enqueue(
      () => false,
      () => false,
      () => ({ kind: "single", command, args, settles: [] }),
      () => undefined,
    );
  }

  /** Resolves once every write asked for so far has finished. */
  async settled(): Promise<void> {
    while (this.rounds.size > 0) await Promise.allSettled([...this.rounds]);
  }

  /**
   * Joins the new write to the latest waiting write it may share a command with (`joins`), found
   * going back over the writes it may overtake (`overtakes`), else queues it as a new command; a
   * new row command goes ahead of those writes, so that its rows are committed, and their
   * messages free to go out, before the search entries and status raises of the round.
   */
  private enqueue(
    joins: (write: Write) => boolean,
    overtakes: (write: Write) => boolean,
    make: () => Write,
    fill: (write: Write) => void,
  ): Promise<void> {
    let write: Write | undefined;
    let place = this.waiting.length;
    for (let i = this.waiting.length - 1; i >= 0; i -= 1) {
      const earlier = this.waiting[i] as Write;
      if (joins(earlier)) {
        write = earlier;
        break;
      }
      if (!overtakes(earlier)) break;
      place = i;
    }
    if (!write) {
      write = make();
      while (place < this.waiting.length && rank(this.waiting[place] as Write) <= rank(write)) {
        place += 1;
      }
      this.waiting.splice(place, 0, write);
    }
    fill(write);
    const target = write;
    const done = new Promise<void>((resolve, reject) => {
      target.settles.push({ resolve, reject });
    });
    if (!this.flushPending) {
      this.flushPending = true;
      const round = this.latestRound.then(() => this.flush());
      this.latestRound = round;
      this.rounds.add(round);
      void round.finally(() => this.rounds.delete(round));
    }
    return done;
  }

  /** Sends what waits, in order; the core runs the commands in the order they arrive. */
  private async flush(): Promise<void> {
    this.flushPending = false;
    const round = this.waiting;
    this.waiting = [];
    await Promise.all(round.map((write) => this.send(write)));
  }

  private async send(write: Write): Promise<void> {
    try {
      await this.invoke(...commandOf(write));
      for (const settle of write.settles) settle.resolve();
    } catch (error) {
      for (const settle of write.settles) settle.reject(error);
    }
  }
}

/** Where a new write goes among the writes it may overtake: rows first, the rest in turn. */
function rank(write: Write): number {
  return write.kind === "add" ? 0 : 1;
}

function commandOf(write: Write): [string, CommandArgs] {
  switch (write.kind) {
    case "add":
      return ["db_add_messages", { messages: write.messages }];
    case "status":
      return ["db_mark_delivered_all", { ids: write.ids, status: write.status }];
    case "index":
      return ["db_index_messages", { messages: write.entries }];
    case "single":
      return [write.command, write.args];
  }
}
