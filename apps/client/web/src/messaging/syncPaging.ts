import { utf8ByteLength } from "../protocol/valueChecks";
import type { PeerLinks } from "../protocol/messagingContext";

/**
 * Largest history frame a sender builds, in UTF-8 bytes: half of the smallest message limit a
 * data channel has (Chromium's 256 KiB), so a page is never dropped for its size.
 */
export const SYNC_FRAME_BYTES = 131_072;
/** Bytes left for a frame's own members around its list of entries. */
const FRAME_ENVELOPE_BYTES = 1024;
/** A sender of many frames waits while more than this is queued on the link. */
export const SYNC_QUEUE_MARK = 1_048_576;

/**
 * Cuts `entries` into pages of at most `maxCount` entries whose JSON texts together stay within a
 * frame, keeping their order. Entries that `together` binds to the one before (the changes of one
 * row write) never go to different pages; such a run alone may pass the limits.
 */
export function pagesOf<T>(
  entries: readonly T[],
  maxCount: number,
  together: (previous: T, next: T) => boolean = () => false,
): T[][] {
  const budget = SYNC_FRAME_BYTES - FRAME_ENVELOPE_BYTES;
  const pages: T[][] = [];
  let page: T[] = [];
  let bytes = 0;
  let run: T[] = [];
  let runBytes = 0;
  const closeRun = () => {
    if (page.length > 0 && (page.length + run.length > maxCount || bytes + runBytes > budget)) {
      pages.push(page);
      page = [];
      bytes = 0;
    }
    page.push(...run);
    bytes += runBytes;
    run = [];
    runBytes = 0;
  };
  for (const entry of entries) {
    const previous = run[run.length - 1];
    if (previous !== undefined && !together(previous, entry)) closeRun();
    run.push(entry);
    runBytes += utf8ByteLength(JSON.stringify(entry)) + 1;
  }
  if (run.length > 0) closeRun();
  if (page.length > 0) pages.push(page);
  return pages;
}

/**
 * Sends frames one after another on the peer's link, waiting before each while the link's queue
 * is full (Chromium closes a channel whose queue overflows). Answers false, having stopped, once
 * the link is not open.
 */
export async function sendPaced(
  links: PeerLinks,
  peerId: string,
  frames: Iterable<string>,
): Promise<boolean> {
  for (const frame of frames) {
    const link = links.get(peerId);
    if (!link?.isOpen()) return false;
    if (link.waitForRoom && !(await link.waitForRoom(SYNC_QUEUE_MARK))) return false;
    if (!links.sendTo(peerId, frame)) return false;
  }
  return true;
}
