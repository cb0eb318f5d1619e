import { createHash } from "node:crypto";
import { PeerMessageHandlers } from "../../src/protocol/handlerRegistry";
import type { MessagingContext } from "../../src/protocol/messagingContext";
import type { RoutedType } from "../../src/protocol/peerMessages";
import type { ChatMessage } from "../../src/stores/chatMessageRecord";
import type { FileAccess, FileEntry, FileInfo } from "../../src/transfer/fileAccess";
import { FileTransferManager } from "../../src/transfer/FileTransferManager";
import type { TransferLink } from "../../src/transfer/transferHost";

const sha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

/** Files in memory, with the native part-file commands' rules (size and hash checked, free names). */
export class MemoryFiles {
  readonly files = new Map<string, Uint8Array>();
  /** Part files as the pieces written to them (offset → bytes), joined when finished. */
  readonly parts = new Map<string, Map<number, Uint8Array>>();
  readonly writes: { partPath: string; offset: number; length: number }[] = [];
  readonly reads: { path: string; offset: number; length: number }[] = [];
  readonly links = new Set<string>();
  private partCount = 0;

  readonly access = {
    listDirectory: (path: string): Promise<FileEntry[]> => {
      const entries = new Map<string, FileEntry>();
      for (const [file, bytes] of this.files) {
        if (!file.startsWith(`${path}/`)) continue;
        const [name, ...rest] = file.slice(path.length + 1).split("/");
        if (name === undefined) continue;
        entries.set(name, {
          name,
          size: rest.length > 0 ? 0 : bytes.length,
          is_dir: rest.length > 0,
          path: `${path}/${name}`,
        });
      }
      return Promise.resolve([...entries.values()]);
    },
    fileInfo: (path: string): Promise<FileInfo> => {
      const bytes = this.files.get(path);
      if (!bytes) return Promise.reject(new Error("failed to open file: No such file"));
      return Promise.resolve({
        size: bytes.length,
        sha256: sha256(bytes),
        isLink: this.links.has(path),
      });
    },
    readChunk: (path: string, offset: number, length: number): Promise<string> =>
      this.access.readBytes(path, offset, length).then((b) => Buffer.from(b).toString("base64")),
    readBytes: (path: string, offset: number, length: number): Promise<Uint8Array> => {
      const bytes = this.files.get(path) ?? new Uint8Array();
      this.reads.push({ path, offset, length });
      return Promise.resolve(bytes.slice(offset, offset + Math.min(length, 262144)));
    },
    downloadsDir: () => Promise.resolve("/desk"),
    openPart: (path: string): Promise<string> => {
      this.partCount += 1;
      const part = `${path}.${this.partCount}.part`;
      this.parts.set(part, new Map());
      return Promise.resolve(part);
    },
    writePart: (partPath: string, offset: number, data: Uint8Array): Promise<void> => {
      const part = this.parts.get(partPath);
      if (!part) return Promise.reject(new Error("failed to open part file"));
      if (data.length > 262144) return Promise.reject(new Error("data too large"));
      part.set(offset, data.slice());
      this.writes.push({ partPath, offset, length: data.length });
      return Promise.resolve();
    },
    finishPart: (partPath: string, path: string, size: number, hash: string): Promise<string> => {
      const pieces = this.parts.get(partPath);
      this.parts.delete(partPath);
      if (!pieces) return Promise.reject(new Error("failed to open part file"));
      const end = Math.max(0, ...[...pieces].map(([offset, bytes]) => offset + bytes.length));
      const part = new Uint8Array(end);
      for (const [offset, bytes] of pieces) part.set(bytes, offset);
      if (part.length !== size) return Promise.reject(new Error("size mismatch"));
      if (hash !== "" && sha256(part) !== hash) return Promise.reject(new Error("hash mismatch"));
      let target = path;
      for (let n = 1; this.files.has(target); n += 1) target = `${path} (${n})`;
      this.files.set(target, part);
      return Promise.resolve(target);
    },
    discardPart: (partPath: string): Promise<void> => {
      this.parts.delete(partPath);
      return Promise.resolve();
    },
  } satisfies Omit<FileAccess, "invoke">;
}

/** A link whose frames wait in a queue drained one per timer tick, as a slow channel would. */
export class QueuedLink implements TransferLink {
  open = true;
  queue: string[] = [];
  highestBeforeSend = 0;
  private waiters: { mark: number; resolve(room: boolean): void }[] = [];
  private draining = false;

  constructor(private readonly deliver: (text: string) => void) {}

  get bufferedAmount(): number {
    return this.queue.reduce((sum, text) => sum + text.length, 0);
  }

  isOpen(): boolean {
    return this.open;
  }

  send(text: string): void {
    if (!this.open) return;
    const type = (JSON.parse(text) as { type: string }).type;
    if (type === "file-chunk") {
      this.highestBeforeSend = Math.max(this.highestBeforeSend, this.bufferedAmount);
    }
    this.queue.push(text);
    this.drain();
  }

  waitForRoom(mark: number): Promise<boolean> {
    if (!this.open) return Promise.resolve(false);
    if (this.bufferedAmount <= mark) return Promise.resolve(true);
    return new Promise((resolve) => this.waiters.push({ mark, resolve }));
  }

  close(): void {
    this.open = false;
    this.queue = [];
    for (const waiter of this.waiters) waiter.resolve(false);
    this.waiters = [];
  }

  private drain(): void {
    if (this.draining) return;
    this.draining = true;
    setTimeout(() => {
      this.draining = false;
      const text = this.queue.shift();
      if (text !== undefined && this.open) this.deliver(text);
      const queued = this.bufferedAmount;
      this.waiters = this.waiters.filter((waiter) => {
        if (waiter.mark < queued) return true;
        waiter.resolve(true);
        return false;
      });
      if (this.queue.length > 0) this.drain();
    }, 0);
  }
}

/** One side: a manager over memory files, with links to the other side. */
export class Side {
  readonly files = new MemoryFiles();
  readonly handlers = new PeerMessageHandlers();
  readonly records: ChatMessage[] = [];
  readonly links = new Map<string, QueuedLink>();
  proven = true;
  readonly manager: FileTransferManager;
  private nextId = 0;

  /** `files`: the file commands to use; the in-memory ones when absent. */
  constructor(
    readonly peerId: string,
    files?: FileAccess,
  ) {
    this.manager = new FileTransferManager({
      files: files ?? (this.files.access as unknown as FileAccess),
      host: {
        link: (peer) => this.links.get(peer),
        isLinkProven: (peer) => this.proven && this.links.get(peer)?.open === true,
        linkVerified: (peer) => Promise.resolve(this.proven && this.links.get(peer)?.open === true),
        localIdentity: () => ({ peerId: this.peerId, displayName: this.peerId }),
        peerName: (peer) => peer,
        addOfferRecord: (record) => this.records.push(record),
        offerRecord: (sender, name, recipient, fileId, fileName, fileSize) => ({
          id: `rec-${fileId}`,
          senderPeerId: sender,
          senderName: name,
          recipientPeerId: recipient,
          body: JSON.stringify({ fileId, fileName, fileSize }),
          timestamp: 0,
          encrypted: false,
          messageType: "file-offer",
        }),
      },
      newFileId: () => `${this.peerId}-file-${++this.nextId}`,
      newUuid: () => `${this.peerId}-uuid-${++this.nextId}`,
    });
    this.manager.registerHandlers(this.handlers);
  }

  /** Hands a message to this side's handler as the dispatcher would after its checks. */
  receive(from: string, message: { type: string } & Record<string, unknown>) {
    const fields: Record<string, unknown> = { ...message };
    const type = message.type;
    delete fields.type;
    delete fields.v;
    return this.handlers.deliver(type as RoutedType, {} as MessagingContext, from, fields);
  }
}

/** Two sides joined by queued links in both directions. */
export function connect(a: Side, b: Side): void {
  for (const [self, other] of [
    [a, b],
    [b, a],
  ] as const) {
    self.links.set(
      other.peerId,
      new QueuedLink((text) => {
        void other.receive(self.peerId, JSON.parse(text) as { type: string });
      }),
    );
  }
}

export function disconnect(a: Side, b: Side): void {
  a.links.get(b.peerId)?.close();
  b.links.get(a.peerId)?.close();
  a.manager.linkClosed(b.peerId);
  b.manager.linkClosed(a.peerId);
}

/** Waits until `done` holds, advancing real timers. */
export async function until(done: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!done()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

export function bytesOf(size: number, seed = 7): Uint8Array {
  const bytes = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i += 1) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}
