import type { PeerConnectionLike, RtpSenderLike, TransceiverLike } from "../peers/webrtc";

/** The part of a peer link a call uses: its state, its channel, its media and renegotiation. */
export interface CallLink {
  isOpen(): boolean;
  send(text: string): void;
  /** Offers the link's current media to the other side, in turn with the link's negotiation. */
  renegotiate(): Promise<void>;
  readonly pc: Pick<PeerConnectionLike, "getTransceivers" | "addTrack" | "removeTrack">;
}

/**
 * Puts a track on the link and answers its sender. A media section of the track's kind that an
 * earlier call left sending nothing is taken again (its track replaced, its direction set back
 * to send and receive); only without one does the link get a new section. Calls thus leave the
 * link's descriptions the size they were, however many follow one another.
 */
export async function sendOnLink(
  link: CallLink,
  track: MediaStreamTrack,
  stream: MediaStream,
): Promise<RtpSenderLike> {
  const free = link.pc.getTransceivers().find((transceiver) => isFree(transceiver, track.kind));
  if (!free) return link.pc.addTrack(track, stream);
  await free.sender.replaceTrack(track);
  free.sender.setStreams?.(stream);
  free.direction = "sendrecv";
  return free.sender;
}

function isFree(transceiver: TransceiverLike, kind: string): boolean {
  return (
    transceiver.receiver.track.kind === kind &&
    transceiver.sender.track === null &&
    transceiver.direction !== "stopped" &&
    transceiver.currentDirection !== "stopped"
  );
}

/** Takes the senders' tracks off the link (nothing is renegotiated); failures are ignored. */
export function stopSending(link: CallLink, senders: readonly RtpSenderLike[]): void {
  for (const sender of senders) {
    try {
      link.pc.removeTrack(sender);
    } catch {
      // A closed connection has nothing left to remove.
    }
  }
}
