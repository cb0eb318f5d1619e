import type { MediaType } from "./callMessages";

/** The platform's capture and device services, narrowed so that tests can stand in fakes. */
export interface MediaPlatform {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  getDisplayMedia(constraints: DisplayMediaStreamOptions): Promise<MediaStream>;
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
  /** A new stream holding these tracks. */
  newStream(tracks: MediaStreamTrack[]): MediaStream;
}

/** The page's own media services, or null where it has none (no secure context, no WebRTC). */
export function browserMedia(): MediaPlatform | null {
  if (typeof navigator === "undefined" || typeof MediaStream === "undefined") return null;
  const devices = navigator.mediaDevices as MediaDevices | undefined;
  if (!devices) return null;
  return {
    getUserMedia: (constraints) => devices.getUserMedia(constraints),
    getDisplayMedia: (constraints) => devices.getDisplayMedia(constraints),
    enumerateDevices: () => devices.enumerateDevices(),
    newStream: (tracks) => new MediaStream(tracks),
  };
}

export const PERMISSION_DENIED = "Microphone/camera permission denied";
export const CAPTURE_FAILED = "Could not access microphone/camera";

/** The text shown for a failed capture: a refused permission, or anything else. */
export function captureErrorText(error: unknown): string {
  const name =
    typeof error === "object" && error !== null && "name" in error && typeof error.name === "string"
      ? error.name
      : "";
  return name === "NotAllowedError" || name === "PermissionDeniedError"
    ? PERMISSION_DENIED
    : CAPTURE_FAILED;
}

/**
 * The capture a call asks for: the preferred microphone (an exact device ID when one is set,
 * else any), a camera for video, a display with video for screen sharing.
 */
export class MediaCapture {
  constructor(
    private readonly platform: () => MediaPlatform | null,
    private readonly preferredMicrophone: () => string | null,
  ) {}

  private media(): MediaPlatform {
    const platform = this.platform();
    if (!platform) throw new Error("media capture unavailable");
    return platform;
  }

  private audioConstraint(): MediaTrackConstraints | true {
    const deviceId = this.preferredMicrophone();
    return deviceId ? { deviceId: { exact: deviceId } } : true;
  }

  /** Microphone, and a camera for a video call, in one stream. */
  call(mediaType: MediaType): Promise<MediaStream> {
    return this.media().getUserMedia({
      audio: this.audioConstraint(),
      video: mediaType === "video",
    });
  }

  /** The preferred microphone alone. */
  microphone(): Promise<MediaStream> {
    return this.media().getUserMedia({ audio: this.audioConstraint(), video: false });
  }

  /** Any camera. */
  camera(): Promise<MediaStream> {
    return this.media().getUserMedia({ audio: false, video: true });
  }

  /** A display capture with video. */
  screen(): Promise<MediaStream> {
    return this.media().getDisplayMedia({ video: true });
  }

  newStream(tracks: MediaStreamTrack[]): MediaStream {
    return this.media().newStream(tracks);
  }
}

/** Stops every track of a stream. */
export function stopStream(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}
