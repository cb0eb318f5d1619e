import { log as pageLog, type Logger } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";
import {
  installAndRestart,
  updatePlugin,
  type AvailableUpdate,
  type UpdatePlugin,
} from "./updatePlugin";

/** How often the running checker asks for an update. */
export const UPDATE_CHECK_INTERVAL_MS = 300_000;

/** What the update notice shows: the offered version, whether it was dismissed, installing. */
export interface UpdateNoticeState {
  version: string | null;
  dismissed: boolean;
  installing: boolean;
}

export interface UpdateCheckerOptions {
  plugin: UpdatePlugin;
  log: Logger;
}

/**
 * The background update check behind the update notice: once started it asks the update plug-in
 * at once and every 300000 ms until stopped. A failed check is only logged. A dismissed notice
 * stays hidden until a check offers a different version.
 */
export class UpdateChecker {
  private notice: UpdateNoticeState = { version: null, dismissed: false, installing: false };
  private lastUpdate: AvailableUpdate | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly changes = new ChangeNotifier();

  constructor(private readonly options: UpdateCheckerOptions) {}

  /** Starts checking; a second start does nothing until stopped. */
  start(): void {
    if (this.timer !== null) return;
    this.timer = setInterval(() => {
      void this.check();
    }, UPDATE_CHECK_INTERVAL_MS);
    void this.check();
  }

  stop(): void {
    if (this.timer === null) return;
    clearInterval(this.timer);
    this.timer = null;
  }

  /** Installs the offered update and restarts; a failure is logged and ends "installing". */
  async install(): Promise<void> {
    const update = this.lastUpdate;
    if (!update) return;
    this.set({ installing: true });
    try {
      await installAndRestart(this.options.plugin, update);
    } catch (error) {
      this.options.log.error("update install failed:", error);
      this.set({ installing: false });
    }
  }

  dismiss(): void {
    this.set({ dismissed: true });
  }

  state(): UpdateNoticeState {
    return this.notice;
  }

  readonly subscribe = (listener: () => void): (() => void) => this.changes.subscribe(listener);

  /** One check: an offered update becomes the notice's version; nothing else changes. */
  async check(): Promise<void> {
    let update: AvailableUpdate | null;
    try {
      update = await this.options.plugin.check();
    } catch (error) {
      this.options.log.warn("update check failed", error);
      return;
    }
    if (!update) return;
    this.lastUpdate = update;
    const dismissed = update.version === this.notice.version ? this.notice.dismissed : false;
    this.options.log.info("update available:", update.version);
    this.set({ version: update.version, dismissed });
  }

  private set(change: Partial<UpdateNoticeState>): void {
    this.notice = { ...this.notice, ...change };
    this.changes.notify();
  }
}

/** The page's one update checker, started by the main screen. */
export const updateChecker = new UpdateChecker({ plugin: updatePlugin(), log: pageLog.app });
