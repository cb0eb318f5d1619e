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
