/**
 * The parts of the browser's WebRTC stack a peer link uses, narrowed so that tests can stand in
 * small fakes. `createPeerConnection` is the one place a real RTCPeerConnection is made.
 */

export interface DataChannelLike {
  readonly label: string;
  readonly readyState: RTCDataChannelState;
  /** Bytes handed to `send` and not yet passed to the transport. */
  readonly bufferedAmount: number;
  /** `onbufferedamountlow` fires when `bufferedAmount` falls to this or below. */
  bufferedAmountLowThreshold: number;
  send(text: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onbufferedamountlow: ((event: unknown) => void) | null;
}

export interface SessionDescriptionLike {
  type: RTCSdpType;
  sdp?: string;
}

export interface IceCandidateLike {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
}

/** The sending half of a transceiver. */
export interface RtpSenderLike {
  readonly track: MediaStreamTrack | null;
  replaceTrack(track: MediaStreamTrack | null): Promise<void>;
  /** Names the streams the remote side sees the track in (absent in older stacks). */
  setStreams?(...streams: MediaStream[]): void;
}

/** One media section of a connection: what it sends and of which kind it is. */
export interface TransceiverLike {
  readonly mid: string | null;
  readonly sender: RtpSenderLike;
  /** Its receiving track lives as long as the section, muted while nothing arrives. */
  readonly receiver: { readonly track: MediaStreamTrack };
  direction: RTCRtpTransceiverDirection;
  readonly currentDirection: RTCRtpTransceiverDirection | null;
}

export interface PeerConnectionLike {
  readonly connectionState: RTCPeerConnectionState;
  readonly signalingState: RTCSignalingState;
  readonly iceConnectionState: RTCIceConnectionState;
  readonly localDescription: SessionDescriptionLike | null;
  readonly remoteDescription: SessionDescriptionLike | null;
  /** Present once the SCTP transport exists; its limit applies to each data channel message. */
  readonly sctp?: { readonly maxMessageSize: number } | null;
  onicecandidate: ((event: { candidate: IceCandidateLike | null }) => void) | null;
  oniceconnectionstatechange: ((event: unknown) => void) | null;
  ondatachannel: ((event: { channel: DataChannelLike }) => void) | null;
  ontrack: ((event: RTCTrackEvent) => void) | null;
  onnegotiationneeded: ((event: unknown) => void) | null;
  createDataChannel(label: string, init: RTCDataChannelInit): DataChannelLike;
  createOffer(options?: RTCOfferOptions): Promise<SessionDescriptionLike>;
  createAnswer(): Promise<SessionDescriptionLike>;
  setLocalDescription(description: SessionDescriptionLike): Promise<void>;
  setRemoteDescription(description: SessionDescriptionLike): Promise<void>;
  addIceCandidate(candidate: IceCandidateLike): Promise<void>;
  getTransceivers(): TransceiverLike[];
  addTrack(track: MediaStreamTrack, ...streams: MediaStream[]): RtpSenderLike;
  removeTrack(sender: RtpSenderLike): void;
  close(): void;
}

export type PeerConnectionFactory = (configuration: RTCConfiguration) => PeerConnectionLike;

/** The browser's own peer connection. */
export const createPeerConnection: PeerConnectionFactory = (configuration) =>
  new RTCPeerConnection(configuration) as unknown as PeerConnectionLike;
