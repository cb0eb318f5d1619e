import type {
  DataChannelLike,
  IceCandidateLike,
  PeerConnectionLike,
  RtpSenderLike,
  SessionDescriptionLike,
  TransceiverLike,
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

/** A sender; it remembers whether it ever carried a track (the stack then never lends it again). */
export class FakeSender implements RtpSenderLike {
  track: MediaStreamTrack | null = null;
  everSent = false;
  streams: MediaStream[] = [];

  replaceTrack(track: MediaStreamTrack | null): Promise<void> {
    this.track = track;
    if (track) this.everSent = true;
    return Promise.resolve();
  }

  setStreams(...streams: MediaStream[]): void {
    this.streams = streams;
  }
}

/** One media section: its kind, what it sends, and whether the other side sends into it. */
export class FakeTransceiver implements TransceiverLike {
  mid: string | null = null;
  readonly sender = new FakeSender();
  readonly receiver: { readonly track: MediaStreamTrack };
  currentDirection: RTCRtpTransceiverDirection | null = null;
  /** The other side sends into this section (as last negotiated). */
  receiving = false;

  constructor(
    readonly kind: string,
    public direction: RTCRtpTransceiverDirection,
    /** Made by `addTrack` (not by a remote offer): a remote offer's section of its kind may take it. */
    readonly fromAddTrack: boolean,
  ) {
    const track = { kind, id: `remote-${kind}-${String(Math.random()).slice(2, 8)}` };
    this.receiver = { track: track as unknown as MediaStreamTrack };
  }
}

const SENDS: readonly string[] = ["sendrecv", "sendonly"];
const RECEIVES: readonly string[] = ["sendrecv", "recvonly"];

/** The answerer's direction for a section offered as `offered` that it wants as `own`. */
function answerDirection(offered: string, own: RTCRtpTransceiverDirection): string {
  const send = SENDS.includes(own) && RECEIVES.includes(offered);
  const receive = RECEIVES.includes(own) && SENDS.includes(offered);
  if (send && receive) return "sendrecv";
  if (send) return "sendonly";
  return receive ? "recvonly" : "inactive";
}

/** A peer connection that records what the link asks of it. */
export class FakePeerConnection implements PeerConnectionLike {
  static created: FakePeerConnection[] = [];
  connectionState: RTCPeerConnectionState = "new";
  signalingState: RTCSignalingState = "stable";
  readonly transceivers: FakeTransceiver[] = [];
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
    if (options?.iceRestart) this.iceGeneration += 1;
    this.offers += 1;
    for (const transceiver of this.transceivers) transceiver.mid ??= this.nextMid();
    const sections = this.transceivers.map((t) => this.mediaSection(t.kind, t.direction));
    return {
      type: "offer",
      sdp: `offer-${this.offers}${this.certificateLines()}${sections.join("")}`,
    };
  }

  async createAnswer(): Promise<SessionDescriptionLike> {
    await this.step("createAnswer");
    const sections = mediaLines(this.remoteDescription?.sdp).map(([kind, offered], index) => {
      const own = this.transceivers.find((t) => t.mid === String(index));
      return this.mediaSection(kind, answerDirection(offered, own?.direction ?? "recvonly"));
    });
    return { type: "answer", sdp: `answer-1${this.certificateLines()}${sections.join("")}` };
  }

  /**
   * One media section as a description carries it, with the padding of a real one (codecs,
   * extensions, the stream names) so that the size of an offer follows its sections.
   */
  private mediaSection(kind: string, direction: string): string {
    return `\nm=${kind} ${direction}\n${"a=rtpmap:111 opus/48000/2;".repeat(20)}`;
  }

  private nextMid(): string {
    const used = this.transceivers.filter((t) => t.mid !== null).length;
    return String(used);
  }

  /** Takes the media sections of a remote description: the one it answers or the answer to its own. */
  private applyRemoteMedia(description: SessionDescriptionLike): void {
    mediaLines(description.sdp).forEach(([kind, direction], index) => {
      const mid = String(index);
      let transceiver = this.transceivers.find((t) => t.mid === mid);
      if (!transceiver && description.type === "offer") {
        transceiver =
          this.transceivers.find((t) => t.mid === null && t.fromAddTrack && t.kind === kind) ??
          this.newTransceiver(kind, "recvonly", false);
        transceiver.mid = mid;
      }
      if (!transceiver) return;
      const receiving = SENDS.includes(direction);
      const started = receiving && !transceiver.receiving;
      transceiver.receiving = receiving;
      if (started) {
        this.ontrack?.({
          track: transceiver.receiver.track,
          streams: [],
          transceiver,
        } as unknown as RTCTrackEvent);
      }
    });
  }

  private newTransceiver(
    kind: string,
    direction: RTCRtpTransceiverDirection,
    fromAddTrack: boolean,
  ): FakeTransceiver {
    const transceiver = new FakeTransceiver(kind, direction, fromAddTrack);
    this.transceivers.push(transceiver);
    return transceiver;
  }

  /**
   * With a fingerprint set, descriptions carry it and the ICE user fragment: "own", then "own1",
   * "own2"... after each ICE restart (its own restart offer, or answering one).
   */
  fingerprint: string | null = null;
  private iceGeneration = 0;

  private certificateLines(): string {
    const ufrag = `own${this.iceGeneration === 0 ? "" : this.iceGeneration}`;
    return this.fingerprint === null
      ? ""
      : `\no=- 1 ${this.offers} IN IP4 0.0.0.0\na=fingerprint:sha-256 ${this.fingerprint}\na=ice-ufrag:${ufrag}`;
  }

  async setLocalDescription(description: SessionDescriptionLike): Promise<void> {
    await this.step(`setLocalDescription(${description.type})`);
    this.localDescription = description.type === "rollback" ? null : description;
    this.signalingState = description.type === "offer" ? "have-local-offer" : "stable";
  }

  async setRemoteDescription(description: SessionDescriptionLike): Promise<void> {
    await this.step(`setRemoteDescription(${description.type})`);
    const applied = iceUfrag(this.remoteDescription?.sdp);
    if (description.type === "offer" && applied !== undefined) {
      if (iceUfrag(description.sdp) !== applied) this.iceGeneration += 1;
    }
    this.remoteDescription = description;
    this.signalingState = description.type === "offer" ? "have-remote-offer" : "stable";
    this.applyRemoteMedia(description);
  }

  async addIceCandidate(candidate: IceCandidateLike): Promise<void> {
    await this.step("addIceCandidate");
    this.candidates.push(candidate);
  }

  getTransceivers(): FakeTransceiver[] {
    return [...this.transceivers];
  }

  /** As the stack does: lends a section of the kind a remote offer made and nothing ever sent on. */
  addTrack(track: MediaStreamTrack, ...streams: MediaStream[]): FakeSender {
    this.calls.push("addTrack");
    const lent = this.transceivers.find(
      (t) => !t.fromAddTrack && t.kind === track.kind && !t.sender.everSent,
    );
    const transceiver = lent ?? this.newTransceiver(track.kind, "sendrecv", true);
    transceiver.direction = "sendrecv";
    void transceiver.sender.replaceTrack(track);
    transceiver.sender.setStreams(...streams);
    return transceiver.sender;
  }

  removeTrack(sender: RtpSenderLike): void {
    this.calls.push("removeTrack");
    const transceiver = this.transceivers.find((t) => t.sender === sender);
    if (!transceiver) throw new Error("removeTrack: not a sender of this connection");
    void transceiver.sender.replaceTrack(null);
    if (transceiver.direction === "sendrecv") transceiver.direction = "recvonly";
    if (transceiver.direction === "sendonly") transceiver.direction = "inactive";
  }

  /** The sections that send a live track now, by kind. */
  sendingKinds(): string[] {
    return this.transceivers
      .filter((t) => t.sender.track !== null && SENDS.includes(t.direction))
      .map((t) => t.kind);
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

/** The media sections of a description: kind and direction of each, in order. */
function mediaLines(sdp: string | undefined): [string, string][] {
  const sections: [string, string][] = [];
  for (const line of (sdp ?? "").split("\n")) {
    const found = /^m=(\w+) (\w+)$/.exec(line);
    if (found?.[1] !== undefined && found[2] !== undefined) sections.push([found[1], found[2]]);
  }
  return sections;
}

function iceUfrag(sdp: string | undefined): string | undefined {
  return /a=ice-ufrag:(\S+)/.exec(sdp ?? "")?.[1];
}
