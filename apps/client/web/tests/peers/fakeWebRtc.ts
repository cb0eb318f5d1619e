import type {
  DataChannelLike,
  IceCandidateLike,
  PeerConnectionLike,
  SessionDescriptionLike,
} from "../../src/peers/webrtc";

/** A data channel the test opens, closes and feeds by hand. */
export class FakeDataChannel implements DataChannelLike {
  readyState: RTCDataChannelState = "connecting";
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  readonly sent: string[] = [];
  sendError: Error | null = null;
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onbufferedamountlow: ((event: unknown) => void) | null = null;

  constructor(
    readonly label: string,
    readonly init: RTCDataChannelInit = {},
  ) {}

  send(text: string): void {
    if (this.sendError) throw this.sendError;
    this.sent.push(text);
  }

  close(): void {
    this.readyState = "closed";
  }

  /** The transport drains the queue to `bytes`, firing the low event as a browser would. */
  drainTo(bytes: number): void {
    const wasAbove = this.bufferedAmount > this.bufferedAmountLowThreshold;
    this.bufferedAmount = bytes;
    if (wasAbove && bytes <= this.bufferedAmountLowThreshold) this.onbufferedamountlow?.({});
  }

  open(): void {
    this.readyState = "open";
    this.onopen?.({});
  }

  /** The remote side (or the transport) closes the channel. */
  remoteClose(): void {
    this.readyState = "closed";
    this.onclose?.({});
  }

  fail(): void {
    this.onerror?.({ type: "error" });
  }

  receive(text: string): void {
    this.onmessage?.({ data: text });
  }

  sentMessages(): Record<string, unknown>[] {
    return this.sent.map((text) => JSON.parse(text) as Record<string, unknown>);
  }
}

/** A peer connection that records what the link asks of it. */
export class FakePeerConnection implements PeerConnectionLike {
  static created: FakePeerConnection[] = [];
  connectionState: RTCPeerConnectionState = "new";
  iceConnectionState: RTCIceConnectionState = "new";
  localDescription: SessionDescriptionLike | null = null;
  remoteDescription: SessionDescriptionLike | null = null;
  sctp: { maxMessageSize: number } | null = null;
  readonly channels: FakeDataChannel[] = [];
  readonly candidates: IceCandidateLike[] = [];
  readonly calls: string[] = [];
  closed = false;
  failNext: string | null = null;
  private offers = 0;
  onicecandidate: ((event: { candidate: IceCandidateLike | null }) => void) | null = null;
  oniceconnectionstatechange: ((event: unknown) => void) | null = null;
  ondatachannel: ((event: { channel: DataChannelLike }) => void) | null = null;
  ontrack: ((event: RTCTrackEvent) => void) | null = null;
  onnegotiationneeded: ((event: unknown) => void) | null = null;

  constructor(readonly configuration: RTCConfiguration) {
    FakePeerConnection.created.push(this);
  }

  static reset(): void {
    FakePeerConnection.created = [];
  }

  static last(): FakePeerConnection {
    const pc = FakePeerConnection.created.at(-1);
    if (!pc) throw new Error("no peer connection created");
    return pc;
  }

  static create = (configuration: RTCConfiguration): FakePeerConnection =>
    new FakePeerConnection(configuration);

  private step(name: string): Promise<void> {
    this.calls.push(name);
    if (this.failNext === name) {
      this.failNext = null;
      return Promise.reject(new Error(`${name} failed`));
    }
    return Promise.resolve();
  }

  createDataChannel(label: string, init: RTCDataChannelInit): FakeDataChannel {
    const channel = new FakeDataChannel(label, init);
    this.channels.push(channel);
    return channel;
  }

  async createOffer(options?: RTCOfferOptions): Promise<SessionDescriptionLike> {
    await this.step(options?.iceRestart ? "createOffer(iceRestart)" : "createOffer");
    this.offers += 1;
    return { type: "offer", sdp: `offer-${this.offers}${this.certificateLines()}` };
  }

  async createAnswer(): Promise<SessionDescriptionLike> {
    await this.step("createAnswer");
    return { type: "answer", sdp: `answer-1${this.certificateLines()}` };
  }

  /** With a fingerprint set, descriptions carry it and the ICE user fragment "own". */
  fingerprint: string | null = null;

  private certificateLines(): string {
    return this.fingerprint === null
      ? ""
      : `\na=fingerprint:sha-256 ${this.fingerprint}\na=ice-ufrag:own`;
  }

  async setLocalDescription(description: SessionDescriptionLike): Promise<void> {
    await this.step(`setLocalDescription(${description.type})`);
    this.localDescription = description.type === "rollback" ? null : description;
  }

  async setRemoteDescription(description: SessionDescriptionLike): Promise<void> {
    await this.step(`setRemoteDescription(${description.type})`);
    this.remoteDescription = description;
  }

  async addIceCandidate(candidate: IceCandidateLike): Promise<void> {
    await this.step("addIceCandidate");
    this.candidates.push(candidate);
  }

  addTrack(): RTCRtpSender {
    this.calls.push("addTrack");
    return {} as RTCRtpSender;
  }

  removeTrack(): void {
    this.calls.push("removeTrack");
  }

  close(): void {
    this.closed = true;
    this.connectionState = "closed";
  }

  /** The remote side opens a data channel toward this connection. */
  remoteChannel(label = "data"): FakeDataChannel {
    const channel = new FakeDataChannel(label);
    this.ondatachannel?.({ channel });
    return channel;
  }

  iceState(state: RTCIceConnectionState): void {
    this.iceConnectionState = state;
    this.oniceconnectionstatechange?.({});
  }

  localCandidate(candidate: IceCandidateLike | null): void {
    this.onicecandidate?.({ candidate });
  }
}
