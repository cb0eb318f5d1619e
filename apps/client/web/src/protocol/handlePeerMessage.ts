import { errorText } from "../base/errorText";
import { incrementMetric } from "../base/metrics";
import { log, peerForLog } from "../base/logger";
import { CATALOGUE, isRoutedType, type CheckEnvironment, type Verdict } from "./catalogue";
import { PeerMessageHandlers } from "./handlerRegistry";
import { MAX_PEER_MESSAGE_BYTES, PROTOCOL_VERSION } from "./limits";
import type { MessagingContext } from "./messagingContext";
import {
  CALL_TYPES,
  VOICE_TYPES,
  type CallMessage,
  type PeerMessageMap,
  type RoutedType,
} from "./peerMessages";
import { RateLimiter, type RateBucket } from "./rateLimiter";
import { rejectFromPeer, rejectPeerMessage } from "./rejection";
import { ReplayFilter, replayKeys } from "./replayFilter";
import { exceedsUtf8Bytes, isNonEmpty, isRecord } from "./valueChecks";

/** The rate limiter and replay filter every link's frames pass; one pair per application. */
export interface DispatchGuards {
  rateLimiter: RateLimiter;
  replayFilter: ReplayFilter;
  now(): number;
}

export function createDispatchGuards(now: () => number = () => Date.now()): DispatchGuards {
  return { rateLimiter: new RateLimiter(), replayFilter: new ReplayFilter(), now };
}

/** The application's guards; they start empty at every start and are never persisted. */
export const applicationGuards: DispatchGuards = createDispatchGuards();

/** A catalogue entry with its message type erased: checks answer some checked message. */
interface CheckedEntry {
  bucket?: RateBucket;
  check(raw: Record<string, unknown>, environment: CheckEnvironment): Verdict<unknown>;
}

function isCallType(type: string): type is (typeof CALL_TYPES)[number] {
  return (CALL_TYPES as readonly string[]).includes(type);
}

function isVoiceType(type: string): type is (typeof VOICE_TYPES)[number] {
  return (VOICE_TYPES as readonly string[]).includes(type);
}

/**
 * The dispatcher of received peer messages. For each frame, in order: size (characters, then UTF-8
 * bytes) before any parsing, JSON object with a non-empty `type`, the voice messages straight to
 * the call handler, protocol version, rate limit, field checks, replay filter, and finally the
 * type's owner. Every failure ends in the rejection path or a silent drop; nothing is thrown. An
 * owner's own failure (a native command failing inside it) is not the peer's fault: it is logged
 * as an error and counted in "webrtc.handler_failed", apart from the rejections.
 */
export class PeerMessageDispatcher {
  constructor(
    readonly handlers: PeerMessageHandlers,
    private readonly guards: DispatchGuards = applicationGuards,
  ) {}

  /** Handles one text frame received on the link of `peerId`. */
  async handle(context: MessagingContext, peerId: string, text: string): Promise<void> {
    try {
      await this.dispatch(context, peerId, text);
    } catch {
      incrementMetric("webrtc.rejected");
      log.webrtc.warn(`invalid message from ${peerForLog(peerId)}`);
    }
  }

  private async dispatch(context: MessagingContext, peerId: string, text: string): Promise<void> {
    if (exceedsUtf8Bytes(text, MAX_PEER_MESSAGE_BYTES)) {
      rejectPeerMessage({
        category: "webrtc",
        line: `rejected oversized message from ${peerForLog(peerId)}`,
      });
      return;
    }
    // A parse failure throws into the failure guard of `handle`. Anything but an object (an
    // array, a number, null) has no `type` and is refused here, before its structure matters.
    const parsed: unknown = JSON.parse(text);
    if (!isRecord(parsed) || !isNonEmpty(parsed.type)) {
      rejectFromPeer("rejected message without type from", peerId);
      return;
    }
    const type = parsed.type;
    if (isVoiceType(type)) {
      await runOwner(type, peerId, () => {
        context.onCallSignal(peerId, parsed as CallMessage);
      });
      return;
    }
    const version = typeof parsed.v === "number" ? parsed.v : PROTOCOL_VERSION;
    if (version > PROTOCOL_VERSION) {
      log.webrtc.warn(
        `peer ${peerId.slice(0, 8)} uses protocol v${version} (we support v${PROTOCOL_VERSION})`,
      );
    }
    if (isCallType(type)) {
      if (this.limited(peerId, "call")) return;
      await runOwner(type, peerId, () => {
        context.onCallSignal(peerId, parsed as CallMessage);
      });
      return;
    }
    if (!isRoutedType(type)) {
      rejectFromPeer("rejected unknown message type from", peerId);
      return;
    }
    await this.route(type, parsed, context, peerId);
  }

  private async route(
    type: RoutedType,
    raw: Record<string, unknown>,
    context: MessagingContext,
    peerId: string,
  ): Promise<void> {
    const entry: CheckedEntry = CATALOGUE[type];
    if (entry.bucket && this.limited(peerId, entry.bucket)) return;
    const environment: CheckEnvironment = {
      peerId,
      localPeerId: context.localPeerId,
      group: (groupId) => context.group(groupId),
    };
    const verdict = entry.check(raw, environment);
    if (!verdict.ok) {
      if (verdict.rejection) rejectPeerMessage(verdict.rejection);
      return;
    }
    const message = this.filterReplays(type, verdict.message, peerId);
    if (message === undefined) return;
    await runOwner(type, peerId, () => this.handlers.deliver(type, context, peerId, message));
  }

  private limited(peerId: string, bucket: RateBucket): boolean {
    if (this.guards.rateLimiter.allow(peerId, bucket, this.guards.now())) return false;
    incrementMetric("webrtc.rate_limited");
    return true;
  }

  /** Drops a reaction or edit seen within five minutes, and each deleted id seen so. */
  private filterReplays(type: RoutedType, message: unknown, peerId: string): unknown {
    const filter = this.guards.replayFilter;
    const now = this.guards.now();
    switch (type) {
      case "message-reaction": {
        const { action, messageId, emoji } = message as PeerMessageMap["message-reaction"];
        const key = replayKeys.reaction(action, peerId, messageId, emoji);
        return filter.isDuplicate(key, now) ? undefined : message;
      }
      case "message-edit": {
        const { messageId, newBody } = message as PeerMessageMap["message-edit"];
        const key = replayKeys.edit(peerId, messageId, newBody);
        return filter.isDuplicate(key, now) ? undefined : message;
      }
      case "message-deleted": {
        const { messageIds } = message as PeerMessageMap["message-deleted"];
        const fresh = messageIds.filter(
          (id) => !filter.isDuplicate(replayKeys.delete(peerId, id), now),
        );
        return fresh.length > 0 ? { messageIds: fresh } : undefined;
      }
      default:
        return message;
    }
  }
}

/** Runs the owner of a checked message; its failure is logged and counted apart from rejections. */
async function runOwner(
  type: string,
  peerId: string,
  owner: () => void | Promise<void>,
): Promise<void> {
  try {
    await owner();
  } catch (error) {
    incrementMetric("webrtc.handler_failed");
    log.webrtc.error(`failed to handle ${type} from ${peerForLog(peerId)}:`, errorText(error));
  }
}
