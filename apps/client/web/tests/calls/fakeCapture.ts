import type { MediaPlatform } from "../../src/calls/mediaCapture";

let nextId = 0;

/** A captured track: live until stopped by the page or ended by the platform. */
export class FakeTrack {
  readonly id = `track-${String((nextId += 1))}`;
  enabled = true;
  readyState: MediaStreamTrackState = "live";
  onended: (() => void) | null = null;

  constructor(readonly kind: "audio" | "video") {}

  stop(): void {
    this.readyState = "ended";
  }

  /** The platform ends the track (the user stopped sharing from its own controls). */
  end(): void {
    this.readyState = "ended";
    this.onended?.();
  }

  asTrack(): MediaStreamTrack {
    return this as unknown as MediaStreamTrack;
  }
}

/** A stream of fake tracks. */
export class FakeStream {
  readonly tracks: FakeTrack[];

  constructor(tracks: FakeTrack[] = []) {
    this.tracks = [...tracks];
  }

  getTracks(): FakeTrack[] {
    return [...this.tracks];
  }

  getAudioTracks(): FakeTrack[] {
    return this.tracks.filter((track) => track.kind === "audio");
  }

  getVideoTracks(): FakeTrack[] {
    return this.tracks.filter((track) => track.kind === "video");
  }

  addTrack(track: FakeTrack): void {
    this.tracks.push(track);
  }

  asStream(): MediaStream {
    return this as unknown as MediaStream;
  }
}

/** Why a capture fails: the user refused, or anything else. */
export type CaptureFailure = "refused" | "failed";

function failure(kind: CaptureFailure): Error {
  const error = new Error(kind === "refused" ? "Permission denied" : "Could not start source");
  error.name = kind === "refused" ? "NotAllowedError" : "NotReadableError";
  return error;
}

interface PendingCapture {
  constraints: unknown;
  resolve: () => void;
  reject: (kind: CaptureFailure) => void;
}

/**
 * The page's capture services: each request yields fresh live tracks of the kinds asked for,
 * at once, or is held until the test lets it go (`hold`), or fails (`failWith`).
 */
export class FakeMedia implements MediaPlatform {
  /** Every track handed out. */
  readonly captured: FakeTrack[] = [];
  readonly requests: { kind: "user" | "display"; constraints: unknown }[] = [];
  readonly pending: PendingCapture[] = [];
  hold = false;
  failWith: CaptureFailure | null = null;
  devices: MediaDeviceInfo[] = [];

  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream> {
    this.requests.push({ kind: "user", constraints });
    const kinds: ("audio" | "video")[] = [];
    if (constraints.audio) kinds.push("audio");
    if (constraints.video) kinds.push("video");
    return this.answer(constraints, kinds);
  }

  getDisplayMedia(constraints: DisplayMediaStreamOptions): Promise<MediaStream> {
    this.requests.push({ kind: "display", constraints });
    return this.answer(constraints, ["video"]);
  }

  enumerateDevices(): Promise<MediaDeviceInfo[]> {
    return Promise.resolve(this.devices);
  }

  newStream(tracks: MediaStreamTrack[]): MediaStream {
    return new FakeStream(tracks as unknown as FakeTrack[]).asStream();
  }

  private answer(constraints: unknown, kinds: ("audio" | "video")[]): Promise<MediaStream> {
    const make = () => {
      const tracks = kinds.map((kind) => new FakeTrack(kind));
      this.captured.push(...tracks);
      return new FakeStream(tracks).asStream();
    };
    if (this.failWith) return Promise.reject(failure(this.failWith));
    if (!this.hold) return Promise.resolve(make());
    return new Promise((resolve, reject) => {
      this.pending.push({
        constraints,
        resolve: () => {
          resolve(make());
        },
        reject: (kind) => {
          reject(failure(kind));
        },
      });
    });
  }

  /** Whether any captured track is still live. */
  anyLive(): boolean {
    return this.captured.some((track) => track.readyState === "live");
  }
}
