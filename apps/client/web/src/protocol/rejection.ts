import { incrementMetric } from "../base/metrics";
import { log, peerForLog, type LogCategory } from "../base/logger";
import type { Rejection } from "./catalogue";

/**
 * The single rejection path of received peer messages: one warning in its category and one count
 * in "webrtc.rejected". Nothing is sent back and the link stays up.
 */
export function rejectPeerMessage(rejection: Rejection): void {
  log[rejection.category].warn(rejection.line);
  incrementMetric("webrtc.rejected");
}

/** Rejects with a text ending in "from", followed by the sending peer. */
export function rejectFromPeer(text: string, peerId: string, category: LogCategory = "webrtc") {
  rejectPeerMessage({ category, line: `${text} ${peerForLog(peerId)}` });
}

/**
 * For the group-invite owner: a group key obtained from an invite must be 64 hex digits; any
 * other key takes the rejection path and answers false.
 */
export function acceptObtainedGroupKey(key: string, peerId: string): boolean {
  if (/^[0-9a-fA-F]{64}$/.test(key)) return true;
  rejectPeerMessage({
    category: "crypto",
    line: `rejected invalid group key format from ${peerForLog(peerId)}`,
  });
  return false;
}
