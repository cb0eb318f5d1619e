// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { ChangeNotifier } from "../../src/base/observableStore";
import { watchNarrowScreen, type NarrowScreenHost } from "../../src/ui/common/narrowScreen";
import { readSidebarOpen, writeSidebarOpen } from "../../src/stores/sidebarPreference";
import { applyStoredTheme, readTheme, toggleTheme } from "../../src/stores/theme";
import { FakeStorage } from "../fakeStorage";

describe("theme preference", () => {
  beforeEach(() => {
    document.documentElement.className = "dark";
  });

  it.each([
    [undefined, "dark"],
    ["dark", "dark"],
    ["light", "light"],
    ["blue", "dark"],
    ["Light", "dark"],
  ])("stored %j reads as %s", (stored, theme) => {
    const storage = new FakeStorage(stored === undefined ? {} : { "hushlane:theme": stored });
    expect(readTheme(storage)).toBe(theme);
  });

  it("applies the stored theme to the root element's dark class", () => {
    applyStoredTheme(new FakeStorage({ "hushlane:theme": "light" }));
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    applyStoredTheme(new FakeStorage({ "hushlane:theme": "dark" }));
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it("toggles from an unknown value to light, stores it, and back to dark", () => {
    const storage = new FakeStorage({ "hushlane:theme": "blue" });
    expect(toggleTheme(storage)).toBe("light");
    expect(storage.items.get("hushlane:theme")).toBe("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(toggleTheme(storage)).toBe("dark");
    expect(storage.items.get("hushlane:theme")).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it("still applies a toggled theme when the storage refuses writes", () => {
    const storage = new FakeStorage();
    storage.failing = true;
    expect(toggleTheme(storage)).toBe("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});

describe("sidebar preference", () => {
  it.each([
    [undefined, true],
    ["true", true],
    ["false", false],
    ["0", true],
    ["FALSE", true],
  ])("stored %j reads as open = %s", (stored, open) => {
    const storage = new FakeStorage(stored === undefined ? {} : { "hushlane:sidebar": stored });
    expect(readSidebarOpen(storage)).toBe(open);
  });

  it("reads open when the storage throws, and ignores a failing write", () => {
    const storage = new FakeStorage({ "hushlane:sidebar": "false" });
    storage.failing = true;
    expect(readSidebarOpen(storage)).toBe(true);
    expect(() => {
      writeSidebarOpen(false, storage);
    }).not.toThrow();
  });

  it("round-trips both values", () => {
    const storage = new FakeStorage();
    writeSidebarOpen(false, storage);
    expect(storage.items.get("hushlane:sidebar")).toBe("false");
    expect(readSidebarOpen(storage)).toBe(false);
    writeSidebarOpen(true, storage);
    expect(storage.items.get("hushlane:sidebar")).toBe("true");
  });
});

describe("narrow-screen detector", () => {
  function host(innerWidth: number) {
    const listeners = new Set<(event: MediaQueryListEvent) => void>();
    const queries: string[] = [];
    const fake: NarrowScreenHost = {
      innerWidth,
      matchMedia: (query) => {
        queries.push(query);
        return {
          addEventListener: (_: string, listener: (event: MediaQueryListEvent) => void) =>
            listeners.add(listener),
          removeEventListener: (_: string, listener: (event: MediaQueryListEvent) => void) =>
            listeners.delete(listener),
        } as Pick<MediaQueryList, "addEventListener" | "removeEventListener">;
      },
    };
    const change = (matches: boolean) => {
      for (const listener of listeners) listener({ matches } as MediaQueryListEvent);
    };
    return { fake, change, queries, listeners };
  }

  it.each([
    [639, true],
    [640, false],
    [1000, false],
  ])("a window %i pixels wide starts narrow = %s", (width, narrow) => {
    const seen: boolean[] = [];
    watchNarrowScreen(host(width).fake, (value) => seen.push(value));
    expect(seen).toEqual([narrow]);
  });

  it("follows the max-width 639px query until stopped", () => {
    const window = host(1000);
    const seen: boolean[] = [];
    const stop = watchNarrowScreen(window.fake, (value) => seen.push(value));
    expect(window.queries).toEqual(["(max-width: 639px)"]);
    window.change(true);
    window.change(false);
    stop();
    window.change(true);
    expect(seen).toEqual([false, true, false]);
    expect(window.listeners.size).toBe(0);
  });
});

describe("change notifier", () => {
  it("bumps the version on notify and stops calling a listener after unsubscribe", () => {
    const notifier = new ChangeNotifier();
    const calls: number[] = [];
    const unsubscribe = notifier.subscribe(() => calls.push(notifier.version()));
    notifier.notify();
    unsubscribe();
    notifier.notify();
    expect(calls).toEqual([1]);
    expect(notifier.version()).toBe(2);
  });
});
