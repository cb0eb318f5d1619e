import { bridgeClosed, bridgeUnavailable, requestText, type BridgeRequest } from "./bridgeMessages";
import { decodeChunkReply, encodeChunkRequest } from "./chunkFrames";
import { PendingCalls } from "./pendingCalls";
import type { BridgeTransport } from "./transport";

/** The part of the browser's WebSocket the bridge uses. */
export interface BridgeSocket {
  readonly readyState: number;
  binaryType: string;
  send(data: string | Uint8Array): void;
  close(): void;
  addEventListener(type: "open" | "close", listener: () => void): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

export type BridgeSocketConstructor = new (url: string) => BridgeSocket;

const OPEN = 1;

/**
 * The loopback bridge of serve mode: one WebSocket, opened on the first call and again on the
 * first call after it closed. Calls made while it connects are sent once it opens; when it closes,
 * every unanswered call fails naming its command. The file chunk commands travel as binary frames
 * (chunkFrames.ts), every other call as JSON text.
 */
export function createWebSocketTransport(
  url: string,
  SocketConstructor: BridgeSocketConstructor,
): BridgeTransport {
  const pending = new PendingCalls();
  let socket: BridgeSocket | undefined;
  let queued: BridgeRequest[] = [];

  const send = (to: BridgeSocket, request: BridgeRequest): void => {
    to.send(encodeChunkRequest(request) ?? requestText(request));
  };

  const connect = (): BridgeSocket => {
    const opened = new SocketConstructor(url);
    opened.binaryType = "arraybuffer";
    let wasOpen = false;
    opened.addEventListener("open", () => {
      wasOpen = true;
      const toSend = queued;
      queued = [];
      for (const request of toSend) send(opened, request);
    });
    opened.addEventListener("message", (event) => {
      if (typeof event.data === "string") {
        pending.settle(event.data);
      } else if (event.data instanceof ArrayBuffer) {
        const reply = decodeChunkReply(event.data);
        if (reply) pending.settleChunk(reply);
      }
    });
    opened.addEventListener("close", () => {
      if (socket === opened) socket = undefined;
      queued = [];
      pending.failAll(wasOpen ? bridgeClosed : bridgeUnavailable);
    });
    return opened;
  };

  return {
    call(cmd, args) {
      const { request, result } = pending.open(cmd, args);
      socket ??= connect();
      if (socket.readyState === OPEN) send(socket, request);
      else queued.push(request);
      return result;
    },
  };
}
