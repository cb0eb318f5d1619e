import { bytesToBase64 } from "../native/base64";
import { wire } from "../protocol/wire";
import type { FileAccess } from "./fileAccess";
import type { TransferLink } from "./transferHost";
import {
  CHUNKS_PER_CALL,
  CHUNK_SIZE,
  READ_AHEAD,
  SEND_QUEUE_MARK,
  chunkCount,
  chunkLength,
} from "./transferLimits";

export interface SendJob {
  fileId: string;
  path: string;
  size: number;
  startChunk: number;
  /** The link the loop is bound to; it ends when that link goes. */
  link: TransferLink;
  /** False once the transfer ended elsewhere (link closed, removed): the loop stops. */
  stillRunning(): boolean;
  /** Called after each chunk handed to the channel, with the count sent so far. */
  sent(chunksDone: number, totalChunks: number): void;
}

export type SendOutcome = "complete" | "link-closed" | "stopped" | { error: string };

/**
 * Sends the chunks of one file from `startChunk` on its link. The file is read CHUNKS_PER_CALL
 * chunks at a time, READ_AHEAD reads running ahead; before each chunk the loop waits until the
 * channel's queue is at or below the mark. A read that does not bring the bytes expected (the
 * file changed) ends the loop with an error.
 */
export async function runSendLoop(files: FileAccess, job: SendJob): Promise<SendOutcome> {
  const total = chunkCount(job.size);
  const reads: { first: number; bytes: Promise<Uint8Array> }[] = [];
  let nextRead = job.startChunk;
  const readAhead = () => {
    while (nextRead < total && reads.length < READ_AHEAD) {
      const first = nextRead;
      nextRead = Math.min(total, first + CHUNKS_PER_CALL);
      const offset = first * CHUNK_SIZE;
      const bytes = files.readBytes(
        job.path,
        offset,
        Math.min(job.size, nextRead * CHUNK_SIZE) - offset,
      );
      bytes.catch(() => undefined); // awaited below; reads left behind by an early end are dropped
      reads.push({ first, bytes });
    }
  };
  try {
    readAhead();
    for (let read = reads.shift(); read !== undefined; read = reads.shift()) {
      const block = await read.bytes;
      readAhead();
      const end = Math.min(total, read.first + CHUNKS_PER_CALL);
      if (block.length !== Math.min(job.size, end * CHUNK_SIZE) - read.first * CHUNK_SIZE) {
        return { error: `file changed while sending (chunk ${read.first})` };
      }
      for (let index = read.first; index < end; index += 1) {
        if (!(await job.link.waitForRoom(SEND_QUEUE_MARK)) || !job.link.isOpen()) {
          return "link-closed";
        }
        if (!job.stillRunning()) return "stopped";
        const at = (index - read.first) * CHUNK_SIZE;
        job.link.send(
          wire({
            type: "file-chunk",
            fileId: job.fileId,
            chunkIndex: index,
            totalChunks: total,
            data: bytesToBase64(block.subarray(at, at + chunkLength(job.size, index))),
          }),
        );
        job.sent(index + 1, total);
      }
    }
    return "complete";
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}
