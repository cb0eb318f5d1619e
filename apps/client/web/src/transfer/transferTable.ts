import { log, peerForLog } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";
import { wire, type OutgoingPeerMessage } from "../protocol/wire";
import type { FileAccess } from "./fileAccess";
import { inFlight, type FileTransfer, type TransferStatus } from "./fileTransfer";
import { unverifiedLinkText, type TransferHost } from "./transferHost";
import { MAX_BYTES_IN_FLIGHT, MAX_IN_FLIGHT, PROGRESS_REPORT_MS } from "./transferLimits";

/** A refusal text for the user, or null when the action went ahead. */
export type Outcome = string | null;

/**
 * The run's transfers by file ID and what the sending side, the receiving side and folder offers
 * share: change reports (progress at most every PROGRESS_REPORT_MS), the in-flight limits, the
 * link-proof checks with their notices, and sending on a peer's open link.
 */
export class TransferTable {
  readonly changes = new ChangeNotifier();
  readonly transfers = new Map<string, FileTransfer>();
  private readonly notices = new Map<string, string>();
  private progressReport: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly files: FileAccess,
    readonly host: TransferHost,
  ) {}

  /** The last refusal to show in the conversation with `peerId`, if any. */
  notice(peerId: string): string | undefined {
    return this.notices.get(peerId);
  }

  /** Reports a change to the views at once. */
  changed(): void {
    this.cancelProgressReport();
    this.changes.notify();
  }

  /**
   * Reports a progress change within PROGRESS_REPORT_MS: a running transfer redraws its card a few
   * times a second, not once per chunk.
   */
  progressed(): void {
    this.progressReport ??= setTimeout(() => {
      this.changed();
    }, PROGRESS_REPORT_MS);
  }

  /** Drops a pending progress report (the session is going). */
  cancelProgressReport(): void {
    if (this.progressReport !== null) clearTimeout(this.progressReport);
    this.progressReport = null;
  }

  /** Whether a new transfer of `size` bytes fits the in-flight limits. */
  roomFor(size: number): boolean {
    let count = 0;
    let bytes = 0;
    for (const transfer of this.transfers.values()) {
      if (!inFlight(transfer)) continue;
      count += 1;
      bytes += transfer.fileSize;
    }
    return count + 1 <= MAX_IN_FLIGHT && bytes + size <= MAX_BYTES_IN_FLIGHT;
  }

  /** The refusal text when the peer's link is not open and proven now, else null. */
  refuseUnverified(peerId: string): Outcome {
    if (this.host.isLinkProven(peerId)) return null;
    const text = unverifiedLinkText(this.host.peerName(peerId));
    log.file.warn(`refused file transfer with ${peerForLog(peerId)} — link not verified`);
    return text;
  }

  /** Waits for the link's proof; a refused one leaves a notice for the conversation. */
  async verifiedForIncoming(peerId: string, what: string): Promise<boolean> {
    if (this.host.isLinkProven(peerId)) return true;
    if (await this.host.linkVerified(peerId)) return true;
    log.file.warn(`refused ${what} from ${peerForLog(peerId)} — link not verified`);
    this.refuseLink(peerId);
    return false;
  }

  /** Leaves the "not verified" notice for the conversation with `peerId`. */
  refuseLink(peerId: string): void {
    this.notices.set(peerId, unverifiedLinkText(this.host.peerName(peerId)));
    this.changed();
  }

  /** Sends on the peer's link; false when it is not open. */
  send(peerId: string, message: OutgoingPeerMessage): boolean {
    const link = this.host.link(peerId);
    if (!link?.isOpen()) return false;
    link.send(wire(message));
    return true;
  }
}

/** The status as it is now (read after an await, where it may have changed). */
export function statusOf(transfer: FileTransfer): TransferStatus {
  return transfer.status;
}

export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
