import {
  NativeError,
  parseBridgeReply,
  type BridgeRequest,
  type CommandArgs,
} from "./bridgeMessages";
import type { ChunkReply } from "./chunkFrames";

interface PendingCall {
  cmd: string;
  resolve: (result: unknown) => void;
  reject: (error: NativeError) => void;
}

/**
 * The calls a transport has sent and not yet seen answered, keyed by request id. Replies are
 * matched by id; a reply for an unknown id is ignored.
 */
export class PendingCalls {
  private nextId = 1;
  private readonly calls = new Map<number | string, PendingCall>();

  /** Registers a new call and returns the request to send and the promise of its result. */
  open(cmd: string, args: CommandArgs): { request: BridgeRequest; result: Promise<unknown> } {
    const id = this.nextId++;
    const result = new Promise<unknown>((resolve, reject) => {
      this.calls.set(id, { cmd, resolve, reject });
    });
    return { request: { id, cmd, args }, result };
  }

  /** Settles the call a reply text answers. Returns false when the text answers no open call. */
  settle(replyText: string): boolean {
    const reply = parseBridgeReply(replyText);
    if (!reply) return false;
    const call = this.calls.get(reply.id);
    if (!call) return false;
    this.calls.delete(reply.id);
    if (reply.ok) call.resolve(reply.result);
    else call.reject(new NativeError(reply.error, call.cmd));
    return true;
  }

  /** Resolves the call a binary chunk reply answers, when it is open and made for that command. */
  settleChunk(reply: ChunkReply): boolean {
    const call = this.calls.get(reply.id);
    if (!call || call.cmd !== reply.cmd) return false;
    this.calls.delete(reply.id);
    call.resolve(reply.result);
    return true;
  }

  /** Fails one open call, e.g. when its request could not be sent. */
  fail(id: number, makeError: (cmd: string) => NativeError): void {
    const call = this.calls.get(id);
    if (!call) return;
    this.calls.delete(id);
    call.reject(makeError(call.cmd));
  }

  /** Fails every open call; each error is made for the call's own command. */
  failAll(makeError: (cmd: string) => NativeError): void {
    const calls = [...this.calls.values()];
    this.calls.clear();
    for (const call of calls) call.reject(makeError(call.cmd));
  }

  get size(): number {
    return this.calls.size;
  }
}
