import { log, peerForLog } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";
import { newUlid } from "../base/ulid";
import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import type { PeerMessageMap } from "../protocol/peerMessages";
import { wire, type OutgoingPeerMessage } from "../protocol/wire";
import { isChunkOfLength } from "./chunkData";
import { fileFingerprint, type FileAccess } from "./fileAccess";
import {
  inFlight,
  type FileTransfer,
  type IncomingDirOffer,
  type IncomingFileOffer,
  type TransferStatus,
} from "./fileTransfer";
import { lastPathPart, walkFolder } from "./folderWalk";
import { freeName, savedFileName, savedRelativePath } from "./savedNames";
import { runSendLoop } from "./sendLoop";
import { unverifiedLinkText, type TransferHost } from "./transferHost";
import {
  CHUNK_SIZE,
  MAX_BYTES_IN_FLIGHT,
  MAX_CHUNK_DATA,
  MAX_CHUNKS,
  MAX_DIR_FILES,
  MAX_FILE_SIZE,
  MAX_IN_FLIGHT,
  RECEIVE_QUEUE_MARK,
  PROGRESS_REPORT_MS,
  STALL_TIMEOUT_MS,
  chunkCount,
  chunkLength,
} from "./transferLimits";

/** What this side keeps of a file it offered. */
interface SendState {
  path: string;
  size: number;
  sha256: string;
  fingerprint: string;
  /** The running send loop, if any. */
  loop: Promise<void> | null;
  /** Set to end the running loop early (the receiver asked to resume from an earlier chunk). */
  stopLoop: boolean;
}

/** What this side keeps of a file it receives: its part file and the chunks written to it. */
interface ReceiveState {
  partPath: string | null;
  targetPath: string;
  sha256: string;
  /** The next chunk index accepted from the link. */
  nextIndex: number;
  /** Chunks confirmed written, counted from the start without gaps. */
  written: number;
  /** The writes in order; each waits for the one before. */
  writes: Promise<void>;
  /** Characters of chunk data accepted but not yet written; at most RECEIVE_QUEUE_MARK. */
  queued: number;
  ended: boolean;
}

/** A folder offer this side made: the peer it went to and each offered name's local path. */
interface DirOfferOut {
  peerId: string;
  paths: Map<string, string>;
}

/** This side's requests into one received folder offer. */
interface DirDownload {
  folder: Promise<string> | null;
  /** Names requested whose offer has not arrived yet. */
  awaiting: Set<string>;
  /** Names queued by "download all", not yet requested. */
  queue: string[];
  /** File IDs of this folder's files now in flight. */
  active: Set<string>;
}

export interface FileTransferDeps {
  files: FileAccess;
  host: TransferHost;
  newFileId?: () => string;
  newUuid?: () => string;
}

/** Files of a folder requested at once by "download all". */
export const DIR_DOWNLOADS_IN_FLIGHT = 6;

type Outcome = string | null;

/**
 * Offers, accepts, sends and receives files and folders between peers, one per network session.
 * File data runs only on links that proved their peer; chunks are streamed from and to disk
 * through the native core, so no file is ever held whole in memory. A transfer cut by a closed
 * link resumes from the chunks written when the link comes back within the run.
 */
export class FileTransferManager {
  readonly changes = new ChangeNotifier();
  private readonly transferMap = new Map<string, FileTransfer>();
  private readonly offers = new Map<string, IncomingFileOffer>();
  private readonly dirOffers = new Map<string, IncomingDirOffer>();
  private readonly sending = new Map<string, SendState>();
  private readonly receiving = new Map<string, ReceiveState>();
  private readonly dirOffersOut = new Map<string, DirOfferOut>();
  private readonly dirDownloads = new Map<string, DirDownload>();
  /** File ID of a requested folder file → its folder offer and name. */
  private readonly folderFiles = new Map<string, { dirId: string; name: string }>();
  private readonly stallTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly notices = new Map<string, string>();
  private readonly newFileId: () => string;
  private readonly newUuid: () => string;
  private cached: { version: number; transfers: ReadonlyMap<string, FileTransfer> } | null = null;
  private progressReport: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: FileTransferDeps) {
    this.newFileId = deps.newFileId ?? newUlid;
    this.newUuid = deps.newUuid ?? (() => crypto.randomUUID());
  }

  // --- snapshots -----------------------------------------------------------------------------

  /** Every transfer of the run by file ID (copies). */
  transfers(): ReadonlyMap<string, FileTransfer> {
    const version = this.changes.version();
    if (this.cached?.version !== version) {
      const copies = new Map<string, FileTransfer>();
      for (const [id, transfer] of this.transferMap) copies.set(id, { ...transfer });
      this.cached = { version, transfers: copies };
    }
    return this.cached.transfers;
  }

  incomingOffers(): readonly IncomingFileOffer[] {
    return [...this.offers.values()];
  }

  incomingDirOffers(): readonly IncomingDirOffer[] {
    return [...this.dirOffers.values()];
  }

  /** The last refusal to show in the conversation with `peerId`, if any. */
  notice(peerId: string): string | undefined {
    return this.notices.get(peerId);
  }

  // --- user actions --------------------------------------------------------------------------

  /** Offers the file at `path` to the peer; answers the refusal text, or null when offered. */
  async offerFile(peerId: string, path: string): Promise<Outcome> {
    const refused = this.refuseUnverified(peerId);
    if (refused !== null) return refused;
    try {
      const info = await this.deps.files.fileInfo(path);
      const name = lastPathPart(path) || path;
      if (info.size <= 0) return `${name} is empty and is not sent.`;
      if (info.size > MAX_FILE_SIZE) {
        log.file.warn(`file too large to send (${info.size} bytes)`);
        return `${name} is larger than 200 MiB and is not sent.`;
      }
      if (!this.roomFor(info.size)) {
        log.file.warn("too many in-flight transfers — rejecting new send");
        return "Too many transfers are running; try again when one has finished.";
      }
      const fileId = this.newFileId();
      const fingerprint = await fileFingerprint(this.deps.files, path, info.size);
      this.startSendState(fileId, peerId, path, name, info.size, info.sha256, fingerprint);
      this.send(peerId, {
        type: "file-offer",
        fileId,
        fileName: name,
        fileSize: info.size,
        sha256: info.sha256,
        fileHash: fingerprint,
      });
      const me = this.deps.host.localIdentity();
      if (me) {
        const { host } = this.deps;
        host.addOfferRecord(
          host.offerRecord(me.peerId, me.displayName, peerId, fileId, name, info.size),
        );
      }
      return null;
    } catch (error) {
      log.file.error("sendFileOffer failed:", error);
      return `Could not offer ${lastPathPart(path) || path}: ${errorMessage(error)}`;
    }
  }

  /** Offers every file below the folder at `path`; answers the refusal text, or null. */
  async offerDirectory(peerId: string, path: string): Promise<Outcome> {
    const refused = this.refuseUnverified(peerId);
    if (refused !== null) return refused;
    const dirName = lastPathPart(path) || "folder";
    let walk;
    try {
      walk = await walkFolder(this.deps.files, path);
    } catch (error) {
      log.file.error("dir offer failed:", error);
      return `Could not read ${dirName}: ${errorMessage(error)}`;
    }
    if (!walk.ok) {
      log.file.warn(`dir offer too large (more than ${MAX_DIR_FILES} files)`);
      return `${dirName} holds more than ${MAX_DIR_FILES} files and is not offered.`;
    }
    const dirId = this.newUuid();
    this.dirOffersOut.set(dirId, {
      peerId,
      paths: new Map(walk.files.map((file) => [file.name, file.path])),
    });
    this.send(peerId, {
      type: "dir-offer",
      dirId,
      dirName,
      files: walk.files.map(({ name, size }) => ({ name, size })),
    });
    return null;
  }

  /** Accepts an incoming offer (a repeat does nothing); answers the refusal text, or null. */
  async acceptOffer(fileId: string): Promise<Outcome> {
    const offer = this.offers.get(fileId);
    if (!offer) return null;
    const refused = this.refuseUnverified(offer.fromPeerId);
    if (refused !== null) return refused;
    if (!this.roomFor(offer.fileSize)) {
      log.file.warn("too many in-flight transfers — rejecting accept");
      return "Too many transfers are running; try again when one has finished.";
    }
    this.offers.delete(fileId);
    const downloads = await this.downloadsDir(fileId);
    if (downloads === null) return "The folder for received files is not available.";
    await this.startReceiving(offer, `${downloads}/${savedFileName(offer.fileName)}`);
    return null;
  }

  /** Declines an incoming offer locally; nothing is sent and nothing is written. */
  declineOffer(fileId: string): void {
    if (this.offers.delete(fileId)) this.changed();
  }

  /** Requests one file of a received folder offer; it is accepted as soon as it is offered. */
  requestFromDir(dirId: string, fileName: string): void {
    const offer = this.dirOffers.get(dirId);
    if (!offer?.files.some((file) => file.name === fileName)) return;
    const download = this.dirDownload(dirId);
    if (download.awaiting.has(fileName)) return;
    download.awaiting.add(fileName);
    this.send(offer.fromPeerId, { type: "file-request", dirId, fileName });
    this.changed();
  }

  /** Requests every file of a folder offer, keeping DIR_DOWNLOADS_IN_FLIGHT in flight. */
  requestAllFromDir(dirId: string): void {
    const offer = this.dirOffers.get(dirId);
    if (!offer) return;
    const download = this.dirDownload(dirId);
    download.queue = offer.files.map((file) => file.name);
    this.pumpDir(dirId);
  }

  // --- the network session's side ------------------------------------------------------------

  registerHandlers(handlers: PeerMessageHandlers): void {
    handlers.register("file-offer", (_c, peerId, m) => this.onFileOffer(peerId, m));
    handlers.register("file-accept", (_c, peerId, m) => this.onFileAccept(peerId, m));
    handlers.register("file-chunk", (_c, peerId, m) => {
      this.onFileChunk(peerId, m);
    });
    handlers.register("dir-offer", (_c, peerId, m) => this.onDirOffer(peerId, m));
    handlers.register("file-request", (_c, peerId, m) => this.onFileRequest(peerId, m));
    handlers.register("resume-transfer", (_c, peerId, m) => this.onResumeTransfer(peerId, m));
    handlers.register("resume-accept", (_c, peerId, m) => {
      this.onResumeAccept(peerId, m);
    });
    handlers.register("resume-reject", (_c, peerId, m) => {
      this.onResumeReject(peerId, m);
    });
  }

  /** A peer's link closed: its unfinished transfers become "interrupted" or "error". */
  linkClosed(peerId: string): void {
    let changed = false;
    for (const transfer of this.transferMap.values()) {
      if (transfer.peerId !== peerId || !inFlight(transfer)) continue;
      this.stopStallTimer(transfer.fileId);
      changed = true;
      const state = this.receiving.get(transfer.fileId);
      if (transfer.direction === "receive" && state && state.nextIndex > 0) {
        transfer.status = "interrupted";
        transfer.receivedChunks = state.written;
        log.file.info(
          `transfer ${transfer.fileId} interrupted at ${state.written}/${transfer.totalChunks ?? 0} chunks — resumable`,
        );
      } else if (transfer.direction === "receive") {
        this.failReceive(transfer, "the link closed before any data arrived", false);
      } else {
        transfer.status = "error";
        transfer.error = "the link closed";
      }
    }
    if (changed) this.changed();
  }

  /** On-open step: asks the peer to resume every interrupted transfer from it. */
  async resumeTransfers(peerId: string, send: (message: OutgoingPeerMessage) => void) {
    const interrupted = [...this.transferMap.values()].filter(
      (t) => t.peerId === peerId && t.direction === "receive" && t.status === "interrupted",
    );
    if (interrupted.length === 0) return;
    if (!(await this.deps.host.linkVerified(peerId))) {
      this.notices.set(peerId, unverifiedLinkText(this.deps.host.peerName(peerId)));
      this.changed();
      return;
    }
    for (const transfer of interrupted) await this.requestResume(transfer, send);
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
    transfer.status = "interrupted";
    log.file.warn(
      `receive queue full for ${transfer.fileId} — pausing at chunk ${state.nextIndex}/${transfer.totalChunks ?? 0}`,
    );
    this.changed();
    void this.requestResume(transfer, (message) => {
      if (this.deps.host.isLinkProven(transfer.peerId)) this.send(transfer.peerId, message);
    });
  }

  /** Stops every timer (the session is going). */
  stop(): void {
    for (const timer of this.stallTimers.values()) clearTimeout(timer);
    this.stallTimers.clear();
    if (this.progressReport !== null) clearTimeout(this.progressReport);
    this.progressReport = null;
  }

  // --- received messages ---------------------------------------------------------------------

  private async onFileOffer(peerId: string, message: PeerMessageMap["file-offer"]) {
    if (this.transferMap.has(message.fileId) || this.offers.has(message.fileId)) return;
    if (!(await this.verifiedForIncoming(peerId, "file offer"))) return;
    // The same offer may have arrived again while the proof was awaited.
    if (this.transferMap.has(message.fileId) || this.offers.has(message.fileId)) return;
    if (message.fileSize > MAX_FILE_SIZE) {
      log.file.warn(`rejected incoming file offer (${message.fileSize} bytes)`);
      return;
    }
    if (!this.roomFor(message.fileSize)) {
      log.file.warn("too many in-flight transfers — rejecting offer");
      return;
    }
    const offer: IncomingFileOffer = { ...message, fromPeerId: peerId };
    const requested = this.requestedFolderFile(peerId, message.fileName);
    if (requested) {
      await this.acceptFolderFile(offer, requested);
      return;
    }
    this.offers.set(message.fileId, offer);
    const me = this.deps.host.localIdentity();
    if (me) {
      const { host } = this.deps;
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
    this.changed();
  }

  private async onFileAccept(peerId: string, { fileId }: PeerMessageMap["file-accept"]) {
    const transfer = this.transferMap.get(fileId);
    const state = this.sending.get(fileId);
    // Only a pending send starts: a repeated accept must not start a second loop.
    if (transfer?.direction !== "send" || transfer.peerId !== peerId || !state) return;
    if (transfer.status !== "pending") return;
    if (!(await this.verifiedForIncoming(peerId, "file accept"))) return;
    if (statusOf(transfer) !== "pending") return;
    transfer.status = "transferring";
    this.changed();
    await this.sendChunks(transfer, state, 0);
  }

  private onFileChunk(peerId: string, message: PeerMessageMap["file-chunk"]): void {
    const { fileId, chunkIndex: index, totalChunks: total, data } = message;
    const transfer = this.transferMap.get(fileId);
    const state = this.receiving.get(fileId);
    if (transfer?.direction !== "receive" || transfer.peerId !== peerId || !state) {
      log.file.warn(`rejected chunk for unknown transfer ${fileId}`);
      return;
    }
    if (transfer.status !== "transferring" || !this.deps.host.isLinkProven(peerId)) {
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
    if (!isChunkOfLength(data, chunkLength(transfer.fileSize, index))) {
      log.file.warn(`rejected chunk ${index} for ${fileId} — wrong length`);
      return;
    }
    if (state.queued + data.length > RECEIVE_QUEUE_MARK) {
      this.overrun(transfer, state);
      return;
    }
    state.nextIndex += 1;
    state.queued += data.length;
    this.restartStallTimer(transfer);
    state.writes = state.writes.then(async () => {
      try {
        await this.writeChunk(transfer, state, index, data);
      } finally {
        state.queued -= data.length;
      }
    });
  }

  private async onDirOffer(peerId: string, message: PeerMessageMap["dir-offer"]) {
    if (this.dirOffers.has(message.dirId)) return;
    if (!(await this.verifiedForIncoming(peerId, "folder offer"))) return;
    if (message.files.length > MAX_DIR_FILES) {
      log.file.warn(`rejected dir offer (${message.files.length} files)`);
      return;
    }
    this.dirOffers.set(message.dirId, { ...message, fromPeerId: peerId });
    this.changed();
  }

  private async onFileRequest(peerId: string, { dirId, fileName }: PeerMessageMap["file-request"]) {
    const offered = this.dirOffersOut.get(dirId);
    const path = offered?.peerId === peerId ? offered.paths.get(fileName) : undefined;
    if (path === undefined) return;
    if (!(await this.verifiedForIncoming(peerId, "file request"))) return;
    let info;
    try {
      info = await this.deps.files.fileInfo(path);
    } catch {
      return;
    }
    if (info.isLink) {
      log.file.warn(`requested file ${fileName} is a link — not sent`);
      return;
    }
    if (info.size > MAX_FILE_SIZE) {
      log.file.warn(`requested file too large (${info.size} bytes)`);
      return;
    }
    if (info.size <= 0) return;
    if (!this.roomFor(info.size)) {
      log.file.warn("too many in-flight transfers — rejecting request");
      return;
    }
    const fileId = this.newUuid();
    const fingerprint = await fileFingerprint(this.deps.files, path, info.size);
    this.startSendState(fileId, peerId, path, fileName, info.size, info.sha256, fingerprint);
    this.send(peerId, {
      type: "file-offer",
      fileId,
      fileName,
      fileSize: info.size,
      sha256: info.sha256,
      fileHash: fingerprint,
    });
  }

  private async onResumeTransfer(peerId: string, message: PeerMessageMap["resume-transfer"]) {
    const { fileId } = message;
    const transfer = this.transferMap.get(fileId);
    const state = this.sending.get(fileId);
    const reject = (reason: "no-state" | "file-modified" | "unknown") => {
      this.send(peerId, { type: "resume-reject", fileId, reason });
      // A loop ended for this resume leaves nothing sending the file.
      const ownSend = transfer?.direction === "send" && transfer.peerId === peerId && state;
      if (ownSend && transfer.status === "transferring" && !state.loop) {
        this.endSend(transfer, "error", `the receiver could not resume (${reason})`);
      }
    };
    if (transfer?.direction !== "send" || transfer.peerId !== peerId || !state) {
      log.file.info(`rejected resume for ${fileId} — no local state`);
      reject("no-state");
      return;
    }
    // The loop of a closed link ends on its own; one still sending on an open link is sending
    // past what the receiver keeps (it paused), so it is ended. A resume starts after it.
    if (state.loop) {
      state.stopLoop = true;
      await state.loop;
    }
    if (!(await this.verifiedForIncoming(peerId, "resume request"))) return;
    let modified = message.fileSize !== state.size;
    if (!modified && message.fileHash !== "" && message.fileHash !== state.fingerprint) {
      modified = true;
    }
    if (!modified) {
      try {
        const info = await this.deps.files.fileInfo(state.path);
        modified = info.size !== state.size || info.sha256 !== state.sha256;
      } catch {
        modified = true;
      }
    }
    if (modified) {
      log.file.info(`rejected resume for ${fileId} — file modified since last transfer`);
      reject("file-modified");
      return;
    }
    const total = chunkCount(message.fileSize);
    if (message.totalChunks !== total || message.receivedChunks >= message.totalChunks) {
      log.file.warn(`rejected resume for ${fileId} — chunk count mismatch`);
      reject("unknown");
      return;
    }
    // Another resume started a loop while this one waited.
    if (state.loop) return;
    this.send(peerId, { type: "resume-accept", fileId, startChunk: message.receivedChunks });
    transfer.status = "transferring";
    delete transfer.error;
    this.changed();
    log.file.info(
      `accepted resume for ${transfer.fileName}, sending from chunk ${message.receivedChunks}/${total}`,
    );
    await this.sendChunks(transfer, state, message.receivedChunks);
  }

  private onResumeAccept(peerId: string, { fileId, startChunk }: PeerMessageMap["resume-accept"]) {
    const transfer = this.transferMap.get(fileId);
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
    transfer.status = "transferring";
    this.restartStallTimer(transfer);
    log.file.info(`resume accepted for ${transfer.fileName}, expecting chunks from ${startChunk}`);
    this.changed();
  }

  private onResumeReject(peerId: string, { fileId, reason }: PeerMessageMap["resume-reject"]) {
    const transfer = this.transferMap.get(fileId);
    if (transfer?.direction !== "receive" || transfer.peerId !== peerId) return;
    if (transfer.status !== "interrupted") return;
    log.file.info(`resume rejected for ${transfer.fileName}: ${reason}`);
    delete transfer.receivedChunks;
    delete transfer.totalChunks;
    this.failReceive(transfer, `the sender could not resume (${reason})`);
  }

  // --- sending -------------------------------------------------------------------------------

  private startSendState(
    fileId: string,
    peerId: string,
    path: string,
    fileName: string,
    size: number,
    sha256: string,
    fingerprint: string,
  ): void {
    this.sending.set(fileId, { path, size, sha256, fingerprint, loop: null, stopLoop: false });
    this.transferMap.set(fileId, {
      fileId,
      fileName,
      fileSize: size,
      peerId,
      direction: "send",
      progress: 0,
      status: "pending",
      savedPath: path,
      fileHash: fingerprint,
    });
    this.changed();
  }

  private async sendChunks(transfer: FileTransfer, state: SendState, startChunk: number) {
    state.stopLoop = false;
    const loop = this.runSend(transfer, state, startChunk);
    state.loop = loop;
    await loop;
    state.loop = null;
  }

  private async runSend(transfer: FileTransfer, state: SendState, startChunk: number) {
    const link = this.deps.host.link(transfer.peerId);
    if (!link?.isOpen()) {
      log.file.warn("data channel closed during transfer");
      this.endSend(transfer, "error", "the link closed");
      return;
    }
    const outcome = await runSendLoop(this.deps.files, {
      fileId: transfer.fileId,
      path: state.path,
      size: state.size,
      startChunk,
      link,
      stillRunning: () => transfer.status === "transferring" && !state.stopLoop,
      sent: (done, total) => {
        transfer.progress = done / total;
        this.progressed();
      },
    });
    if (outcome === "complete") {
      this.endSend(transfer, "complete");
      transfer.progress = 1;
    } else if (outcome === "link-closed") {
      log.file.warn("data channel closed during transfer");
      this.endSend(transfer, "error", "the link closed");
    } else if (outcome !== "stopped") {
      log.file.warn("send error:", outcome.error);
      this.endSend(transfer, "error", outcome.error);
    }
  }

  private endSend(transfer: FileTransfer, status: "complete" | "error", error?: string): void {
    // The send state stays: a receiver whose last chunks were lost with the link can resume.
    if (transfer.status === "transferring" || status === "error") {
      transfer.status = status;
      if (error !== undefined) transfer.error = error;
    }
    this.changed();
  }

  // --- receiving -----------------------------------------------------------------------------

  private async startReceiving(offer: IncomingFileOffer, targetPath: string): Promise<void> {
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
      writes: Promise.resolve(),
      queued: 0,
      ended: false,
    };
    this.transferMap.set(offer.fileId, transfer);
    this.receiving.set(offer.fileId, state);
    this.changed();
    try {
      state.partPath = await this.deps.files.openPart(targetPath);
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
    this.send(offer.fromPeerId, { type: "file-accept", fileId: offer.fileId });
  }

  private async writeChunk(
    transfer: FileTransfer,
    state: ReceiveState,
    index: number,
    data: string,
  ): Promise<void> {
    if (state.ended || state.partPath === null) return;
    try {
      await this.deps.files.writePart(state.partPath, index * CHUNK_SIZE, data);
    } catch (error) {
      log.file.warn("save error:", error);
      this.failReceive(transfer, errorMessage(error));
      return;
    }
    state.written = Math.max(state.written, index + 1);
    const total = transfer.totalChunks ?? 0;
    transfer.receivedChunks = state.written;
    transfer.progress = state.written / total;
    if (state.written === total) {
      await this.finishReceive(transfer, state);
    } else {
      this.progressed();
    }
  }

  private async finishReceive(transfer: FileTransfer, state: ReceiveState): Promise<void> {
    if (state.ended || state.partPath === null) return;
    this.stopStallTimer(transfer.fileId);
    state.ended = true;
    try {
      const saved = await this.deps.files.finishPart(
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
    this.transferEnded(transfer);
    this.changed();
  }

  /** Ends a receive in "error" and removes its part file. */
  private failReceive(transfer: FileTransfer, reason: string, notify = true): void {
    const state = this.receiving.get(transfer.fileId);
    this.stopStallTimer(transfer.fileId);
    transfer.status = "error";
    transfer.error = reason;
    if (state && !state.ended) {
      state.ended = true;
      void state.writes.then(() => this.discard(state));
    }
    this.transferEnded(transfer);
    if (notify) this.changed();
  }

  private async discard(state: ReceiveState): Promise<void> {
    if (state.partPath === null) return;
    try {
      await this.deps.files.discardPart(state.partPath);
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

  private async downloadsDir(fileId: string): Promise<string | null> {
    try {
      return await this.deps.files.downloadsDir();
    } catch (error) {
      log.file.warn(`no folder for received file ${fileId}:`, error);
      return null;
    }
  }

  // --- folders -------------------------------------------------------------------------------

  private dirDownload(dirId: string): DirDownload {
    let download = this.dirDownloads.get(dirId);
    if (!download) {
      download = { folder: null, awaiting: new Set(), queue: [], active: new Set() };
      this.dirDownloads.set(dirId, download);
    }
    return download;
  }

  private requestedFolderFile(peerId: string, fileName: string) {
    for (const [dirId, download] of this.dirDownloads) {
      if (this.dirOffers.get(dirId)?.fromPeerId === peerId && download.awaiting.has(fileName)) {
        return { dirId, download };
      }
    }
    return null;
  }

  private async acceptFolderFile(
    offer: IncomingFileOffer,
    { dirId, download }: { dirId: string; download: DirDownload },
  ): Promise<void> {
    download.awaiting.delete(offer.fileName);
    download.active.add(offer.fileId);
    this.folderFiles.set(offer.fileId, { dirId, name: offer.fileName });
    download.folder ??= this.freshFolder(dirId);
    let folder: string;
    try {
      folder = await download.folder;
    } catch (error) {
      download.folder = null;
      download.active.delete(offer.fileId);
      log.file.warn("no folder for received files:", error);
      return;
    }
    await this.startReceiving(offer, `${folder}/${savedRelativePath(offer.fileName)}`);
  }

  /** A folder in the downloads folder named after the offer that does not exist yet. */
  private async freshFolder(dirId: string): Promise<string> {
    const downloads = await this.deps.files.downloadsDir();
    const offer = this.dirOffers.get(dirId);
    let taken = new Set<string>();
    try {
      taken = new Set((await this.deps.files.listDirectory(downloads)).map((entry) => entry.name));
    } catch {
      // a downloads folder that does not exist yet holds nothing
    }
    return `${downloads}/${freeName(savedFileName(offer?.dirName ?? "folder"), taken)}`;
  }

  /** Requests queued folder files while fewer than DIR_DOWNLOADS_IN_FLIGHT are in flight. */
  private pumpDir(dirId: string): void {
    const download = this.dirDownloads.get(dirId);
    if (!download) return;
    while (
      download.queue.length > 0 &&
      download.active.size + download.awaiting.size < DIR_DOWNLOADS_IN_FLIGHT
    ) {
      const name = download.queue.shift();
      if (name !== undefined) this.requestFromDir(dirId, name);
    }
  }

  private transferEnded(transfer: FileTransfer): void {
    const folderFile = this.folderFiles.get(transfer.fileId);
    if (!folderFile) return;
    this.dirDownloads.get(folderFile.dirId)?.active.delete(transfer.fileId);
    this.pumpDir(folderFile.dirId);
  }

  // --- shared --------------------------------------------------------------------------------

  /** Whether a new transfer of `size` bytes fits the in-flight limits. */
  private roomFor(size: number): boolean {
    let count = 0;
    let bytes = 0;
    for (const transfer of this.transferMap.values()) {
      if (!inFlight(transfer)) continue;
      count += 1;
      bytes += transfer.fileSize;
    }
    return count + 1 <= MAX_IN_FLIGHT && bytes + size <= MAX_BYTES_IN_FLIGHT;
  }

  /** The refusal text when the peer's link is not open and proven now, else null. */
  private refuseUnverified(peerId: string): Outcome {
    if (this.deps.host.isLinkProven(peerId)) return null;
    const text = unverifiedLinkText(this.deps.host.peerName(peerId));
    log.file.warn(`refused file transfer with ${peerForLog(peerId)} — link not verified`);
    return text;
  }

  /** Waits for the link's proof; a refused one leaves a notice for the conversation. */
  private async verifiedForIncoming(peerId: string, what: string): Promise<boolean> {
    if (this.deps.host.isLinkProven(peerId)) return true;
    if (await this.deps.host.linkVerified(peerId)) return true;
    log.file.warn(`refused ${what} from ${peerForLog(peerId)} — link not verified`);
    this.notices.set(peerId, unverifiedLinkText(this.deps.host.peerName(peerId)));
    this.changed();
    return false;
  }

  private send(peerId: string, message: OutgoingPeerMessage): boolean {
    const link = this.deps.host.link(peerId);
    if (!link?.isOpen()) return false;
    link.send(wire(message));
    return true;
  }

  /**
   * Reports a progress change within PROGRESS_REPORT_MS: a running transfer redraws its card a few
   * times a second, not once per chunk. Every other change is reported at once.
   */
  private progressed(): void {
    this.progressReport ??= setTimeout(() => {
      this.changed();
    }, PROGRESS_REPORT_MS);
  }

  private changed(): void {
    if (this.progressReport !== null) clearTimeout(this.progressReport);
    this.progressReport = null;
    this.changes.notify();
  }
}

/** The status as it is now (read after an await, where it may have changed). */
function statusOf(transfer: FileTransfer): TransferStatus {
  return transfer.status;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
