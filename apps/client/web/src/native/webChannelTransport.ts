import { bridgeUnavailable, requestText } from "./bridgeMessages";
import { PendingCalls } from "./pendingCalls";
import type { BridgeTransport } from "./transport";

/** The object the desktop shell registers on its web channel under the name "hushlane". */
export interface NativeChannelObject {
  invoke(requestJson: string): void;
  reply: { connect(listener: (replyJson: string) => void): void };
}

export type QWebChannelConstructor = new (
  transport: unknown,
  ready: (channel: { objects: Record<string, unknown> }) => void,
) => unknown;

export const CHANNEL_OBJECT_NAME = "hushlane";

function isChannelObject(value: unknown): value is NativeChannelObject {
  if (typeof value !== "object" || value === null) return false;
  const candidate = value as Partial<NativeChannelObject>;
  return typeof candidate.invoke === "function" && typeof candidate.reply?.connect === "function";
}

/**
 * The desktop window's bridge: requests go to the channel object's invoke slot, replies come back
 * through its reply signal. Calls made before the channel is ready wait for it.
 */
export function createWebChannelTransport(
  qtTransport: unknown,
  QWebChannel: QWebChannelConstructor,
): BridgeTransport {
  const pending = new PendingCalls();
  const channelObject = new Promise<NativeChannelObject | undefined>((resolve) => {
    new QWebChannel(qtTransport, (channel) => {
      const candidate = channel.objects[CHANNEL_OBJECT_NAME];
      if (!isChannelObject(candidate)) {
        resolve(undefined);
        return;
      }
      candidate.reply.connect((replyJson) => {
        pending.settle(replyJson);
      });
      resolve(candidate);
    });
  });

  return {
    async call(cmd, args) {
      const { request, result } = pending.open(cmd, args);
      const target = await channelObject;
      if (!target) pending.fail(request.id, bridgeUnavailable);
      else target.invoke(requestText(request));
      return result;
    },
  };
}
