import type { BridgeSocket } from "../../src/native/webSocketTransport";

type Answer = (request: { id: number; cmd: string; args: unknown }) => string | undefined;

/** Answers the way the native core does: echoes the id, result or one failure text. */
export function nativeAnswer(
  results: Record<string, unknown>,
  failures: Record<string, string> = {},
): Answer {
  return (request) => {
    if (request.cmd in failures) {
      return JSON.stringify({ id: request.id, ok: false, error: failures[request.cmd] });
    }
    if (request.cmd in results) {
      return JSON.stringify({ id: request.id, ok: true, result: results[request.cmd] });
    }
    return undefined;
  };
}

/** A stand-in for qwebchannel.js: the "hushlane" object with its invoke slot and reply signal. */
export class FakeQWebChannel {
  static instances: FakeQWebChannel[] = [];
  static answer: Answer = () => undefined;
  /** When set, the channel becomes ready only when `open()` is called. */
  static deferReady = false;
  static objectName = "hushlane";

  readonly invoked: string[] = [];
  private replyListeners: ((text: string) => void)[] = [];

  constructor(
    readonly transport: unknown,
    private readonly ready: (channel: { objects: Record<string, unknown> }) => void,
  ) {
    FakeQWebChannel.instances.push(this);
    if (!FakeQWebChannel.deferReady) this.open();
  }

  open(): void {
    const object = {
      invoke: (text: string) => {
        this.invoked.push(text);
        const reply = FakeQWebChannel.answer(JSON.parse(text) as never);
        if (reply !== undefined) {
          queueMicrotask(() => {
            this.emit(reply);
          });
        }
      },
      reply: { connect: (listener: (text: string) => void) => this.replyListeners.push(listener) },
    };
    this.ready({ objects: { [FakeQWebChannel.objectName]: object } });
  }

  emit(text: string): void {
    for (const listener of this.replyListeners) listener(text);
  }

  static reset(): void {
    FakeQWebChannel.instances = [];
    FakeQWebChannel.answer = () => undefined;
    FakeQWebChannel.deferReady = false;
    FakeQWebChannel.objectName = "hushlane";
  }
}

/** A binary frame's answer: a binary reply, a text reply, or none. */
type BinaryAnswer = (frame: Uint8Array) => ArrayBuffer | string | undefined;

/**
 * A stand-in for the browser WebSocket: opens when told, answers text frames through `answer`
 * and binary ones through `binaryAnswer`.
 */
export class FakeSocket implements BridgeSocket {
  static instances: FakeSocket[] = [];
  static answer: Answer = () => undefined;
  static binaryAnswer: BinaryAnswer = () => undefined;

  readyState = 0;
  binaryType = "blob";
  readonly sent: string[] = [];
  readonly sentBinary: Uint8Array[] = [];
  private readonly listeners = new Map<string, ((event: { data: unknown }) => void)[]>();

  constructor(readonly url: string) {
    FakeSocket.instances.push(this);
  }

  addEventListener(type: string, listener: (event: { data: unknown }) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  send(data: string | Uint8Array): void {
    if (this.readyState !== 1) throw new Error("InvalidStateError: not open");
    let reply: ArrayBuffer | string | undefined;
    if (typeof data === "string") {
      this.sent.push(data);
      reply = FakeSocket.answer(JSON.parse(data) as never);
    } else {
      this.sentBinary.push(data);
      reply = FakeSocket.binaryAnswer(data);
    }
    if (reply !== undefined) {
      queueMicrotask(() => {
        this.fire("message", reply);
      });
    }
  }

  close(): void {
    this.disconnect();
  }

  open(): void {
    this.readyState = 1;
    this.fire("open");
  }

  disconnect(): void {
    this.readyState = 3;
    this.fire("close");
  }

  fire(type: string, data?: unknown): void {
    for (const listener of this.listeners.get(type) ?? []) listener({ data });
  }

  static reset(): void {
    FakeSocket.instances = [];
    FakeSocket.answer = () => undefined;
    FakeSocket.binaryAnswer = () => undefined;
  }
}
