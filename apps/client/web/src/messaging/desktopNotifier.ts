import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import type { KeyValueStorage } from "../base/localSettings";
import { log } from "../base/logger";
import { notificationsEnabled } from "./notificationPreferences";

/** What became of one notification: shown, not wanted or not permitted, or failed. */
export type NotifyOutcome = "shown" | "skipped" | "failed";

/** The web view's notification facility, as far as notifying needs it. */
export interface WebNotifications {
  readonly permission: NotificationPermission;
  requestPermission(): Promise<NotificationPermission>;
  show(title: string, body: string): void;
}

export interface NotifierEnvironment {
  invoke: Invoke;
  /** Absent where the web view has no notifications. */
  web?: WebNotifications;
  hasFocus(): boolean;
  storage?: KeyValueStorage;
}

/** The page's own notification facility, when it has one. */
export function browserNotifications(): WebNotifications | undefined {
  if (typeof Notification === "undefined") return undefined;
  return {
    get permission() {
      return Notification.permission;
    },
    requestPermission: () => Notification.requestPermission(),
    show: (title, body) => {
      new Notification(title, { body });
    },
  };
}

/**
 * Desktop notifications through the shell's notification plug-in, falling back to the web view's
 * own notifications where the plug-in is not answered (serve mode).
 */
export class DesktopNotifier {
  constructor(private readonly env: NotifierEnvironment) {}

  /** Whether a new chat message would be shown now: notifications on, window without focus. */
  wantsMessageNotification(): boolean {
    return notificationsEnabled(this.env.storage) && !this.env.hasFocus();
  }

  /** A new chat message: shown only when notifications are on and the window has no focus. */
  async notifyMessage(title: string, text: string): Promise<NotifyOutcome> {
    if (!this.wantsMessageNotification()) return "skipped";
    return this.notify(title, text, "failed to send notification");
  }

  /**
   * A contact event: shown when notifications are on, focus or not. A failure is logged with
   * `failureLine`, and the notification is then shown by the web view if it may.
   */
  async notifyContactEvent(
    title: string,
    body: string,
    failureLine: string,
  ): Promise<NotifyOutcome> {
    if (!notificationsEnabled(this.env.storage)) return "skipped";
    return this.notify(title, body, failureLine);
  }

  /** Asks for permission once at start, in the same steps as a notification. */
  async requestPermissionAtStart(): Promise<void> {
    try {
      await this.permitted();
    } catch (error) {
      log.app.warn("failed to request notification permission", errorText(error));
      const web = this.env.web;
      if (web?.permission === "default") await web.requestPermission().catch(() => undefined);
    }
  }

  private async notify(title: string, body: string, failureLine: string): Promise<NotifyOutcome> {
    try {
      if (!(await this.permitted())) return "skipped";
      await this.env.invoke("plugin:notification|notify", { title, body });
      return "shown";
    } catch (error) {
      log.app.warn(failureLine, errorText(error));
      const web = this.env.web;
      if (!web) return "failed";
      if (web.permission === "default") {
        await web.requestPermission().catch(() => undefined);
        return "failed";
      }
      if (web.permission !== "granted") return "failed";
      try {
        web.show(title, body);
        return "shown";
      } catch {
        return "failed";
      }
    }
  }

  /**
   * The web view's decided permission when it has one; otherwise the plug-in's answer; when not
   * granted, the web view is asked.
   */
  private async permitted(): Promise<boolean> {
    const web = this.env.web;
    let granted: boolean;
    if (web && web.permission !== "default") granted = web.permission === "granted";
    else granted = await this.env.invoke<boolean>("plugin:notification|is_permission_granted");
    if (!granted && web) granted = (await web.requestPermission()) === "granted";
    return granted;
  }
}
