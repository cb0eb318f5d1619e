import type { KeyValueStorage } from "../base/localSettings";
import { log } from "../base/logger";
import { soundsEnabled } from "./notificationPreferences";

export const NOTIFICATION_SOUND_PATH = "/sounds/notification.mp3";
export const NOTIFICATION_VOLUME = 0.5;

/** What the sound needs of an audio element. */
export interface SoundElement {
  volume: number;
  currentTime: number;
  preload: string;
  addEventListener(type: "canplaythrough" | "error", listener: () => void): void;
  play(): Promise<void>;
}

export type CreateSound = (src: string) => SoundElement;

function browserAudio(): CreateSound | undefined {
  if (typeof Audio === "undefined") return undefined;
  return (src) => new Audio(src);
}

/**
 * The short sound of a new incoming message: loaded once at start, played from its start when
 * sounds are on and the window has no focus. A missing file or audio stack only costs the sound.
 */
export class NotificationSound {
  private element: SoundElement | null = null;
  private playable = false;

  constructor(
    private readonly createSound: CreateSound | undefined = browserAudio(),
    private readonly storage?: KeyValueStorage,
  ) {}

  load(): void {
    if (this.element) return;
    if (!this.createSound) {
      log.dev.info("audio not supported in this environment");
      return;
    }
    try {
      const element = this.createSound(NOTIFICATION_SOUND_PATH);
      element.volume = NOTIFICATION_VOLUME;
      element.preload = "auto";
      element.addEventListener("canplaythrough", () => {
        this.playable = true;
      });
      element.addEventListener("error", () => {
        this.playable = false;
        log.dev.info("notification sound not available (file missing)");
      });
      this.element = element;
    } catch {
      log.dev.info("audio not supported in this environment");
    }
  }

  /** Plays the sound for a new message when sounds are on and the window has no focus. */
  play(windowHasFocus: boolean): void {
    const element = this.element;
    if (!element || !this.playable || windowHasFocus || !soundsEnabled(this.storage)) return;
    try {
      element.currentTime = 0;
      element.play().catch(() => undefined);
    } catch {
      // A sound that cannot play is skipped.
    }
  }
}
