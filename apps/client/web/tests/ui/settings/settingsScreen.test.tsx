// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NativeError, type Invoke } from "../../../src/native/bridgeMessages";
import { createMessagingSession } from "../../../src/messaging/messagingSession";
import { ServerList } from "../../../src/relay/ServerList";
import { crashReports } from "../../../src/stores/crashReports";
import { pageReload } from "../../../src/ui/settings/pageReload";
import { SettingsScreen } from "../../../src/ui/settings/SettingsScreen";
import type { UpdatePlugin } from "../../../src/messaging/updatePlugin";
import { UpdatesSection } from "../../../src/ui/settings/UpdatesSection";
import { UpdateNotice } from "../../../src/ui/settings/UpdateNotice";
import { UpdateChecker } from "../../../src/messaging/updateChecker";
import { IDENTITY, Mounted, present } from "../main/mainScreenFixture";

const DEFAULT_NODE = "wss://relay.example";
const LEARNED_NODE = "wss://elsewhere.example";

/** Native commands answered from `answers` (an Error rejects); every call is recorded. */
function nativeCore(answers: Record<string, unknown> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = (<T,>(name: string, args?: Record<string, unknown>) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (answer instanceof Error) return Promise.reject(answer);
    return Promise.resolve((answer ?? null) as T);
  }) as Invoke;
  return { invoke, calls, answers };
}

function mountSettings(answers: Record<string, unknown> = {}) {
  const core = nativeCore(answers);
  const running = createMessagingSession(core.invoke, { messaging: { web: undefined } });
  running.session.identityRef.current = IDENTITY;
  running.session.state.update({ identity: IDENTITY });
  running.session.serverList = new ServerList(DEFAULT_NODE);
  const mounted = new Mounted(
    running,
    <SettingsScreen sidebarOpen onOpenSidebar={() => undefined} onClose={() => undefined} />,
  );
  const section = (title: string) =>
    present(
      [...mounted.container.querySelectorAll("section.settings-section")].find(
        (found) => found.querySelector("h3")?.textContent === title,
      ),
      `section ${title}`,
    );
  const field = (name: string) =>
    present(mounted.container.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`));
  return { ...core, running, mounted, section, field };
}

function typeInto(field: HTMLInputElement, text: string) {
  // React watches the element's own value; the prototype's setter changes it underneath.
  const value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
  act(() => {
    value?.set?.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

/** Lets pending command answers arrive and the views redraw. */
async function settle(ms = 0) {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
}

const focusedText = () => document.activeElement?.textContent ?? "";

describe("settings screen", () => {
  let mounted: Mounted | undefined;
  beforeEach(() => {
    localStorage.clear();
    // The page's crash store asks the page's own bridge, which these tests do not have.
    vi.spyOn(crashReports, "loadReports").mockResolvedValue();
    vi.spyOn(crashReports, "loadReportingEnabled").mockResolvedValue();
  });
  afterEach(() => {
    mounted?.unmount();
    mounted = undefined;
  });

  it("shows its sections in order, opening on the display name", () => {
    const screen = mountSettings();
    mounted = screen.mounted;
    const titles = [...screen.mounted.container.querySelectorAll("h3")].map((h) => h.textContent);
    expect(titles).toEqual([
      "Display Name",
      "Identity",
      "Rotate Identity",
      "Discovery Nodes",
      "Notifications",
      "Theme",
      "Audio Devices",
      "Crash Reporting",
      "Updates",
      "Clear Messages",
      "Danger Zone",
    ]);
    expect(document.activeElement).toBe(screen.field("Display name"));
    expect(screen.field("Display name").value).toBe("me");
  });

  it("refuses a bad name, saves a trimmed one into the session and shows a failure", async () => {
    const screen = mountSettings();
    mounted = screen.mounted;
    const name = screen.field("Display name");
    const save = () => {
      screen.mounted.click(screen.mounted.button("Save"));
    };
    const shown = () => screen.section("Display Name").textContent;
    const savedLine = () => screen.section("Display Name").querySelector('[role="status"]');

    typeInto(name, "x".repeat(51));
    save();
    expect(shown()).toContain("Name must be 50 characters or fewer");
    typeInto(name, "   ");
    save();
    expect(shown()).toContain("Name cannot be empty");
    expect(screen.calls).toEqual([]);

    typeInto(name, "  Alice B  ");
    save();
    await settle();
    expect(screen.calls).toEqual([["update_display_name", { displayName: "Alice B" }]]);
    expect(savedLine()?.textContent).toBe("Saved");
    expect(shown()).not.toContain("Name cannot be empty");
    expect(screen.running.session.state.snapshot().identity?.display_name).toBe("Alice B");
    expect(screen.running.session.identityRef.current?.display_name).toBe("Alice B");

    screen.answers.update_display_name = new NativeError("disk full", "update_display_name");
    typeInto(name, "Alice C");
    save();
    await settle();
    expect(shown()).toContain("disk full");
    expect(savedLine()).toBeNull();
    expect(screen.running.session.identityRef.current?.display_name).toBe("Alice B");
  });

  it("rotates after the form's checks, tells the peers and reloads; a failure is shown", async () => {
    const rotation = { old_public_key: "a1", new_public_key: "b2", signature: "c3" };
    const screen = mountSettings({
      rotate_identity: new NativeError("Invalid current password", "rotate_identity"),
    });
    mounted = screen.mounted;
    const broadcast = vi
      .spyOn(screen.running.messaging, "broadcastKeyRotation")
      .mockImplementation(() => undefined);
    const reload = vi.spyOn(pageReload, "reload").mockImplementation(() => undefined);
    const section = () => screen.section("Rotate Identity");

    screen.mounted.click(screen.mounted.button("Rotate keypair"));
    expect(document.activeElement).toBe(screen.field("Current password"));
    screen.mounted.click(screen.mounted.button("Confirm rotation"));
    expect(section().textContent).toContain("Current password is required");

    typeInto(screen.field("Current password"), "old password");
    typeInto(screen.field("New username"), "  alice2  ");
    typeInto(screen.field("New password"), "new password");
    typeInto(screen.field("Confirm new password"), "new passw0rd");
    screen.mounted.click(screen.mounted.button("Confirm rotation"));
    expect(section().textContent).toContain("Passwords do not match");
    expect(screen.calls).toEqual([]);

    typeInto(screen.field("Confirm new password"), "new password");
    screen.mounted.click(screen.mounted.button("Confirm rotation"));
    await settle();
    expect(section().textContent).toContain("Invalid current password");
    expect(screen.mounted.button("Confirm rotation")).toBeTruthy();
    expect(broadcast).not.toHaveBeenCalled();

    screen.answers.rotate_identity = rotation;
    screen.mounted.click(screen.mounted.button("Confirm rotation"));
    await settle();
    expect(screen.calls.at(-1)).toEqual([
      "rotate_identity",
      { currentPassword: "old password", newUsername: "alice2", newPassword: "new password" },
    ]);
    expect(broadcast).toHaveBeenCalledWith("a1", "b2", "c3");
    expect(section().textContent).toContain("Rotating...");
    expect(reload).not.toHaveBeenCalled();
    await settle(250);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("cancelling the rotation form forgets it and returns the focus", () => {
    const screen = mountSettings();
    mounted = screen.mounted;
    screen.mounted.click(screen.mounted.button("Rotate keypair"));
    typeInto(screen.field("Current password"), "typed");
    screen.mounted.click(screen.mounted.button("Cancel", screen.section("Rotate Identity")));
    expect(focusedText()).toBe("Rotate keypair");
    screen.mounted.click(screen.mounted.button("Rotate keypair"));
    expect(screen.field("Current password").value).toBe("");
  });

  it("confirms before deleting, holds and returns the focus, and shows a failure", async () => {
    const screen = mountSettings({
      db_clear_messages: new NativeError("database is locked", "db_clear_messages"),
    });
    mounted = screen.mounted;
    const section = () => screen.section("Clear Messages");

    screen.mounted.click(screen.mounted.button("Delete all messages"));
    expect(section().textContent).toContain("Permanently delete all chat history.");
    expect(focusedText()).toBe("Cancel");
    screen.mounted.click(screen.mounted.button("Cancel", section()));
    expect(focusedText()).toBe("Delete all messages");
    expect(screen.calls).toEqual([]);

    screen.mounted.click(screen.mounted.button("Delete all messages"));
    screen.mounted.click(screen.mounted.button("Confirm", section()));
    await settle();
    expect(section().querySelector('[role="alert"]')?.textContent).toBe("database is locked");
    expect(screen.mounted.button("Confirm", section())).toBeTruthy();

    delete screen.answers.db_clear_messages;
    screen.mounted.click(screen.mounted.button("Confirm", section()));
    await settle();
    expect(screen.calls.map(([name]) => name)).toContain("db_clear_deleted_messages");
    expect(section().querySelector('[role="alert"]')).toBeNull();
    expect(focusedText()).toBe("Delete all messages");
  });

  it("forgets the known keys, and resets the identity then reloads", async () => {
    const screen = mountSettings();
    mounted = screen.mounted;
    const reload = vi.spyOn(pageReload, "reload").mockImplementation(() => undefined);
    const danger = () => screen.section("Danger Zone");
    screen.mounted.click(screen.mounted.button("Delete all known keys"));
    screen.mounted.click(screen.mounted.button("Confirm", danger()));
    await settle();
    expect(screen.calls).toEqual([["db_clear_known_keys", undefined]]);
    expect(focusedText()).toBe("Delete all known keys");

    screen.mounted.click(screen.mounted.button("Reset identity"));
    expect(danger().textContent).toContain("Delete your identity and return to setup.");
    screen.mounted.click(screen.mounted.button("Confirm reset"));
    await settle();
    expect(screen.calls.at(-1)).toEqual(["reset_identity", undefined]);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("offers each node button only when it can change something", () => {
    localStorage.setItem("hushlane:known-servers", JSON.stringify([LEARNED_NODE]));
    localStorage.setItem("hushlane:preferred-server", LEARNED_NODE);
    const screen = mountSettings();
    mounted = screen.mounted;
    const nodes = () => screen.section("Discovery Nodes");
    const buttons = () => [...nodes().querySelectorAll("button")].map((b) => b.textContent);
    expect(nodes().textContent).toContain(`${LEARNED_NODE} (preferred)`);
    expect(buttons()).toEqual(["Reset to primary", "Clear preference"]);

    screen.mounted.click(screen.mounted.button("Reset to primary"));
    expect(localStorage.getItem("hushlane:known-servers")).toBeNull();
    expect([...nodes().querySelectorAll("li")].map((li) => li.textContent)).toEqual([DEFAULT_NODE]);
    expect(buttons()).toEqual(["Clear preference"]);

    screen.mounted.click(screen.mounted.button("Clear preference"));
    expect(localStorage.getItem("hushlane:preferred-server")).toBeNull();
    expect(buttons()).toEqual([]);
  });

  it("stores each notification switch and the theme", () => {
    const screen = mountSettings();
    mounted = screen.mounted;
    const box = (label: string) =>
      present(
        [...screen.mounted.container.querySelectorAll("label")].find(
          (found) => found.textContent === label,
        ),
      ).querySelector("input") as HTMLInputElement;
    expect(box("Desktop notifications").checked).toBe(true);
    screen.mounted.click(box("Desktop notifications"));
    screen.mounted.click(box("Notification sounds"));
    expect(localStorage.getItem("hushlane:notifications")).toBe("false");
    expect(localStorage.getItem("hushlane:sounds")).toBe("false");
    screen.mounted.click(box("Notification sounds"));
    expect(localStorage.getItem("hushlane:sounds")).toBe("true");

    // The same button names the other theme, so a keyboard user stays on it.
    const toggle = screen.mounted.button("Switch to light");
    screen.mounted.click(toggle);
    expect(localStorage.getItem("hushlane:theme")).toBe("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(toggle.textContent).toBe("Switch to dark");
  });

  it("lists the audio devices once loaded and stores a choice, system default as none", async () => {
    localStorage.setItem("hushlane:audioOutputDeviceId", "spk-2");
    const screen = mountSettings();
    mounted = screen.mounted;
    const device = (kind: MediaDeviceKind, deviceId: string, label: string) =>
      ({ kind, deviceId, label, groupId: "", toJSON: () => ({}) }) as MediaDeviceInfo;
    vi.spyOn(screen.running.messaging.calls.devices, "list").mockResolvedValue({
      inputs: [device("audioinput", "mic-1a2b3c4d5e", "")],
      outputs: [
        device("audiooutput", "spk-1", "Desk speakers"),
        device("audiooutput", "spk-2", ""),
      ],
    });
    screen.mounted.click(screen.mounted.button("Load audio devices"));
    await settle();
    const list = (name: string) => {
      const label = present(
        [...screen.section("Audio Devices").querySelectorAll("label")].find(
          (found) => found.textContent === name,
        ),
      );
      return present(document.getElementById(label.htmlFor) as HTMLSelectElement | null);
    };
    const options = (select: HTMLSelectElement) => [...select.options].map((o) => o.text);
    expect(options(list("Microphone"))).toEqual(["System default", "Microphone (mic-1a2b)"]);
    expect(options(list("Speaker"))).toEqual([
      "System default",
      "Desk speakers",
      "Speaker (spk-2)",
    ]);
    expect(list("Speaker").value).toBe("spk-2");
    expect(list("Microphone").value).toBe("");

    const choose = (select: HTMLSelectElement, value: string) => {
      act(() => {
        select.value = value;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
    };
    choose(list("Microphone"), "mic-1a2b3c4d5e");
    choose(list("Speaker"), "");
    expect(localStorage.getItem("hushlane:audioInputDeviceId")).toBe("mic-1a2b3c4d5e");
    expect(localStorage.getItem("hushlane:audioOutputDeviceId")).toBeNull();
    expect(screen.running.messaging.calls.devices.preferredInput()).toBe("mic-1a2b3c4d5e");
  });
});

describe("updates section", () => {
  let mounted: Mounted | undefined;
  afterEach(() => {
    mounted?.unmount();
  });

  it("walks check, error, retry, available and install on one focused button", async () => {
    const answers: (Error | { version: string } | null)[] = [
      new Error("updater not available"),
      { version: "1.3.0" },
      null,
    ];
    const downloadAndInstall = vi.fn(() => Promise.resolve());
    const plugin: UpdatePlugin = {
      check: vi.fn(() => {
        const next = answers.shift() ?? null;
        return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
      }),
      downloadAndInstall,
      restart: vi.fn(() => Promise.resolve()),
    };
    const running = createMessagingSession(nativeCore().invoke, { messaging: { web: undefined } });
    mounted = new Mounted(running, <UpdatesSection plugin={plugin} />);
    const view = mounted;
    const button = view.button("Check for updates");
    const status = () => view.container.querySelector('[role="status"]')?.textContent;
    button.focus();

    view.click(button);
    expect(button.textContent).toBe("Checking...");
    await settle();
    expect(status()).toBe("updater not available");
    expect(button.textContent).toBe("Retry");
    view.click(button);
    await settle();
    expect(status()).toBe("Update available: 1.3.0");
    expect(button.textContent).toBe("Download and install");
    // The release went away before the download: nothing to install.
    view.click(button);
    await settle();
    expect(status()).toBe("You're on the latest version");
    expect(button.textContent).toBe("Check again");
    expect(downloadAndInstall).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(button);
  });
});

describe("update notice", () => {
  it("shows a found version, hides it when dismissed until another one comes, installs", async () => {
    const offered = ["1.2.0", "1.2.0", "1.3.0"];
    // The install runs until the restart would end the page.
    const downloadAndInstall = vi.fn(() => new Promise<void>(() => undefined));
    const plugin: UpdatePlugin = {
      check: vi.fn(() => Promise.resolve({ version: offered.shift() ?? "1.3.0" })),
      downloadAndInstall,
      restart: vi.fn(() => Promise.resolve()),
    };
    const checker = new UpdateChecker({ plugin, log: { ...console, info: () => undefined } });
    const running = createMessagingSession(nativeCore().invoke, { messaging: { web: undefined } });
    const view = new Mounted(running, <UpdateNotice checker={checker} />);
    const shown = () => view.container.textContent;
    try {
      expect(shown()).toBe("");
      await act(() => checker.check());
      expect(shown()).toBe("v1.2.0 available" + "Update" + "×");
      view.click(view.button("Dismiss update notification"));
      expect(shown()).toBe("");
      await act(() => checker.check());
      expect(shown()).toBe("");
      await act(() => checker.check());
      expect(shown()).toBe("v1.3.0 available" + "Update" + "×");
      view.click(view.button("Update"));
      expect(shown()).toBe("Installing...");
      expect(downloadAndInstall).toHaveBeenCalledWith({ version: "1.3.0" });
    } finally {
      view.unmount();
    }
  });
});
