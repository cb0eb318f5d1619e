import { newUlid } from "../base/ulid";
import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import type { OutgoingPeerMessage } from "../protocol/wire";
import type { FileAccess } from "./fileAccess";
import { FileReceiver } from "./fileReceiver";
import { FileSender } from "./fileSender";
import {
  inFlight,
  type FileTransfer,
  type IncomingDirOffer,
  type IncomingFileOffer,
} from "./fileTransfer";
import { FolderOffers } from "./folderOffers";
import type { TransferHost } from "./transferHost";
import { TransferTable, type Outcome } from "./transferTable";

export interface FileTransferDeps {
  files: FileAccess;
  host: TransferHost;
  newFileId?: () => string;
  newUuid?: () => string;
}

/**
 * Offers, accepts, sends and receives files and folders between peers, one per network session.
 * File data runs only on links that proved their peer; chunks are streamed from and to disk
 * through the native core, so no file is ever held whole in memory. A transfer cut by a closed
 * link resumes from the chunks written when the link comes back within the run. The work is done
 * by the sending side (`FileSender`), the receiving side (`FileReceiver`) and `FolderOffers`.
 */
export class FileTransferManager {
  private readonly table: TransferTable;
  private readonly sender: FileSender;
  private readonly receiver: FileReceiver;
  private readonly folders: FolderOffers;
  private cached: { version: number; transfers: ReadonlyMap<string, FileTransfer> } | null = null;

  constructor(deps: FileTransferDeps) {
    this.table = new TransferTable(deps.files, deps.host);
    this.sender = new FileSender(this.table, deps.newFileId ?? newUlid);
    this.folders = new FolderOffers(
      this.table,
      this.sender,
      () => this.receiver,
      deps.newUuid ?? (() => crypto.randomUUID()),
    );
    this.receiver = new FileReceiver(this.table, {
      claim: (offer) => this.folders.claim(offer),
      ended: (transfer) => {
        this.folders.transferEnded(transfer);
      },
    });
  }

  get changes() {
    return this.table.changes;
  }

  // --- snapshots -----------------------------------------------------------------------------

  /** Every transfer of the run by file ID (copies). */
  transfers(): ReadonlyMap<string, FileTransfer> {
    const version = this.table.changes.version();
    if (this.cached?.version !== version) {
      const copies = new Map<string, FileTransfer>();
      for (const [id, transfer] of this.table.transfers) copies.set(id, { ...transfer });
      this.cached = { version, transfers: copies };
    }
    return this.cached.transfers;
  }

  incomingOffers(): readonly IncomingFileOffer[] {
    return this.receiver.incomingOffers();
  }

  incomingDirOffers(): readonly IncomingDirOffer[] {
    return this.folders.incomingDirOffers();
  }

  /** The last refusal to show in the conversation with `peerId`, if any. */
  notice(peerId: string): string | undefined {
    return this.table.notice(peerId);
  }

  // --- user actions --------------------------------------------------------------------------

  /** Offers the file at `path` to the peer; answers the refusal text, or null when offered. */
  offerFile(peerId: string, path: string): Promise<Outcome> {
    return this.sender.offerFile(peerId, path);
  }

  /** Offers every file below the folder at `path`; answers the refusal text, or null. */
  offerDirectory(peerId: string, path: string): Promise<Outcome> {
    return this.folders.offerDirectory(peerId, path);
  }

  /** Accepts an incoming offer (a repeat does nothing); answers the refusal text, or null. */
  acceptOffer(fileId: string): Promise<Outcome> {
    return this.receiver.acceptOffer(fileId);
  }

  /** Declines an incoming offer locally; nothing is sent and nothing is written. */
  declineOffer(fileId: string): void {
    this.receiver.declineOffer(fileId);
  }

  /** Requests one file of a received folder offer; it is accepted as soon as it is offered. */
  requestFromDir(dirId: string, fileName: string): void {
    this.folders.requestFromDir(dirId, fileName);
  }

  /** Requests every file of a folder offer, a few at a time. */
  requestAllFromDir(dirId: string): void {
    this.folders.requestAllFromDir(dirId);
  }

  // --- the network session's side ------------------------------------------------------------

  registerHandlers(handlers: PeerMessageHandlers): void {
    const { sender, receiver, folders } = this;
    handlers.register("file-offer", (_c, peerId, m) => receiver.onFileOffer(peerId, m));
    handlers.register("file-accept", (_c, peerId, m) => sender.onFileAccept(peerId, m));
    handlers.register("file-chunk", (_c, peerId, m) => {
      receiver.onFileChunk(peerId, m);
    });
    handlers.register("dir-offer", (_c, peerId, m) => folders.onDirOffer(peerId, m));
    handlers.register("file-request", (_c, peerId, m) => folders.onFileRequest(peerId, m));
    handlers.register("resume-transfer", (_c, peerId, m) => sender.onResumeTransfer(peerId, m));
    handlers.register("resume-accept", (_c, peerId, m) => {
      receiver.onResumeAccept(peerId, m);
    });
    handlers.register("resume-reject", (_c, peerId, m) => {
      receiver.onResumeReject(peerId, m);
    });
  }

  /** A peer's link closed: its unfinished transfers become "interrupted" or "error". */
  linkClosed(peerId: string): void {
    let changed = false;
    for (const transfer of this.table.transfers.values()) {
      if (transfer.peerId !== peerId || !inFlight(transfer)) continue;
      changed = true;
      if (transfer.direction === "receive") this.receiver.linkClosed(transfer);
      else this.sender.linkClosed(transfer);
    }
    if (changed) this.table.changed();
  }

  /** On-open step: asks the peer to resume every interrupted transfer from it. */
  resumeTransfers(peerId: string, send: (message: OutgoingPeerMessage) => void): Promise<void> {
    return this.receiver.resumeTransfers(peerId, send);
  }

  /** Stops every timer (the session is going). */
  stop(): void {
    this.receiver.stop();
    this.table.cancelProgressReport();
  }
}
