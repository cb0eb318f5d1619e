import { peerForLog } from "../base/logger";
import { PROTOCOL_VERSION } from "../protocol/limits";
import type { CallMessage } from "../protocol/peerMessages";
import { rejectPeerMessage } from "../protocol/rejection";

export type MediaType = "audio" | "video";

/** A call message whose fields passed their checks. */
export type CallSignal =
  | { type: "call-offer"; mediaType: MediaType }
  | { type: "call-answer"; accepted: boolean }
  | { type: "call-end" }
  | { type: "screen-share"; sharing: boolean }
  | { type: "voice-sdp"; sdp: string; sdpType: "offer" | "answer" }
  | { type: "voice-ice"; candidate: string; mid: string | null };

/**
 * The checked form of a received call message, or null (with a rejection logged and counted)
 * when a field is missing or of the wrong kind: a `mediaType` other than "audio" or "video", a
 * non-boolean `accepted` or `sharing`, a `voice-sdp` without text `sdp` or with another `sdpType`,
 * a `voice-ice` without text `candidate`. A `mid` that is not text counts as none.
 */
export function checkCallMessage(peerId: string, message: CallMessage): CallSignal | null {
  const checked = checkedFields(message);
  if (checked === null) {
    rejectPeerMessage({
      category: "webrtc",
      line: `rejected invalid ${message.type} from ${peerForLog(peerId)}`,
    });
  }
  return checked;
}

function checkedFields(message: CallMessage): CallSignal | null {
  switch (message.type) {
    case "call-offer": {
      const { mediaType } = message;
      return mediaType === "audio" || mediaType === "video"
        ? { type: "call-offer", mediaType }
        : null;
    }
    case "call-answer":
      return typeof message.accepted === "boolean"
        ? { type: "call-answer", accepted: message.accepted }
        : null;
    case "call-end":
      return { type: "call-end" };
    case "screen-share":
      return typeof message.sharing === "boolean"
        ? { type: "screen-share", sharing: message.sharing }
        : null;
    case "voice-sdp": {
      const { sdp, sdpType } = message;
      return typeof sdp === "string" && (sdpType === "offer" || sdpType === "answer")
        ? { type: "voice-sdp", sdp, sdpType }
        : null;
    }
    case "voice-ice": {
      const { candidate, mid } = message;
      return typeof candidate === "string"
        ? { type: "voice-ice", candidate, mid: typeof mid === "string" ? mid : null }
        : null;
    }
  }
}

/** The call messages this side sends. */
export type OutgoingCallMessage = CallSignal;

/** Serialises a call message for the data channel with the protocol version `v` set. */
export function callFrame(message: OutgoingCallMessage): string {
  return JSON.stringify({ ...message, v: PROTOCOL_VERSION });
}
