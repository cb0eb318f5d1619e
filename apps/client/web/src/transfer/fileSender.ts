import { log } from "../base/logger";
import type { PeerMessageMap } from "../protocol/peerMessages";
import { fileFingerprint, type FileInfo } from "./fileAccess";
import type { FileTransfer } from "./fileTransfer";
import { lastPathPart } from "./folderWalk";
import { runSendLoop } from "./sendLoop";
import { errorMessage, statusOf, type Outcome, type TransferTable } from "./transferTable";
import { MAX_FILE_SIZE, chunkCount } from "./transferLimits";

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

/**
 * The sending side: offers files, runs one send loop per accepted offer on the link it was
 * accepted on, and answers the receiver's resume requests from the chunks it has written.
 */
export class FileSender {
  private readonly sending = new Map<string, SendState>();

  constructor(
    private readonly table: TransferTable,
    private readonly newFileId: () => string,
  ) {}

  /** Offers the file at `path` to the peer; answers the refusal text, or null when offered. */
  async offerFile(peerId: string, path: string): Promise<Outcome> {
    const { table } = this;
    const refused = table.refuseUnverified(peerId);
    if (refused !== null) return refused;
    try {
      const info = await table.files.fileInfo(path);
      const name = lastPathPart(path) || path;
      if (info.size <= 0) return `${name} is empty and is not sent.`;
      if (info.size > MAX_FILE_SIZE) {
        log.file.warn(`file too large to send (${info.size} bytes)`);
        return `${name} is larger than 200 MiB and is not sent.`;
      }
      if (!table.roomFor(info.size)) {
        log.file.warn("too many in-flight transfers — rejecting new send");
        return "Too many transfers are running; try again when one has finished.";
      }
      const fileId = this.newFileId();
      await this.offer(fileId, peerId, path, name, info);
      const me = table.host.localIdentity();
      if (me) {
        const { host } = table;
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

  /**
   * Records a "pending" send of the file at `path` (as `info` describes it) and sends its
   * `file-offer`, with its SHA-256 and fingerprint.
   */
  async offer(
    fileId: string,
    peerId: string,
    path: string,
    fileName: string,
    info: FileInfo,
  ): Promise<void> {
    const { table } = this;
    const fingerprint = await fileFingerprint(table.files, path, info.size);
    this.sending.set(fileId, {
      path,
      size: info.size,
      sha256: info.sha256,
      fingerprint,
      loop: null,
      stopLoop: false,
    });
    table.transfers.set(fileId, {
      fileId,
      fileName,
      fileSize: info.size,
      peerId,
      direction: "send",
      progress: 0,
      status: "pending",
      savedPath: path,
      fileHash: fingerprint,
    });
    table.changed();
    table.send(peerId, {
      type: "file-offer",
      fileId,
      fileName,
      fileSize: info.size,
      sha256: info.sha256,
      fileHash: fingerprint,
    });
  }

  async onFileAccept(peerId: string, { fileId }: PeerMessageMap["file-accept"]): Promise<void> {
    const { table } = this;
    const transfer = table.transfers.get(fileId);
    const state = this.sending.get(fileId);
    // Only a pending send starts: a repeated accept must not start a second loop.
    if (transfer?.direction !== "send" || transfer.peerId !== peerId || !state) return;
    if (transfer.status !== "pending") return;
    if (!(await table.verifiedForIncoming(peerId, "file accept"))) return;
    if (statusOf(transfer) !== "pending") return;
    transfer.status = "transferring";
    table.changed();
    await this.sendChunks(transfer, state, 0);
  }

  async onResumeTransfer(
    peerId: string,
    message: PeerMessageMap["resume-transfer"],
  ): Promise<void> {
    const { table } = this;
    const { fileId } = message;
    const transfer = table.transfers.get(fileId);
    const state = this.sending.get(fileId);
    const reject = (reason: "no-state" | "file-modified" | "unknown") => {
      table.send(peerId, { type: "resume-reject", fileId, reason });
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
    if (!(await table.verifiedForIncoming(peerId, "resume request"))) return;
    let modified = message.fileSize !== state.size;
    if (!modified && message.fileHash !== "" && message.fileHash !== state.fingerprint) {
      modified = true;
    }
    if (!modified) {
      try {
        const info = await table.files.fileInfo(state.path);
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
    table.send(peerId, { type: "resume-accept", fileId, startChunk: message.receivedChunks });
    transfer.status = "transferring";
    delete transfer.error;
    table.changed();
    log.file.info(
      `accepted resume for ${transfer.fileName}, sending from chunk ${message.receivedChunks}/${total}`,
    );
    await this.sendChunks(transfer, state, message.receivedChunks);
  }

  /** The link of a send closed: it ends in "error", keeping what a later resume needs. */
  linkClosed(transfer: FileTransfer): void {
    transfer.status = "error";
    transfer.error = "the link closed";
  }

  private async sendChunks(transfer: FileTransfer, state: SendState, startChunk: number) {
    state.stopLoop = false;
    const loop = this.runSend(transfer, state, startChunk);
    state.loop = loop;
    await loop;
    state.loop = null;
  }

  private async runSend(transfer: FileTransfer, state: SendState, startChunk: number) {
    const { table } = this;
    const link = table.host.link(transfer.peerId);
    if (!link?.isOpen()) {
      log.file.warn("data channel closed during transfer");
      this.endSend(transfer, "error", "the link closed");
      return;
    }
    const outcome = await runSendLoop(table.files, {
      fileId: transfer.fileId,
      path: state.path,
      size: state.size,
      startChunk,
      link,
      stillRunning: () => transfer.status === "transferring" && !state.stopLoop,
      sent: (done, total) => {
        transfer.progress = done / total;
        table.progressed();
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
    this.table.changed();
  }
}
