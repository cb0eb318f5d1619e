import type { PresenceStatus } from "../peers/networkFeatures";
import { log } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";

export const AWAY_AFTER_MS = 300_000;
export const PRESENCE_CHECK_MS = 30_000;
export const REMOTE_PRESENCE_BOUND = 500;

const ACTIVITY_EVENTS = ["mousemove", "mousedown", "keydown", "touchstart", "scroll"] as const;

/** Where activity is observed: the window. */
export interface ActivityTarget {
  addEventListener(type: string, listener: () => void, options?: AddEventListenerOptions): void;
  removeEventListener(type: string, listener: () => void): void;
}

export interface PresenceEnvironment {
  /** Sends the status to every peer whose link is open. */
  broadcast(status: PresenceStatus): void;
  target?: ActivityTarget;
  now?: () => number;
  setInterval?: (task: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
}

/**
 * The local user's presence ("online", or "away" after 300 s without activity) with the listeners
 * and the 30-second check behind it, and the presence and bot flag each peer announced.
 */
export class PresenceTracker {
  /** Notifies when a peer's stored status changes. */
  readonly changes = new ChangeNotifier();
  /** Notifies when the local status changes. */
  readonly localChanges = new ChangeNotifier();
  private status: PresenceStatus = "online";
  private lastActivity: number;
  private readonly remote = new Map<string, PresenceStatus>();
  private readonly bots = new Map<string, unknown>();
  private checkTimer: unknown = null;
  private listening = false;
  private readonly now: () => number;
  private readonly onActivity = (): void => {
    this.recordActivity();
  };

  constructor(private readonly env: PresenceEnvironment) {
    this.now = env.now ?? (() => Date.now());
    this.lastActivity = this.now();
  }

  get localStatus(): PresenceStatus {
    return this.status;
  }

  /** Installs the activity listeners and the periodic check; a second call changes nothing. */
  start(): void {
    if (this.listening) return;
    this.listening = true;
    const target = this.env.target;
    if (target) {
      for (const type of ACTIVITY_EVENTS) {
        target.addEventListener(type, this.onActivity, { passive: true });
      }
      target.addEventListener("focus", this.onActivity);
    }
    const every = this.env.setInterval ?? ((task, ms) => setInterval(task, ms));
    this.checkTimer = every(() => {
      this.check();
    }, PRESENCE_CHECK_MS);
  }

  stop(): void {
    if (!this.listening) return;
    this.listening = false;
    const target = this.env.target;
    if (target) {
      for (const type of ACTIVITY_EVENTS) target.removeEventListener(type, this.onActivity);
      target.removeEventListener("focus", this.onActivity);
    }
    const clear =
      this.env.clearInterval ??
      ((timer) => {
        clearInterval(timer as ReturnType<typeof setInterval>);
      });
    if (this.checkTimer !== null) clear(this.checkTimer);
    this.checkTimer = null;
  }

  /** User activity: remembered, and an "away" user is back "online". */
  recordActivity(): void {
    this.lastActivity = this.now();
    if (this.status === "away") this.setLocal("online");
  }

  /** The periodic check: "away" once 300 s have passed without activity. */
  check(): void {
    if (this.status === "online" && this.now() - this.lastActivity >= AWAY_AFTER_MS) {
      log.webrtc.info("presence: local status → away");
      this.setLocal("away");
    }
  }

  /** A received "presence": a known status is stored, a bot flag kept as received. */
  receive(peerId: string, status: PresenceStatus | undefined, isBot: unknown): void {
    const botChanged = isBot !== undefined && this.bots.get(peerId) !== isBot;
    if (botChanged) this.bots.set(peerId, isBot);
    if (status === undefined || this.remote.get(peerId) === status) {
      // A bot flag alone changes what the views mark, so they hear of it too.
      if (botChanged) this.changes.notify();
      return;
    }
    const inserted = !this.remote.has(peerId);
    this.remote.set(peerId, status);
    if (inserted && this.remote.size > REMOTE_PRESENCE_BOUND) {
      const oldest = this.remote.keys().next();
      if (oldest.done !== true) this.remote.delete(oldest.value);
    }
    this.changes.notify();
  }

  /** The peer's link closed: its stored status goes (its bot flag stays). */
  linkClosed(peerId: string): void {
    if (this.remote.delete(peerId)) this.changes.notify();
  }

  statusOf(peerId: string): PresenceStatus | undefined {
    return this.remote.get(peerId);
  }

  /** A peer is a bot when the flag it sent is exactly true. */
  isBot(peerId: string): boolean {
    return this.bots.get(peerId) === true;
  }

  private setLocal(status: PresenceStatus): void {
    this.status = status;
    this.localChanges.notify();
    this.env.broadcast(status);
  }
}
