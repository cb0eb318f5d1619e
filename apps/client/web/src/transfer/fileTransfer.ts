/** One file on its way, in either direction; the views get copies. */
export type TransferStatus = "pending" | "transferring" | "complete" | "error" | "interrupted";

export interface FileTransfer {
  /** ULID for files offered directly, random UUID for files offered from a folder. */
  fileId: string;
  fileName: string;
  fileSize: number;
  peerId: string;
  direction: "send" | "receive";
  /** Chunks done / chunk count, 0…1. */
  progress: number;
  status: TransferStatus;
  /** Sending: the source path; receiving: where the file was saved. */
  savedPath?: string;
  /** Sending: the file's fingerprint ("{size}:{hash}"); receiving: the one offered, if any. */
  fileHash?: string;
  totalChunks?: number;
  /** Receiving: chunks written to disk. */
  receivedChunks?: number;
  /** Why a transfer ended in "error", for the views. */
  error?: string;
}

export interface IncomingFileOffer {
  fileId: string;
  fileName: string;
  fileSize: number;
  fromPeerId: string;
  sha256?: string;
  fileHash?: string;
}

export interface IncomingDirOffer {
  dirId: string;
  dirName: string;
  files: readonly { name: string; size: number }[];
  fromPeerId: string;
}

/** A transfer is in flight while it is "pending" or "transferring". */
export function inFlight(transfer: FileTransfer): boolean {
  return transfer.status === "pending" || transfer.status === "transferring";
}
