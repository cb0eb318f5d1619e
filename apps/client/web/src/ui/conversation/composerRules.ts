import { MAX_MESSAGE_BODY } from "../../protocol/limits";
import { realTimers, type TimerHost } from "../../messaging/typingTracker";

/** Above this length the composer shows its counter (90 % of the limit). */
export const COUNTER_FROM = Math.floor(MAX_MESSAGE_BODY * 0.9);
/** The composer field stops growing at this height. */
export const COMPOSER_MAX_HEIGHT_PX = 150;
/** After the last keystroke the peer is told typing stopped after this long. */
export const TYPING_IDLE_MS = 2000;

/** The length counter: "{length}/5000", shown above 4500 characters, danger from 5000. */
export function lengthCounter(length: number): { text: string; danger: boolean } | null {
  if (length <= COUNTER_FROM) return null;
  return { text: `${length}/${MAX_MESSAGE_BODY}`, danger: length >= MAX_MESSAGE_BODY };
}

/** The text a submit sends: trimmed; null when blank or above the limit (nothing happens). */
export function textToSend(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed.length > MAX_MESSAGE_BODY) return null;
  return trimmed;
}

/**
 * The typing indicator a composer sends: each change leaving text restarts a 2000 ms timer and
 * says "typing"; a blank change, the timer, or a send says "stopped" (the latter two only once).
 */
export class TypingSignal {
  private timer: unknown = null;

  constructor(
    private readonly send: (isTyping: boolean) => void,
    private readonly timers: TimerHost = realTimers,
  ) {}

  changed(text: string): void {
    this.cancelTimer();
    if (text.trim() === "") {
      this.send(false);
      return;
    }
    this.send(true);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.send(false);
    }, TYPING_IDLE_MS);
  }

  /** The message went out: typing stopped, the timer is cancelled. */
  sent(): void {
    this.cancelTimer();
    this.send(false);
  }

  /** The composer goes away (another conversation): a peer still told "typing" hears it stopped. */
  dispose(): void {
    if (this.timer === null) return;
    this.cancelTimer();
    this.send(false);
  }

  private cancelTimer(): void {
    if (this.timer === null) return;
    this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
