import { beforeEach, describe, expect, it, vi } from "vitest";
import { DesktopNotifier, type WebNotifications } from "../../src/messaging/desktopNotifier";
import { NotificationSound, type SoundElement } from "../../src/messaging/notificationSound";
import { PresenceTracker, type ActivityTarget } from "../../src/messaging/presenceTracker";
import { TypingTracker, type TimerHost } from "../../src/messaging/typingTracker";
import type { CommandArgs } from "../../src/native/bridgeMessages";
import { FakeStorage } from "../fakeStorage";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

/** Timers the test runs by hand, with a clock. */
function manualTimers() {
  let now = 0;
  const pending = new Map<number, { at: number; task: () => void }>();
  let next = 1;
  const host: TimerHost = {
    setTimeout: (task, ms) => {
      pending.set(next, { at: now + ms, task });
      return next++;
    },
    clearTimeout: (timer) => {
      pending.delete(timer as number);
    },
  };
  return {
    host,
    now: () => now,
    advance(ms: number) {
      now += ms;
      for (const [id, entry] of [...pending]) {
        if (entry.at > now) continue;
        pending.delete(id);
        entry.task();
      }
    },
  };
}

describe("typing", () => {
  it("expires a peer 3000 ms after its last true; false and a closed link end it at once", () => {
    const timers = manualTimers();
    const reports: string[][] = [];
    const tracker = new TypingTracker((ids) => reports.push([...ids]), timers.host);
    tracker.handle("p1", true);
    timers.advance(2000);
    tracker.handle("p1", true);
    timers.advance(2999);
    expect(tracker.typingPeerIds()).toEqual(new Set(["p1"]));
    timers.advance(1);
    expect(tracker.typingPeerIds().size).toBe(0);
    expect(reports.at(-1)).toEqual([]);

    tracker.handle("p2", true);
    tracker.handle("p2", false);
    expect(tracker.typingPeerIds().size).toBe(0);
    tracker.handle("p3", true);
    const before = reports.length;
    tracker.linkClosed("p3");
    tracker.linkClosed("p3");
    expect(reports.length).toBe(before + 1);
    timers.advance(5000);
    expect(reports.length).toBe(before + 1);
  });
});

describe("presence", () => {
  function tracker() {
    let now = 0;
    const sent: string[] = [];
    const listeners = new Map<string, () => void>();
    const target: ActivityTarget = {
      addEventListener: (type, listener) => listeners.set(type, listener),
      removeEventListener: (type) => listeners.delete(type),
    };
    const presence = new PresenceTracker({
      broadcast: (status) => sent.push(status),
      target,
      now: () => now,
      setInterval: () => 1,
      clearInterval: () => undefined,
    });
    return { presence, sent, listeners, advance: (ms: number) => (now += ms) };
  }

  it("goes away after 300 s without activity and comes back on a key press", () => {
    const { presence, sent, listeners, advance } = tracker();
    presence.start();
    presence.start();
    expect([...listeners.keys()].sort()).toEqual(
      ["focus", "keydown", "mousedown", "mousemove", "scroll", "touchstart"].sort(),
    );
    advance(299_999);
    presence.check();
    expect(presence.localStatus).toBe("online");
    advance(1);
    presence.check();
    expect(presence.localStatus).toBe("away");
    listeners.get("keydown")?.();
    expect(sent).toEqual(["away", "online"]);
    presence.stop();
    expect(listeners.size).toBe(0);
  });

  it("stores online and away, ignores other statuses, keeps at most 500 peers", () => {
    const { presence } = tracker();
    presence.receive("p0", "away", true);
    presence.receive("p0", undefined, undefined);
    expect(presence.statusOf("p0")).toBe("away");
    expect(presence.isBot("p0")).toBe(true);
    presence.receive("p1", "online", "yes");
    expect(presence.isBot("p1")).toBe(false);
    for (let i = 2; i <= 500; i += 1) presence.receive(`p${String(i)}`, "online", undefined);
    expect(presence.statusOf("p0")).toBeUndefined();
    expect(presence.statusOf("p500")).toBe("online");
    presence.linkClosed("p1");
    expect(presence.statusOf("p1")).toBeUndefined();
  });

  it("tells the views when only a peer's bot flag changes", () => {
    const { presence } = tracker();
    presence.receive("p0", "online", false);
    const heard = vi.fn();
    presence.changes.subscribe(heard);
    presence.receive("p0", "online", true);
    expect(heard).toHaveBeenCalledTimes(1);
    presence.receive("p0", "online", true);
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

describe("desktop notifications", () => {
  function notifier(options: {
    permission?: NotificationPermission;
    answer?: NotificationPermission;
    plugin?: Record<string, unknown>;
    focus?: boolean;
    storage?: FakeStorage;
  }) {
    const calls: string[] = [];
    const shown: string[] = [];
    const web: WebNotifications = {
      permission: options.permission ?? "default",
      requestPermission: () => {
        calls.push("web:request");
        return Promise.resolve(options.answer ?? "denied");
      },
      show: (title, body) => shown.push(`${title}|${body}`),
    };
    const instance = new DesktopNotifier({
      web,
      storage: options.storage ?? new FakeStorage(),
      hasFocus: () => options.focus ?? false,
      invoke: <T>(name: string, args?: CommandArgs): Promise<T> => {
        calls.push(`${name}${args ? ` ${JSON.stringify(args)}` : ""}`);
        if (options.plugin && name in options.plugin) {
          return Promise.resolve(options.plugin[name] as T);
        }
        return Promise.reject(new Error(`unknown command: ${name}`));
      },
    });
    return { instance, calls, shown };
  }

  it.each([
    {
      case: "desktop: plug-in permission granted",
      permission: "default" as const,
      plugin: {
        "plugin:notification|is_permission_granted": true,
        "plugin:notification|notify": null,
      },
      outcome: "shown",
      shown: [],
    },
    {
      case: "serve mode: web permission granted, plug-in missing",
      permission: "granted" as const,
      outcome: "shown",
      shown: ["bob|hi"],
    },
    {
      case: "web permission denied",
      permission: "denied" as const,
      outcome: "skipped",
      shown: [],
    },
  ])("$case", async ({ permission, plugin, outcome, shown }) => {
    const { instance, shown: seen } = notifier({ permission, ...(plugin ? { plugin } : {}) });
    expect(await instance.notifyMessage("bob", "hi")).toBe(outcome);
    expect(seen).toEqual(shown);
  });

  it("asks the web view when the plug-in does not grant, and stays quiet when refused", async () => {
    const { instance, calls } = notifier({
      plugin: { "plugin:notification|is_permission_granted": false },
      answer: "denied",
    });
    expect(await instance.notifyMessage("bob", "hi")).toBe("skipped");
    expect(calls).toEqual(["plugin:notification|is_permission_granted", "web:request"]);
  });

  it("skips chat notifications with focus or when switched off; contact events ignore focus", async () => {
    const focused = notifier({ permission: "granted", focus: true });
    expect(await focused.instance.notifyMessage("bob", "hi")).toBe("skipped");
    expect(await focused.instance.notifyContactEvent("Contact Request", "x", "failed")).toBe(
      "shown",
    );
    const off = notifier({
      permission: "granted",
      storage: new FakeStorage({ "hushlane:notifications": "false" }),
    });
    expect(await off.instance.notifyContactEvent("Contact Request", "x", "failed")).toBe("skipped");
  });
});

describe("notification sound", () => {
  function element() {
    const listeners = new Map<string, () => void>();
    const plays: number[] = [];
    const sound: SoundElement = {
      volume: 1,
      currentTime: 7,
      preload: "",
      addEventListener: (type, listener) => listeners.set(type, listener),
      play: () => {
        plays.push(sound.currentTime);
        return Promise.resolve();
      },
    };
    return { sound, listeners, plays };
  }

  it("plays from the start at half volume once playable, unsfocused and switched on", () => {
    const { sound, listeners, plays } = element();
    const storage = new FakeStorage();
    const player = new NotificationSound(() => sound, storage);
    player.load();
    expect(sound.volume).toBe(0.5);
    player.play(false);
    expect(plays).toEqual([]);
    listeners.get("canplaythrough")?.();
    player.play(true);
    player.play(false);
    storage.setItem("hushlane:sounds", "false");
    player.play(false);
    expect(plays).toEqual([0]);
  });

  it("logs a missing file and an environment without audio", () => {
    const info = vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { sound, listeners } = element();
    new NotificationSound(() => sound).load();
    listeners.get("error")?.();
    new NotificationSound(undefined).load();
    expect(info).toHaveBeenCalledWith("[dev]", "notification sound not available (file missing)");
    expect(info).toHaveBeenCalledWith("[dev]", "audio not supported in this environment");
  });
});
