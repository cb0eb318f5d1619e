import { NativeError, type CommandArgs, type Invoke } from "../native/bridgeMessages";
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
  /** Told the command's answer (for a sealed row: its sealed body). */
  resolve(answer: unknown): void;
  reject(error: unknown): void;
}

/** The peer new one-to-one rows are sealed for, as `db_add_sealed_messages` takes it. */
export interface SealingKey {
  remoteX25519PublicHex: string;
  remotePeerId: string;
}

/** A write waiting its turn; consecutive writes of one kind share one command. */
type Write =
  | { kind: "add"; messages: ChatMessagePayload[]; settles: Settle[] }
  | { kind: "sealed"; key: SealingKey; messages: ChatMessagePayload[]; settles: Settle[] }
  | { kind: "status"; status: number; ids: string[]; settles: Settle[] }
  | { kind: "index"; entries: SearchEntry[]; settles: Settle[] }
  | { kind: "single"; command: string; args: CommandArgs; settles: Settle[] };

/**
 * The message store's database writes, gathered into batch commands: the writes asked for in one
 * turn go out together at its end, and writes of the same kind (rows to add, ids to raise to the
 * same status, search entries, new rows to seal for one peer) go out as one command of at most
 * 1000 items, which the native core runs in one transaction. Order is kept where it matters: a
 * write joins an earlier one of its kind only across writes it cannot affect (a row may overtake
 * search entries and status raises, a row to seal also other rows, a status raise only search
 * entries, a search entry anything but the other commands), and the other commands keep their
 * place. One round of commands is out at a time: writes asked for while one runs gather into the
 * next round, which goes out as soon as it is answered. The core runs commands one after another
 * anyway, so this holds nothing back that the core would not, and under a burst (one arriving
 * message per event) each round takes all that came meanwhile. Rows to seal, whose sends wait
 * for their commit, go out at the end of their turn even while a round is out, unless another
 * command (which they may not overtake) waits.
 *
 * Each write's promise settles when its command did: a row counts as stored only once the
 * transaction that wrote it has committed, and when a batch fails, every write in it fails with
 * the batch's failure (the transaction left none of them behind).
 */
export class MessageWriteQueue {
  private waiting: Write[] = [];
  private flushPending = false;
  /** Rows to seal asked for in this turn that go out at its end, not waiting for a round. */
  private sealing: Write[] = [];
  private sealingPending = false;
  private readonly rounds = new Set<Promise<void>>();
  /** The latest round; the next one starts once it has been answered. */
  private latestRound: Promise<void> = Promise.resolve();

  constructor(private readonly invoke: Invoke) {}

  /** Stores a row (`db_add_messages`; an id already stored is no failure). */
  addMessage(message: ChatMessagePayload): Promise<void> {
    return this.enqueueWrite(
      (write) => write.kind === "add" && write.messages.length < MAX_WRITE_BATCH,
      (write) => write.kind === "index" || write.kind === "status",
      () => ({ kind: "add", messages: [], settles: [] }),
      (write) => {
        if (write.kind === "add") write.messages.push(message);
      },
    );
  }

  /**
   * Seals a new row's body (the plaintext) for the peer and stores the row with its search entry
   * (`db_add_sealed_messages`); resolves with the sealed body once the transaction committed.
   * It goes where a row would, and when its call fails, every row of the call fails with it.
   */
  addSealed(key: SealingKey, message: ChatMessagePayload): Promise<string> {
    // A send waits for this commit; when no other command waits, it need not wait for the round
    // that is out (the core runs the commands in the order they arrive all the same).
    const atOnce = !this.waiting.some((write) => write.kind === "single");
    return this.enqueue(
      (write) =>
        write.kind === "sealed" &&
        write.key.remoteX25519PublicHex === key.remoteX25519PublicHex &&
        write.key.remotePeerId === key.remotePeerId &&
        write.messages.length < MAX_WRITE_BATCH,
      // New rows cannot affect other rows: only the other commands keep it behind them.
      (write) => write.kind !== "single",
      () => ({ kind: "sealed", key, messages: [], settles: [] }),
      (write) => {
        if (write.kind === "sealed") write.messages.push(message);
      },
      atOnce ? this.sealing : this.waiting,
    ).then((sealed) => {
      if (typeof sealed !== "string") {
        throw new NativeError("no sealed body in the answer", "db_add_sealed_messages");
      }
      return sealed;
    });
  }

  /** Raises the stored delivery state of the ids (`db_mark_delivered_all`). */
  raiseStatus(ids: readonly string[], status: number): Promise<void> {
    const rounds: Promise<void>[] = [];
    for (let start = 0; start < ids.length; start += MAX_WRITE_BATCH) {
      const part = ids.slice(start, start + MAX_WRITE_BATCH);
      rounds.push(
        this.enqueueWrite(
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
    return this.enqueueWrite(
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
    // Rows to seal asked for before it stay ahead of it, where rows go (no command waits yet).
    const rowsEnd = this.waiting.findIndex((write) => rank(write) > 0);
    this.waiting.splice(rowsEnd < 0 ? this.waiting.length : rowsEnd, 0, ...this.sealing.splice(0));
    return this.enqueueWrite(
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

  /** `enqueue` for a write whose answer is of no use. */
  private async enqueueWrite(...args: Parameters<MessageWriteQueue["enqueue"]>): Promise<void> {
    await this.enqueue(...args);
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
    list: Write[] = this.waiting,
  ): Promise<unknown> {
    let write: Write | undefined;
    let place = list.length;
    for (let i = list.length - 1; i >= 0; i -= 1) {
      const earlier = list[i] as Write;
      if (joins(earlier)) {
        write = earlier;
        break;
      }
      if (!overtakes(earlier)) break;
      place = i;
    }
    if (!write) {
      write = make();
      while (place < list.length && rank(list[place] as Write) <= rank(write)) place += 1;
      list.splice(place, 0, write);
    }
    fill(write);
    const target = write;
    const done = new Promise<unknown>((resolve, reject) => {
      target.settles.push({ resolve, reject });
    });
    if (list === this.sealing) {
      if (!this.sealingPending) {
        this.sealingPending = true;
        this.track(
          Promise.resolve().then(() => {
            this.sealingPending = false;
            return this.sendAll(this.sealing.splice(0));
          }),
        );
      }
    } else if (!this.flushPending) {
      this.flushPending = true;
      const round = this.latestRound.then(() => this.flush());
      this.latestRound = round;
      this.track(round);
    }
    return done;
  }

  private track(round: Promise<void>): void {
    this.rounds.add(round);
    void round.finally(() => this.rounds.delete(round));
  }

  /** Sends what waits, in order; the core runs the commands in the order they arrive. */
  private async flush(): Promise<void> {
    this.flushPending = false;
    await this.sendAll(this.waiting.splice(0));
  }

  private async sendAll(writes: readonly Write[]): Promise<void> {
    await Promise.all(writes.map((write) => this.send(write)));
  }

  private async send(write: Write): Promise<void> {
    try {
      const answer = await this.invoke(...commandOf(write));
      write.settles.forEach((settle, i) => {
        // A sealed row's answer is its own sealed body; the other writes share theirs.
        settle.resolve(write.kind === "sealed" && Array.isArray(answer) ? answer[i] : answer);
      });
    } catch (error) {
      for (const settle of write.settles) settle.reject(error);
    }
  }
}

/** Where a new write goes among the writes it may overtake: rows first, the rest in turn. */
function rank(write: Write): number {
  return write.kind === "add" || write.kind === "sealed" ? 0 : 1;
}

function commandOf(write: Write): [string, CommandArgs] {
  switch (write.kind) {
    case "add":
      return ["db_add_messages", { messages: write.messages }];
    case "sealed":
      return ["db_add_sealed_messages", { ...write.key, messages: write.messages }];
    case "status":
      return ["db_mark_delivered_all", { ids: write.ids, status: write.status }];
    case "index":
      return ["db_index_messages", { messages: write.entries }];
    case "single":
      return [write.command, write.args];
  }
}
