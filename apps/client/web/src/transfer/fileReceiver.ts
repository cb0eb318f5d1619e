import { log } from "../base/logger";
import type { PeerMessageMap } from "../protocol/peerMessages";
import type { OutgoingPeerMessage } from "../protocol/wire";
import { chunkBytes } from "./chunkData";
import type { FileTransfer, IncomingFileOffer } from "./fileTransfer";
import { savedFileName } from "./savedNames";
import { errorMessage, statusOf, type Outcome, type TransferTable } from "./transferTable";
import {
  CHUNKS_PER_CALL,
  CHUNK_SIZE,
  MAX_CHUNK_DATA,
  MAX_CHUNKS,
  MAX_FILE_SIZE,
  RECEIVE_QUEUE_MARK,
  STALL_TIMEOUT_MS,
  WRITE_AHEAD,
  WRITE_WAIT_MS,
  chunkCount,
  chunkLength,
} from "./transferLimits";

/** What this side keeps of a file it receives: its part file and the chunks written to it. */
interface ReceiveState {
  partPath: string | null;
  targetPath: string;
  sha256: string;
  /** The next chunk index accepted from the link. */
  nextIndex: number;
  /** Chunks confirmed written, counted from the start without gaps. */
  written: number;
  /**
   * Accepted chunks not yet handed to a write: consecutive, from chunk `batchStart`. They go
   * as one write once there are CHUNKS_PER_CALL of them, the file's last is among them, the
   * receive pauses or its link closes, or WRITE_WAIT_MS after the first.
   */
  batch: Uint8Array[];
  batchStart: number;
  batchTimer: ReturnType<typeof setTimeout> | null;
  /** Every write, confirmed in order; settles once all handed to a write are confirmed. */
  writes: Promise<void>;
  /**
   * Confirmations of the last WRITE_AHEAD writes: a write starts once the one WRITE_AHEAD
   * before it is confirmed.
   */
  window: Promise<void>[];
  /** Bytes of chunks accepted but not yet written; at most RECEIVE_QUEUE_MARK. */
  queued: number;
  /** A `resume-transfer` was sent for the current pause and not yet answered. */
  resumeAsked: boolean;
  ended: boolean;
}

/** How folder downloads take part in receiving (see `FolderOffers`). */
export interface ReceiveHooks {
  /** Receives an incoming offer this side requested from a folder; null when none did. */
  claim(offer: IncomingFileOffer): Promise<void> | null;
  /** A receive ended ("complete" or "error"). */
  ended(transfer: FileTransfer): void;
}

/**
 * The receiving side: lists incoming offers, and for an accepted one streams its in-order chunks
 * into a part file through a bounded write queue, checks and names the file at the end, and asks
 * for the rest after a cut link or a queue overrun.
 */
export class FileReceiver {
  private readonly offers = new Map<string, IncomingFileOffer>();
  private readonly receiving = new Map<string, ReceiveState>();
  private readonly stallTimers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(
    private readonly table: TransferTable,
    private readonly hooks: ReceiveHooks,
  ) {}

  incomingOffers(): readonly IncomingFileOffer[] {
    return [...this.offers.values()];
  }

  /** Accepts an incoming offer (a repeat does nothing); answers the refusal text, or null. */
  async acceptOffer(fileId: string): Promise<Outcome> {
    const { table } = this;
    const offer = this.offers.get(fileId);
    if (!offer) return null;
    const refused = table.refuseUnverified(offer.fromPeerId);
    if (refused !== null) return refused;
    if (!table.roomFor(offer.fileSize)) {
      log.file.warn("too many in-flight transfers — rejecting accept");
      return "Too many transfers are running; try again when one has finished.";
    }
    this.offers.delete(fileId);
    let downloads: string;
    try {
      downloads = await table.files.downloadsDir();
    } catch (error) {
      log.file.warn(`no folder for received file ${fileId}:`, error);
      return "The folder for received files is not available.";
    }
    await this.startReceiving(offer, `${downloads}/${savedFileName(offer.fileName)}`);
    return null;
  }

  /** Declines an incoming offer locally; nothing is sent and nothing is written. */
  declineOffer(fileId: string): void {
    if (this.offers.delete(fileId)) this.table.changed();
  }

  async onFileOffer(peerId: string, message: PeerMessageMap["file-offer"]): Promise<void> {
    const { table } = this;
    if (table.transfers.has(message.fileId) || this.offers.has(message.fileId)) return;
    if (!(await table.verifiedForIncoming(peerId, "file offer"))) return;
    // The same offer may have arrived again while the proof was awaited.
    if (table.transfers.has(message.fileId) || this.offers.has(message.fileId)) return;
    if (message.fileSize > MAX_FILE_SIZE) {
      log.file.warn(`rejected incoming file offer (${message.fileSize} bytes)`);
      return;
    }
    if (!table.roomFor(message.fileSize)) {
      log.file.warn("too many in-flight transfers — rejecting offer");
      return;
    }
    const offer: IncomingFileOffer = { ...message, fromPeerId: peerId };
    const claimed = this.hooks.claim(offer);
    if (claimed) {
      await claimed;
      return;
    }
    this.offers.set(message.fileId, offer);
    const me = table.host.localIdentity();
    if (me) {
      const { host } = table;
      host.addOfferRecord(
        host.offerRecord(
          peerId,
          host.peerName(peerId),
          me.peerId,
          message.fileId,
          message.fileName,
          message.fileSize,
        ),
      );
    }
    table.changed();
  }

  /** Starts receiving `offer` into a part file for `targetPath` and sends `file-accept`. */
  async startReceiving(offer: IncomingFileOffer, targetPath: string): Promise<void> {
    const { table } = this;
    const totalChunks = chunkCount(offer.fileSize);
    const transfer: FileTransfer = {
      fileId: offer.fileId,
      fileName: offer.fileName,
      fileSize: offer.fileSize,
      peerId: offer.fromPeerId,
      direction: "receive",
      progress: 0,
      status: "transferring",
      totalChunks,
      receivedChunks: 0,
      ...(offer.fileHash === undefined ? {} : { fileHash: offer.fileHash }),
    };
    const state: ReceiveState = {
      partPath: null,
      targetPath,
      sha256: offer.sha256 ?? "",
      nextIndex: 0,
      written: 0,
      batch: [],
      batchStart: 0,
      batchTimer: null,
      writes: Promise.resolve(),
      window: [],
      queued: 0,
      resumeAsked: false,
      ended: false,
    };
    table.transfers.set(offer.fileId, transfer);
    this.receiving.set(offer.fileId, state);
    table.changed();
    try {
      state.partPath = await table.files.openPart(targetPath);
    } catch (error) {
      log.file.warn("save error:", error);
      this.failReceive(transfer, errorMessage(error));
      return;
    }
    if (transfer.status !== "transferring") {
      await this.discard(state);
      return;
    }
    this.restartStallTimer(transfer);
    table.send(offer.fromPeerId, { type: "file-accept", fileId: offer.fileId });
  }

  onFileChunk(peerId: string, message: PeerMessageMap["file-chunk"]): void {
    const { fileId, chunkIndex: index, totalChunks: total, data } = message;
    const transfer = this.table.transfers.get(fileId);
    const state = this.receiving.get(fileId);
    if (transfer?.direction !== "receive" || transfer.peerId !== peerId || !state) {
      log.file.warn(`rejected chunk for unknown transfer ${fileId}`);
      return;
    }
    if (transfer.status !== "transferring" || !this.table.host.isLinkProven(peerId)) {
      log.file.warn(`rejected chunk for ${fileId} — not transferring`);
      return;
    }
    if (data.length > MAX_CHUNK_DATA) {
      log.file.warn(`rejected oversized chunk data (${data.length} chars)`);
      return;
    }
    if (total > MAX_CHUNKS) {
      log.file.warn(`rejected invalid totalChunks (${total})`);
      return;
    }
    if (total <= 0 || index < 0 || index >= total) {
      log.file.warn(`rejected invalid chunk: index=${index} total=${total}`);
      return;
    }
    if (total !== transfer.totalChunks) {
      log.file.warn(`rejected chunk with mismatched totalChunks (${total})`);
      return;
    }
    if (index !== state.nextIndex) {
      log.file.warn(
        `rejected out-of-order chunk ${index} for ${fileId}, expected ${state.nextIndex}`,
      );
      return;
    }
    const bytes = chunkBytes(data, chunkLength(transfer.fileSize, index));
    if (!bytes) {
      log.file.warn(`rejected chunk ${index} for ${fileId} — wrong length`);
      return;
    }
    if (state.queued + bytes.length > RECEIVE_QUEUE_MARK) {
      this.overrun(transfer, state);
      return;
    }
    state.nextIndex += 1;
    this.restartStallTimer(transfer);
    this.addToBatch(transfer, state, index, bytes);
  }

  onResumeAccept(peerId: string, { fileId, startChunk }: PeerMessageMap["resume-accept"]): void {
    const transfer = this.table.transfers.get(fileId);
    const state = this.receiving.get(fileId);
    if (transfer?.direction !== "receive" || transfer.peerId !== peerId || !state) return;
    if (transfer.status !== "interrupted") {
      log.file.warn(`resume-accept for non-interrupted transfer ${fileId}`);
      return;
    }
    // The sender may start at or before the first chunk not yet written, never after it.
    if (startChunk < 0 || startChunk > state.written) {
      log.file.warn(`invalid startChunk in resume-accept: ${startChunk}`);
      return;
    }
    state.nextIndex = startChunk;
    state.resumeAsked = false;
    transfer.status = "transferring";
    this.restartStallTimer(transfer);
    log.file.info(`resume accepted for ${transfer.fileName}, expecting chunks from ${startChunk}`);
    this.table.changed();
  }

  onResumeReject(peerId: string, { fileId, reason }: PeerMessageMap["resume-reject"]): void {
    const transfer = this.table.transfers.get(fileId);
    if (transfer?.direction !== "receive" || transfer.peerId !== peerId) return;
    if (transfer.status !== "interrupted") return;
    log.file.info(`resume rejected for ${transfer.fileName}: ${reason}`);
    delete transfer.receivedChunks;
    delete transfer.totalChunks;
    this.failReceive(transfer, `the sender could not resume (${reason})`);
  }

  /**
   * The link of a receive closed: with chunks taken it becomes "interrupted" (resumable),
   * otherwise "error". The caller reports the change.
   */
  linkClosed(transfer: FileTransfer): void {
    this.stopStallTimer(transfer.fileId);
    const state = this.receiving.get(transfer.fileId);
    if (state) this.writeBatch(transfer, state);
    if (state && state.nextIndex > 0) {
      state.resumeAsked = false; // a request sent on this link is lost with it
      transfer.status = "interrupted";
      transfer.receivedChunks = state.written;
      log.file.info(
        `transfer ${transfer.fileId} interrupted at ${state.written}/${transfer.totalChunks ?? 0} chunks — resumable`,
      );
    } else {
      this.failReceive(transfer, "the link closed before any data arrived", false);
    }
  }

  /** On-open step: asks the peer to resume every interrupted transfer from it. */
  async resumeTransfers(peerId: string, send: (message: OutgoingPeerMessage) => void) {
    const interrupted = [...this.table.transfers.values()].filter(
      (t) => t.peerId === peerId && t.direction === "receive" && t.status === "interrupted",
    );
    if (interrupted.length === 0) return;
    if (!(await this.table.host.linkVerified(peerId))) {
      this.table.refuseLink(peerId);
      return;
    }
    for (const transfer of interrupted) await this.requestResume(transfer, send);
  }

  /** Stops every stall timer and pending batch (the session is going). */
  stop(): void {
    for (const timer of this.stallTimers.values()) clearTimeout(timer);
    this.stallTimers.clear();
    for (const state of this.receiving.values()) dropBatch(state);
  }

  /** Asks the sender to go on from the first chunk not written, once the queued writes are done. */
  private async requestResume(
    transfer: FileTransfer,
    send: (message: OutgoingPeerMessage) => void,
  ): Promise<void> {
    const state = this.receiving.get(transfer.fileId);
    if (transfer.status !== "interrupted" || !state || transfer.totalChunks === undefined) {
      log.file.warn(`cannot resume transfer ${transfer.fileId} — missing chunk info`);
      return;
    }
    await state.writes; // resume counts only chunks confirmed written
    if (statusOf(transfer) !== "interrupted" || state.ended) return;
    if (state.resumeAsked) {
      log.file.info(`resume for ${transfer.fileName} already requested`);
      return;
    }
    state.resumeAsked = true;
    transfer.receivedChunks = state.written;
    send({
      type: "resume-transfer",
      fileId: transfer.fileId,
      fileName: transfer.fileName,
      fileSize: transfer.fileSize,
      fileHash: transfer.fileHash ?? "",
      receivedChunks: state.written,
      totalChunks: transfer.totalChunks,
    });
    log.file.info(
      `requesting resume for ${transfer.fileName} from chunk ${state.written}/${transfer.totalChunks}`,
    );
  }

  /**
   * The peer sent more than RECEIVE_QUEUE_MARK ahead of our writes: the receive pauses
   * ("interrupted"), chunks are refused until the queued ones are written, and then it asks the
   * sender to resume from there, on the same link, as after a cut one.
   */
  private overrun(transfer: FileTransfer, state: ReceiveState): void {
    this.stopStallTimer(transfer.fileId);
    this.writeBatch(transfer, state);
    transfer.status = "interrupted";
    log.file.warn(
      `receive queue full for ${transfer.fileId} — pausing at chunk ${state.nextIndex}/${transfer.totalChunks ?? 0}`,
    );
    this.table.changed();
    void this.requestResume(transfer, (message) => {
      if (this.table.host.isLinkProven(transfer.peerId)) this.table.send(transfer.peerId, message);
    });
  }

  /** Adds accepted chunk `index` to the batch, writing the batch when it is due. */
  private addToBatch(
    transfer: FileTransfer,
    state: ReceiveState,
    index: number,
    bytes: Uint8Array,
  ) {
    if (state.batch.length === 0) state.batchStart = index;
    state.batch.push(bytes);
    state.queued += bytes.length;
    if (state.batch.length >= CHUNKS_PER_CALL || index + 1 === transfer.totalChunks) {
      this.writeBatch(transfer, state);
    } else {
      state.batchTimer ??= setTimeout(() => {
        state.batchTimer = null;
        this.writeBatch(transfer, state);
      }, WRITE_WAIT_MS);
    }
  }

  /**
   * Hands the batch to one write of its part file. Up to WRITE_AHEAD writes run at once, so the
   * bridge's round trip is not paid once per write; they are confirmed in order, and only the
   * chunks of confirmed writes count as written.
   */
  private writeBatch(transfer: FileTransfer, state: ReceiveState): void {
    const { batch, batchStart: first } = state;
    dropBatch(state);
    if (batch.length === 0) return;
    const data = joinBytes(batch);
    const gate = state.window.length >= WRITE_AHEAD ? state.window.shift() : undefined;
    const write = (gate ?? Promise.resolve()).then(() => this.writeChunks(state, first, data));
    write.catch(() => undefined); // awaited in order below
    const confirmed = state.writes.then(async () => {
      try {
        await this.confirmWrite(transfer, state, first + batch.length, write);
      } finally {
        state.queued -= data.length;
      }
    });
    state.writes = confirmed;
    state.window.push(confirmed);
  }

  /** Writes chunks from `first` on unless the receive has ended; answers whether it wrote. */
  private async writeChunks(
    state: ReceiveState,
    first: number,
    data: Uint8Array,
  ): Promise<boolean> {
    if (state.ended || state.partPath === null) return false;
    await this.table.files.writePart(state.partPath, first * CHUNK_SIZE, data);
    return true;
  }

  /** Confirms the write that ends before chunk `end`: the chunks before it count as written. */
  private async confirmWrite(
    transfer: FileTransfer,
    state: ReceiveState,
    end: number,
    write: Promise<boolean>,
  ): Promise<void> {
    try {
      if (!(await write)) return;
    } catch (error) {
      if (state.ended) return;
      log.file.warn("save error:", error);
      this.failReceive(transfer, errorMessage(error));
      return;
    }
    if (state.ended) return;
    state.written = Math.max(state.written, end);
    const total = transfer.totalChunks ?? 0;
    transfer.receivedChunks = state.written;
    transfer.progress = state.written / total;
    if (state.written === total) {
      await this.finishReceive(transfer, state);
    } else {
      this.table.progressed();
    }
  }

  private async finishReceive(transfer: FileTransfer, state: ReceiveState): Promise<void> {
    if (state.ended || state.partPath === null) return;
    this.stopStallTimer(transfer.fileId);
    state.ended = true;
    try {
      const saved = await this.table.files.finishPart(
        state.partPath,
        state.targetPath,
        transfer.fileSize,
        state.sha256,
      );
      log.file.info(`saved to ${saved}`);
      transfer.status = "complete";
      transfer.progress = 1;
      transfer.savedPath = saved;
    } catch (error) {
      log.file.warn("save error:", error);
      transfer.status = "error";
      transfer.error = errorMessage(error);
    }
    this.hooks.ended(transfer);
    this.table.changed();
  }

  /** Ends a receive in "error" and removes its part file. */
  private failReceive(transfer: FileTransfer, reason: string, notify = true): void {
    const state = this.receiving.get(transfer.fileId);
    this.stopStallTimer(transfer.fileId);
    transfer.status = "error";
    transfer.error = reason;
    if (state && !state.ended) {
      state.ended = true;
      dropBatch(state);
      void state.writes.then(() => this.discard(state));
    }
    this.hooks.ended(transfer);
    if (notify) this.table.changed();
  }

  private async discard(state: ReceiveState): Promise<void> {
    if (state.partPath === null) return;
    try {
      await this.table.files.discardPart(state.partPath);
    } catch (error) {
      log.file.warn("failed to remove part file:", error);
    }
  }

  private restartStallTimer(transfer: FileTransfer): void {
    this.stopStallTimer(transfer.fileId);
    const timer = setTimeout(() => {
      this.stallTimers.delete(transfer.fileId);
      if (transfer.status !== "transferring") return;
      log.file.warn(`transfer ${transfer.fileId} stalled — marking as error`);
      this.failReceive(transfer, "no data arrived for 60 seconds");
    }, STALL_TIMEOUT_MS);
    this.stallTimers.set(transfer.fileId, timer);
  }

  private stopStallTimer(fileId: string): void {
    const timer = this.stallTimers.get(fileId);
    if (timer !== undefined) clearTimeout(timer);
    this.stallTimers.delete(fileId);
  }
}

/** Empties the batch (its chunks were handed to a write, or the receive ended). */
function dropBatch(state: ReceiveState): void {
  if (state.batchTimer !== null) clearTimeout(state.batchTimer);
  state.batchTimer = null;
  state.batch = [];
}

function joinBytes(pieces: Uint8Array[]): Uint8Array {
  if (pieces.length === 1 && pieces[0]) return pieces[0];
  const joined = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    joined.set(piece, at);
    at += piece.length;
  }
  return joined;
}
