import { log } from "../base/logger";
import type { PeerMessageMap } from "../protocol/peerMessages";
import type { FileReceiver } from "./fileReceiver";
import type { FileSender } from "./fileSender";
import type { FileTransfer, IncomingDirOffer, IncomingFileOffer } from "./fileTransfer";
import { lastPathPart, walkFolder } from "./folderWalk";
import { freeName, savedFileName, savedRelativePath } from "./savedNames";
import { errorMessage, type Outcome, type TransferTable } from "./transferTable";
import { MAX_DIR_FILES, MAX_FILE_SIZE } from "./transferLimits";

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

/** Files of a folder requested at once by "download all". */
export const DIR_DOWNLOADS_IN_FLIGHT = 6;

/**
 * Folder offers both ways: offers the files below a folder and serves each requested one as an
 * ordinary send; lists received folder offers, requests their files (6 at a time for "download
 * all") and accepts each requested file at once into a fresh folder named after the offer.
 */
export class FolderOffers {
  private readonly dirOffers = new Map<string, IncomingDirOffer>();
  private readonly dirOffersOut = new Map<string, DirOfferOut>();
  private readonly dirDownloads = new Map<string, DirDownload>();
  /** File ID of a requested folder file → its folder offer and name. */
  private readonly folderFiles = new Map<string, { dirId: string; name: string }>();

  constructor(
    private readonly table: TransferTable,
    private readonly sender: FileSender,
    private readonly receiver: () => FileReceiver,
    private readonly newUuid: () => string,
  ) {}

  incomingDirOffers(): readonly IncomingDirOffer[] {
    return [...this.dirOffers.values()];
  }

  /** Offers every file below the folder at `path`; answers the refusal text, or null. */
  async offerDirectory(peerId: string, path: string): Promise<Outcome> {
    const { table } = this;
    const refused = table.refuseUnverified(peerId);
    if (refused !== null) return refused;
    const dirName = lastPathPart(path) || "folder";
    let walk;
    try {
      walk = await walkFolder(table.files, path);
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
    table.send(peerId, {
      type: "dir-offer",
      dirId,
      dirName,
      files: walk.files.map(({ name, size }) => ({ name, size })),
    });
    return null;
  }

  /** Requests one file of a received folder offer; it is accepted as soon as it is offered. */
  requestFromDir(dirId: string, fileName: string): void {
    const offer = this.dirOffers.get(dirId);
    if (!offer?.files.some((file) => file.name === fileName)) return;
    const download = this.dirDownload(dirId);
    if (download.awaiting.has(fileName)) return;
    download.awaiting.add(fileName);
    this.table.send(offer.fromPeerId, { type: "file-request", dirId, fileName });
    this.table.changed();
  }

  /** Requests every file of a folder offer, keeping DIR_DOWNLOADS_IN_FLIGHT in flight. */
  requestAllFromDir(dirId: string): void {
    const offer = this.dirOffers.get(dirId);
    if (!offer) return;
    const download = this.dirDownload(dirId);
    download.queue = offer.files.map((file) => file.name);
    this.pumpDir(dirId);
  }

  async onDirOffer(peerId: string, message: PeerMessageMap["dir-offer"]): Promise<void> {
    if (this.dirOffers.has(message.dirId)) return;
    if (!(await this.table.verifiedForIncoming(peerId, "folder offer"))) return;
    if (message.files.length > MAX_DIR_FILES) {
      log.file.warn(`rejected dir offer (${message.files.length} files)`);
      return;
    }
    this.dirOffers.set(message.dirId, { ...message, fromPeerId: peerId });
    this.table.changed();
  }

  async onFileRequest(
    peerId: string,
    { dirId, fileName }: PeerMessageMap["file-request"],
  ): Promise<void> {
    const { table } = this;
    const offered = this.dirOffersOut.get(dirId);
    const path = offered?.peerId === peerId ? offered.paths.get(fileName) : undefined;
    if (path === undefined) return;
    if (!(await table.verifiedForIncoming(peerId, "file request"))) return;
    let info;
    try {
      info = await table.files.fileInfo(path);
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
    if (!table.roomFor(info.size)) {
      log.file.warn("too many in-flight transfers — rejecting request");
      return;
    }
    await this.sender.offer(this.newUuid(), peerId, path, fileName, info);
  }

  /**
   * Takes an incoming offer for a file this side requested from one of the peer's folders and
   * starts receiving it; null when no folder request asked for it.
   */
  claim(offer: IncomingFileOffer): Promise<void> | null {
    const requested = this.requestedFolderFile(offer.fromPeerId, offer.fileName);
    return requested ? this.receiveRequested(offer, requested) : null;
  }

  private async receiveRequested(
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
    await this.receiver().startReceiving(offer, `${folder}/${savedRelativePath(offer.fileName)}`);
  }

  /** A receive ended: a folder file makes room for the next one queued by "download all". */
  transferEnded(transfer: FileTransfer): void {
    const folderFile = this.folderFiles.get(transfer.fileId);
    if (!folderFile) return;
    this.dirDownloads.get(folderFile.dirId)?.active.delete(transfer.fileId);
    this.pumpDir(folderFile.dirId);
  }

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

  /** A folder in the downloads folder named after the offer that does not exist yet. */
  private async freshFolder(dirId: string): Promise<string> {
    const { files } = this.table;
    const downloads = await files.downloadsDir();
    const offer = this.dirOffers.get(dirId);
    let taken = new Set<string>();
    try {
      taken = new Set((await files.listDirectory(downloads)).map((entry) => entry.name));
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
}
