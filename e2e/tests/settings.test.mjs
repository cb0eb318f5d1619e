// The settings screen of the shipped page, used by clicking and typing through a real relay node:
// a new display name reaches the peer, a message arriving while the window has no focus shows a
// notification and plays the sound until both switches are off, the theme and notification
// switches survive a reload, the node buttons, deleting all messages and all pinned keys, rotating the identity, and resetting
// it back to setup. Screenshots of the screen in both themes go to the build folder. With
// Chromium's fake devices, the chosen microphone and speaker and the crash switch survive a
// restart of core and page and the next call uses those devices; crashes of page and core are
// listed afterwards, and no request of the page goes anywhere but its serve origin and relay node.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { openConversations } from "../lib/files.mjs";
import {
  bridgeCalls,
  messageRow,
  restartPerson,
  startPerson,
  withTooltip,
} from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";
import { shownIdentity } from "../lib/screens.mjs";

after(cleanupAll);

const LEARNED_NODE = "wss://elsewhere.example";

/** Opens the settings screen from the sidebar and answers the section named `title`. */
async function openSettings(page) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("heading", { name: "settings", exact: true }).waitFor();
}

const section = (page, title) =>
  page.locator("section.settings-section").filter({
    has: page.getByRole("heading", { name: title, exact: true }),
  });

/** Reloads the page (the core keeps the identity loaded) and waits for the main screen. */
async function reload(page) {
  await page.reload();
  return shownIdentity(page);
}

/**
 * Runs in every document of alice's page: `window.__unfocused` makes the window report no focus,
 * and `window.__alerts` keeps each desktop notification the page shows and each time it starts
 * the new-message sound.
 */
function alertSpy() {
  window.__alerts = { notifications: [], sounds: 0 };
  window.__unfocused = false;
  const hasFocus = Document.prototype.hasFocus;
  Document.prototype.hasFocus = function () {
    return window.__unfocused ? false : hasFocus.call(this);
  };
  const Native = window.Notification;
  window.Notification = class extends Native {
    constructor(title, options) {
      super(title, options);
      window.__alerts.notifications.push(`${title}: ${options?.body ?? ""}`);
    }
  };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (this.src.includes("/sounds/notification")) window.__alerts.sounds += 1;
    return play.call(this);
  };
}

/** Bob writes `text` to alice (shown to him as `aliceName`) and waits until it is delivered. */
async function bobWrites(bob, aliceName, text) {
  await bob.page.getByText(aliceName, { exact: true }).first().click();
  const box = bob.page.getByLabel(`Message ${aliceName}`, { exact: true });
  await box.fill(text);
  await box.press("Enter");
  await withTooltip(messageRow(bob.page, text), "Delivered to peer").waitFor();
}

test(
  "every setting changes what the page does, and what is stored survives a reload",
  { timeout: 180_000 },
  async () => {
    const relay = await startRelay();
    const alice = await startPerson("alice", relay.url, {
      initScript: alertSpy,
      browser: { permissions: ["notifications"] },
    });
    const bob = await startPerson("bob", relay.url);
    const { page } = alice;
    const sidebarEntry = (person, name) => person.page.getByText(name, { exact: true }).first();
    await sidebarEntry(alice, "bob").waitFor();
    await sidebarEntry(bob, "alice").waitFor();

    // Display name: refused when empty, then saved. The relay node keeps the name an identity
    // joined with, so bob sees the new one once alice has left and come back.
    await openSettings(page);
    const name = page.getByLabel("Display name", { exact: true });
    assert.equal(await name.inputValue(), "alice");
    await name.fill("   ");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await section(page, "Display Name").getByText("Name cannot be empty").waitFor();
    await name.fill("Alice Liddell");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await section(page, "Display Name").getByText("Saved", { exact: true }).waitFor();
    assert.equal((await shownIdentity(page)).displayName, "Alice Liddell");
    await page.goto("about:blank");
    await sidebarEntry(bob, "alice").waitFor({ state: "detached" });
    await page.goto(alice.serve.url);
    await shownIdentity(page);
    await sidebarEntry(bob, "Alice Liddell").waitFor();

    // A message to bob, delivered (so both sides also pinned each other's key).
    await sidebarEntry(alice, "bob").click();
    const toBob = page.getByLabel("Message bob", { exact: true });
    await toBob.fill("before the settings");
    await toBob.press("Enter");
    await withTooltip(messageRow(page, "before the settings"), "Delivered to peer").waitFor();

    await openSettings(page);
    // With both notification switches on (the default), a message arriving while alice's window
    // has no focus (settings open) shows a desktop notification with its text and plays the sound.
    await page.evaluate(() => {
      window.__unfocused = true;
    });
    await bobWrites(bob, "Alice Liddell", "while you were away");
    await waitUntil(
      () => page.evaluate(() => window.__alerts),
      (alerts) => alerts.notifications.includes("bob: while you were away") && alerts.sounds === 1,
      { what: "a notification and a sound for the message" },
    );

    // Theme, both notification switches, and a learned, preferred node the buttons forget.
    await page.getByRole("button", { name: "Switch to light", exact: true }).click();
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains("dark")),
      false,
    );
    await screenshot(page, "settings-light");
    await page.getByRole("checkbox", { name: "Desktop notifications" }).uncheck();
    await page.getByRole("checkbox", { name: "Notification sounds" }).uncheck();
    await page.evaluate((url) => {
      localStorage.setItem("hushlane:known-servers", JSON.stringify([url]));
      localStorage.setItem("hushlane:preferred-server", url);
    }, LEARNED_NODE);

    await reload(page);
    await openSettings(page);
    assert.equal(
      await page.getByLabel("Display name", { exact: true }).inputValue(),
      "Alice Liddell",
    );
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains("dark")),
      false,
    );
    await page.getByRole("button", { name: "Switch to dark", exact: true }).waitFor();
    assert.equal(
      await page.getByRole("checkbox", { name: "Desktop notifications" }).isChecked(),
      false,
    );
    assert.equal(
      await page.getByRole("checkbox", { name: "Notification sounds" }).isChecked(),
      false,
    );
    const nodes = section(page, "Discovery Nodes");
    await nodes.getByText(`${LEARNED_NODE} (preferred)`).waitFor();
    await nodes.getByRole("button", { name: "Reset to primary" }).click();
    await nodes.getByText(LEARNED_NODE).waitFor({ state: "detached" });
    await nodes.getByRole("button", { name: "Clear preference" }).click();
    assert.equal(await nodes.getByRole("button").count(), 0, "nothing left to reset or clear");
    assert.deepEqual(
      await page.evaluate(() => [
        localStorage.getItem("hushlane:known-servers"),
        localStorage.getItem("hushlane:preferred-server"),
      ]),
      [null, null],
    );
    await page.getByRole("button", { name: "Switch to dark", exact: true }).click();
    await screenshot(page, "settings-dark");

    // Switched off, the same unfocused arrival shows nothing and plays nothing (after a reload,
    // now that alice is back on her relay node).
    await reload(page);
    await openSettings(page);
    await page.evaluate(() => {
      window.__unfocused = true;
    });
    await bobWrites(bob, "Alice Liddell", "nobody told you");
    await page.waitForTimeout(1000);
    assert.deepEqual(await page.evaluate(() => window.__alerts), { notifications: [], sounds: 0 });

    // Deleting all messages empties the store and the database, also after a reload; with bob
    // gone, his only trace was the conversation, so his entry leaves the sidebar. Bob leaves
    // first: the history exchange with a peer that still holds the messages brings them back.
    const storedMessages = async () =>
      (await bridgeCalls(page, [{ cmd: "db_get_all_messages" }]))[0].length;
    await bob.page.goto("about:blank");
    await sidebarEntry(alice, "bob").waitFor();
    assert.equal(await storedMessages(), 3);
    const clearMessages = section(page, "Clear Messages");
    await clearMessages.getByRole("button", { name: "Delete all messages" }).click();
    await clearMessages.getByText("Permanently delete all chat history.").waitFor();
    await clearMessages.getByRole("button", { name: "Confirm", exact: true }).click();
    await clearMessages.getByRole("button", { name: "Delete all messages" }).waitFor();
    await sidebarEntry(alice, "bob").waitFor({ state: "detached" });
    assert.equal(await storedMessages(), 0);
    await reload(page);
    assert.equal(await storedMessages(), 0);

    // Deleting all known keys empties the pinned keys.
    assert.ok((await bridgeCalls(page, [{ cmd: "db_get_all_known_keys" }]))[0].length > 0);
    await openSettings(page);
    const danger = section(page, "Danger Zone");
    await danger.getByRole("button", { name: "Delete all known keys" }).click();
    await danger.getByRole("button", { name: "Confirm", exact: true }).click();
    await danger.getByRole("button", { name: "Delete all known keys" }).waitFor();
    assert.deepEqual((await bridgeCalls(page, [{ cmd: "db_get_all_known_keys" }]))[0], []);

    // Rotation: the form's check first, then the page reloads under a new peer ID.
    await page.getByRole("button", { name: "Rotate keypair", exact: true }).click();
    await page.getByLabel("Current password", { exact: true }).fill("alice main screen password");
    await page.getByLabel("New username", { exact: true }).fill("alice2");
    await page.getByLabel("New password", { exact: true }).fill("alice rotated password");
    await page.getByLabel("Confirm new password", { exact: true }).fill("alice rotated passw0rd");
    await page.getByRole("button", { name: "Confirm rotation", exact: true }).click();
    await section(page, "Rotate Identity").getByText("Passwords do not match").waitFor();
    await page.getByLabel("Confirm new password", { exact: true }).fill("alice rotated password");
    await page.getByRole("button", { name: "Confirm rotation", exact: true }).click();
    await page.waitForEvent("load");
    const rotated = await shownIdentity(page);
    assert.notEqual(rotated.peerId, alice.peerId);
    await openSettings(page);
    await section(page, "Identity").getByText(rotated.peerId).waitFor();

    // Reset: back to setup.
    await danger.getByRole("button", { name: "Reset identity" }).click();
    await danger.getByText("Delete your identity and return to setup.", { exact: false }).waitFor();
    await danger.getByRole("button", { name: "Confirm reset", exact: true }).click();
    await page.getByRole("button", { name: "Enter", exact: true }).waitFor();
  },
);

/**
 * Loads the Audio Devices section's lists (the settings screen is open) and answers the one
 * labelled `kind` ("Microphone" or "Speaker") once it holds the devices.
 */
async function loadedDeviceList(page, kind) {
  const devices = section(page, "Audio Devices");
  const load = devices.getByRole("button", { name: "Load audio devices", exact: true });
  if ((await load.count()) > 0) await load.click();
  const list = devices.getByLabel(kind, { exact: true });
  await list.locator("option").nth(1).waitFor({ state: "attached" });
  return list;
}

/** The devices a list offers, after its first entry, which must be "System default". */
async function deviceOptions(list) {
  const options = await list
    .locator("option")
    .evaluateAll((all) => all.map((option) => ({ id: option.value, name: option.textContent })));
  assert.deepEqual(options[0], { id: "", name: "System default" });
  return options.slice(1);
}

/**
 * Keeps the address of every request and WebSocket any page of the browser opens from now on
 * (documents, scripts, fetches, beacons, sockets), in the order they start.
 */
function recordRequests(browser) {
  const urls = [];
  const watch = (page) => page.on("websocket", (socket) => urls.push(socket.url()));
  browser.pages().forEach(watch);
  browser.on("page", watch);
  browser.on("request", (request) => urls.push(request.url()));
  return urls;
}

test(
  "the chosen audio devices and the crash switch survive a restart, the next call uses those devices, and crashes send nothing anywhere",
  { timeout: 240_000 },
  async () => {
    const relay = await startRelay();
    // Chromium's fake devices: three microphones ("Fake Default Audio Input", "Fake Audio
    // Input 1" and "2") and three speakers; the capture prompts are answered for the page.
    const media = {
      args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
      permissions: ["microphone", "camera"],
    };
    let alice = await startPerson("alice", relay.url, { channelTap: true, browser: media });
    const bob = await startPerson("bob", relay.url, { browser: media });
    const requests = recordRequests(alice.browser);

    // The microphone a capture without a preference gets, to tell the chosen one apart.
    const defaultMicrophone = await alice.page.evaluate(async () => {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const [track] = stream.getAudioTracks();
      track.stop();
      return track.label;
    });

    // Both lists start with "System default" and name the devices; a microphone other than the
    // one a capture gets by default and a speaker other than the default are chosen, and the
    // crash switch is turned on.
    await openSettings(alice.page);
    const microphone = await loadedDeviceList(alice.page, "Microphone");
    const speaker = await loadedDeviceList(alice.page, "Speaker");
    const microphones = await deviceOptions(microphone);
    assert.ok(
      microphones.some(({ name }) => name === defaultMicrophone),
      `${defaultMicrophone} is listed`,
    );
    const chosenMicrophone = microphones.find(
      ({ id, name }) => id !== "default" && name !== defaultMicrophone,
    );
    const chosenSpeaker = (await deviceOptions(speaker)).find(({ id }) => id !== "default");
    assert.ok(chosenMicrophone && chosenSpeaker, "a second microphone and speaker are listed");
    await microphone.selectOption(chosenMicrophone.id);
    await speaker.selectOption(chosenSpeaker.id);

    const crash = section(alice.page, "Crash Reporting");
    const crashSwitch = crash.getByRole("checkbox", { name: "Send anonymous crash reports" });
    assert.equal(await crashSwitch.isChecked(), false);
    await crashSwitch.check();
    // The switch is stored without waiting; the restart must not overtake the write.
    await waitUntil(
      async () => (await bridgeCalls(alice.page, [{ cmd: "db_get_crash_reporting_enabled" }]))[0],
      (enabled) => enabled === true,
      { what: "the crash switch stored" },
    );

    alice = await restartPerson(alice, relay.url);
    await openSettings(alice.page);
    for (const [kind, chosen] of [
      ["Microphone", chosenMicrophone],
      ["Speaker", chosenSpeaker],
    ]) {
      const list = await loadedDeviceList(alice.page, kind);
      assert.deepEqual(
        await list.evaluate((select) => ({
          id: select.value,
          name: select.selectedOptions[0].textContent,
        })),
        chosen,
        `the ${kind} chosen before the restart`,
      );
    }
    await section(alice.page, "Crash Reporting")
      .getByRole("checkbox", { name: "Send anonymous crash reports", checked: true })
      .waitFor();

    // A call to bob: the track alice's peer connection sends is the chosen microphone, and bob's
    // voice plays on the chosen speaker.
    await openConversations([alice, bob]);
    await alice.page.getByRole("button", { name: "Audio call", exact: true }).click();
    await bob.page.getByRole("button", { name: "Accept", exact: true }).click();
    const sent = await waitUntil(
      () =>
        alice.page.evaluate(() =>
          window.__peerConnections
            .filter((pc) => pc.connectionState !== "closed")
            .flatMap((pc) => pc.getSenders())
            .filter((sender) => sender.track?.kind === "audio")
            .map((sender) => ({
              label: sender.track.label,
              deviceId: sender.track.getSettings().deviceId,
            })),
        ),
      (tracks) => tracks.length > 0,
      { what: "alice's call sending audio" },
    );
    assert.deepEqual(sent, [{ label: chosenMicrophone.name, deviceId: chosenMicrophone.id }]);
    await waitUntil(
      () => alice.page.evaluate(() => [...document.querySelectorAll("audio")].map((a) => a.sinkId)),
      (sinks) => sinks.includes(chosenSpeaker.id),
      { what: `bob's voice on ${chosenSpeaker.name}` },
    );
    await alice.page.getByRole("button", { name: "End call", exact: true }).click();
    await bob.page.getByRole("button", { name: "Audio call", exact: true }).waitFor();

    // Crashes with the switch on: an uncaught error and an unhandled rejection in the page, then
    // the core dying of a fault (SIGSEGV); the user starts it again and unlocks.
    await alice.page.evaluate(() => {
      setTimeout(() => {
        throw new Error("uncaught error for the crash list");
      }, 0);
      void Promise.reject(new Error("rejection for the crash list"));
    });
    await waitUntil(
      async () => (await bridgeCalls(alice.page, [{ cmd: "db_get_crash_reports" }]))[0].length,
      (count) => count === 2,
      { what: "the page's two crash reports stored" },
    );
    const firstOrigin = alice.serve.origin;
    alice = await restartPerson(alice, relay.url, { crashSignal: "SIGSEGV" });
    assert.equal(alice.serve.origin, firstOrigin);
    await openSettings(alice.page);
    const crashAgain = section(alice.page, "Crash Reporting");
    await crashAgain
      .getByRole("checkbox", { name: "Send anonymous crash reports", checked: true })
      .waitFor();
    await crashAgain.getByRole("button", { name: "View crash reports (3)", exact: true }).click();
    const listed = crashAgain.locator("li");
    await listed
      .filter({ hasText: "fatal signal SIGSEGV" })
      .filter({ hasText: "native-panic" })
      .waitFor();
    await listed
      .filter({ hasText: "uncaught error for the crash list" })
      .filter({ hasText: "window-error" })
      .waitFor();
    await listed
      .filter({ hasText: "rejection for the crash list" })
      .filter({ hasText: "unhandled-rejection" })
      .waitFor();
    // Give anything that would send the reports on its own time a moment to try.
    await new Promise((resolve) => setTimeout(resolve, 3000));

    // From before the switch was turned on to here, every request of alice's pages went to her
    // own serve origin or her relay node (data: and blob: addresses never leave the page).
    const allowed = new Set([new URL(firstOrigin).host, new URL(relay.url).host]);
    const elsewhere = requests.filter((url) => {
      const { protocol, host } = new URL(url);
      return protocol !== "data:" && protocol !== "blob:" && !allowed.has(host);
    });
    assert.deepEqual(elsewhere, [], "requests that left for elsewhere");
    assert.ok(
      requests.some((url) => url.startsWith(relay.url)),
      "the relay socket was seen",
    );
    assert.ok(
      requests.some((url) => url.startsWith(firstOrigin)),
      "the page's loads were seen",
    );
  },
);
