/** Bytes per chunk; every chunk but a file's last carries exactly this many. */
export const CHUNK_SIZE = 65_536;
/** Largest file sent or received: 200 MiB. */
export const MAX_FILE_SIZE = 209_715_200;
/** Chunk count of the largest file. */
export const MAX_CHUNKS = 3200;
/** Transfers in flight ("pending" or "transferring") at once. */
export const MAX_IN_FLIGHT = 6;
/** Sum of the sizes of the transfers in flight. */
export const MAX_BYTES_IN_FLIGHT = 419_430_400;
/** Files in one directory offer. */
export const MAX_DIR_FILES = 2000;
/** Largest chunk `data` text accepted. */
export const MAX_CHUNK_DATA = 120_000;
/** A receiving transfer without a chunk for this long ends in "error". */
export const STALL_TIMEOUT_MS = 60_000;
/**
 * A send loop waits before each chunk until at most this many bytes are queued on its channel:
 * enough to keep the link busy, far below the queue size at which Chromium closes a channel.
 */
export const SEND_QUEUE_MARK = 4 * 1024 * 1024;
/**
 * Chunk bytes a receive may hold while they wait to be written: 6 MiB, 96 chunks. A peer
 * that sends faster than the disk takes them overruns it; the receive then pauses and resumes
 * from the chunks written (see `FileReceiver`), so a slow disk never makes us hold a file.
 */
export const RECEIVE_QUEUE_MARK = 6 * 1024 * 1024;
/** Longest time a transfer's progress waits to be reported (its card redrawn). */
export const PROGRESS_REPORT_MS = 250;
/**
 * Chunks one read or write of the native core carries: 256 KiB, the most a chunk command takes.
 * A send loop reads this many at once and a receive writes this many consecutive chunks at once,
 * so the bridge carries a quarter of the calls it would per chunk.
 */
export const CHUNKS_PER_CALL = 4;
/** Reads (of CHUNKS_PER_CALL chunks) a send loop keeps running ahead of the chunk it sends. */
export const READ_AHEAD = 2;
/** Writes a receive keeps running at once. */
export const WRITE_AHEAD = 4;
/**
 * Longest time an accepted chunk waits for the chunks after it to fill a write of
 * CHUNKS_PER_CALL (on a slow link they come seconds apart); the file's last chunk, a pause and a
 * closed link write at once.
 */
export const WRITE_WAIT_MS = 500;

/** The chunk count of a file of `size` bytes. */
export function chunkCount(size: number): number {
  return Math.ceil(size / CHUNK_SIZE);
}

/** The byte length chunk `index` of a file of `size` bytes carries. */
export function chunkLength(size: number, index: number): number {
  return Math.min(CHUNK_SIZE, size - index * CHUNK_SIZE);
}
