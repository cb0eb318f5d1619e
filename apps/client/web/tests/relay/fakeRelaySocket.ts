import type { RelaySocket } from "../../src/relay/RelayClient";

/** A WebSocket stand-in the test drives: open it, feed it frames, close it from either side. */
export class FakeRelaySocket implements RelaySocket {
  static opened: FakeRelaySocket[] = [];
  readyState = 0;
  readonly sent: string[] = [];
  closeCalls = 0;
  onopen: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;

  constructor(readonly url: string) {
    FakeRelaySocket.opened.push(this);
  }

  static reset(): void {
    FakeRelaySocket.opened = [];
  }

  static last(): FakeRelaySocket {
    const socket = FakeRelaySocket.opened.at(-1);
    if (!socket) throw new Error("no socket opened");
    return socket;
  }

  static open = (url: string): FakeRelaySocket => new FakeRelaySocket(url);

  send(text: string): void {
    this.sent.push(text);
  }

  /** The client's close: the socket ends and reports its close (if anyone still listens). */
  close(): void {
    this.closeCalls += 1;
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({} as CloseEvent);
  }

  accept(): void {
    this.readyState = 1;
    this.onopen?.({} as Event);
  }

  /** The node drops the connection (or refuses it): error then close. */
  drop(): void {
    this.readyState = 3;
    this.onerror?.({} as Event);
    this.onclose?.({} as CloseEvent);
  }

  receive(data: unknown): void {
    const text = typeof data === "string" ? data : JSON.stringify(data);
    this.onmessage?.({ data: text } as MessageEvent);
  }

  sentMessages(): unknown[] {
    return this.sent.map((text) => JSON.parse(text) as unknown);
  }
}
