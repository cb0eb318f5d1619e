// Two or more people messaging each other end to end: a real relay node, one hushlane-serve per
// person (its own data directory and native core) and one headless Chromium per person, showing
// the messaging test page (messaging-page.ts), which runs the client's real stores, messaging
// and network session and hands the network API to the tests.
import { spawn } from "node:child_process";
import path from "node:path";
import { launchBrowser } from "./browser.mjs";
import { tapConnections } from "./connectionTap.mjs";
import { startRelay as startRelayNode } from "./networkRelay.mjs";
import { buildDir, repoRoot } from "./paths.mjs";
import { freshDataDir, startServe } from "./serve.mjs";

const webDir = path.join(repoRoot, "apps", "client", "web");
export const messagingPageDir =
  process.env.HUSHLANE_MESSAGING_PAGE_DIR ?? path.join(buildDir, "messaging-page");

/** Builds the messaging test page with the client's Vite into the build folder. */
export async function buildMessagingPage() {
  const vite = path.join(webDir, "node_modules", "vite", "bin", "vite.js");
  const config = path.join(repoRoot, "e2e", "lib", "messaging-page.vite.mjs");
  const child = spawn(process.execPath, [vite, "build", "--config", config], {
    cwd: webDir,
    env: { ...process.env, HUSHLANE_MESSAGING_PAGE_DIR: messagingPageDir },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (text) => (output += text));
  child.stderr.on("data", (text) => (output += text));
  const code = await new Promise((resolve) => child.once("exit", resolve));
  if (code !== 0) throw new Error(`building the messaging page failed:\n${output}`);
}

/** One relay node on a port it chooses; resolves with its WebSocket URL. */
export async function startRelay() {
  return (await startRelayNode()).url;
}

/**
 * Runs in the page after `connectionTap`: every data channel's received text frames are counted
 * by message type, with the largest one's size in UTF-8 bytes, in `window.__receivedFrames`.
 */
function frameTap() {
  const frames = {};
  window.__receivedFrames = frames;
  const encoder = new TextEncoder();
  window.__channelTaps.push((channel) => {
    channel.addEventListener("message", ({ data }) => {
      if (typeof data !== "string") return;
      let type = "unreadable";
      try {
        type = JSON.parse(data).type ?? "untyped";
      } catch {
        // counted as unreadable
      }
      const seen = (frames[type] ??= { count: 0, largest: 0 });
      seen.count += 1;
      seen.largest = Math.max(seen.largest, encoder.encode(data).length);
    });
  });
}

/** The password of every test identity. */
export const PASSWORD = "correct horse";

/**
 * A person: serve process, browser and page. `open()` loads the page (again), `start()` starts
 * the network session; `call(fn, arg)` runs `fn(arg)` in the page.
 */
export class Person {
  constructor(name, relayUrl) {
    this.name = name;
    this.relayUrl = relayUrl;
    this.consoleLines = [];
  }

  /**
   * Starts serve, browser and page; on `dataDir` when given (e.g. one a test prepared). With
   * `tapFrames` the page counts the frames its links receive (`receivedFrames()`).
   */
  async launch({ dataDir, tapFrames = false } = {}) {
    this.dataDir = dataDir ?? (await freshDataDir(this.name));
    this.serve = await startServe(this.dataDir, {
      webRoot: messagingPageDir,
      entry: "messaging-page.html",
      relayUrl: this.relayUrl,
    });
    this.browser = await launchBrowser({ defaultTimeout: 20_000 });
    this.page = this.browser.pages()[0] ?? (await this.browser.newPage());
    this.page.on("console", (message) => this.consoleLines.push(message.text()));
    this.page.on("pageerror", (error) => this.consoleLines.push(`pageerror: ${error.message}`));
    if (tapFrames) await tapConnections(this.page, frameTap);
    await this.open();
  }

  /** Loads the page from its serve process (a reload forgets everything in memory). */
  async open() {
    await this.page.goto(this.serve.url);
    await this.page.waitForFunction(
      () => document.getElementById("status")?.textContent === "ready",
    );
  }

  /** Makes the identity of `username` (the person's name by default; the same one on two
   * people's data directories gives two devices of one identity). */
  async createIdentity(username = this.name) {
    this.peerId = await this.page.evaluate(
      async ([name, password]) => {
        const { invoke } = window.hushlaneTest;
        await invoke("setup_identity", { username: name, password, displayName: name });
        return (await invoke("get_identity_info")).public_key;
      },
      [username, PASSWORD],
    );
    return this.peerId;
  }

  /** Unlocks the identity a prepared data directory holds (made with `username`). */
  async unlock(username = this.name) {
    this.peerId = await this.page.evaluate(
      async ([name, password]) => {
        const { invoke } = window.hushlaneTest;
        await invoke("unlock_identity", { username: name, password });
        return (await invoke("get_identity_info")).public_key;
      },
      [username, PASSWORD],
    );
    return this.peerId;
  }

  /** Starts the network session; `options` as the page's `start` takes them. */
  async start(options = {}) {
    await this.page.evaluate((values) => window.hushlaneTest.start(values), options);
  }

  /** Closes the page: the relay sees the person leave and every link drops. */
  async goOffline() {
    await this.page.goto("about:blank");
  }

  async goOnline() {
    await this.open();
    await this.start();
  }

  invoke(cmd, args = {}) {
    return this.page.evaluate(
      ([name, values]) => window.hushlaneTest.invoke(name, values),
      [cmd, args],
    );
  }

  /** Runs `fn(arg)` in the page; `fn` finds the running session at `window.hushlaneTest.app`. */
  call(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  /** Polls `fn(arg)` in the page until it answers something truthy. */
  async until(fn, arg, what, timeoutMs = 30_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.call(fn, arg);
      if (value) return value;
      if (Date.now() > deadline) {
        throw new Error(
          `${this.name}: timed out waiting for ${what}\n${this.consoleLines.slice(-40).join("\n")}`,
        );
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }

  /** Sends a chat message to `peerId` as the conversation view would; answers its id. */
  send(peerId, text) {
    return this.call(
      async ([peer, body]) => {
        const { messaging, stores, session } = window.hushlaneTest.app;
        await messaging.sendChatMessage(peer, body);
        const conversation = stores.messages.getConversation(session.localPeerId, peer);
        return conversation[conversation.length - 1].id;
      },
      [peerId, text],
    );
  }

  /** Waits until this person has an open link to `peerId`. */
  linkedTo(peerId, timeoutMs = 20_000) {
    return this.until(
      (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
      peerId,
      `link to ${peerId.slice(0, 8)}`,
      timeoutMs,
    );
  }

  /** Per message type, the frames the page's links received: { count, largest (UTF-8 bytes) }. */
  receivedFrames() {
    return this.call(() => window.__receivedFrames ?? {});
  }

  /** Console lines of the page containing `text`. */
  linesWith(text) {
    return this.consoleLines.filter((line) => line.includes(text));
  }
}

/** A person with a new identity of `username` and a running network session. */
export async function startedPerson(relayUrl, name, username = name) {
  const someone = new Person(name, relayUrl);
  await someone.launch();
  await someone.createIdentity(username);
  await someone.start();
  return someone;
}
