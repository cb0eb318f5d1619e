import { wire } from "../protocol/wire";
import { base64Length } from "./chunkData";
import type { FileAccess } from "./fileAccess";
import type { TransferLink } from "./transferHost";
import { CHUNK_SIZE, READ_AHEAD, SEND_QUEUE_MARK, chunkCount, chunkLength } from "./transferLimits";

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
 * Sends the chunks of one file from `startChunk` on its link. Before each chunk it waits until the
 * channel's queue is at or below the mark, while up to READ_AHEAD chunk reads run ahead. A chunk
 * that does not have its expected length (the file changed) ends the loop with an error.
 */
export async function runSendLoop(files: FileAccess, job: SendJob): Promise<SendOutcome> {
  const total = chunkCount(job.size);
  const reads: Promise<string>[] = [];
  let nextRead = job.startChunk;
  const readNext = () => {
    const index = nextRead;
    nextRead += 1;
    const read = files.readChunk(job.path, index * CHUNK_SIZE, chunkLength(job.size, index));
    read.catch(() => undefined); // awaited below; reads left behind by an early end are dropped
    reads.push(read);
  };
  try {
    for (let index = job.startChunk; index < total; index += 1) {
      while (nextRead < total && nextRead < index + READ_AHEAD) readNext();
      const data = await reads.shift();
      // Our own core's base64: its length alone tells whether the file still holds the chunk.
      if (data === undefined || data.length !== base64Length(chunkLength(job.size, index))) {
        return { error: `file changed while sending (chunk ${index})` };
      }
      if (!(await job.link.waitForRoom(SEND_QUEUE_MARK)) || !job.link.isOpen()) {
        return "link-closed";
      }
      if (!job.stillRunning()) return "stopped";
      job.link.send(
        wire({
          type: "file-chunk",
          fileId: job.fileId,
          chunkIndex: index,
          totalChunks: total,
          data,
        }),
      );
      job.sent(index + 1, total);
    }
    return "complete";
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}
