// Calls between two people on the shipped page's main screen, through a real relay node, with
// Chromium's fake microphone and camera, driven only by what the screen shows: a call rings, is
// answered and carries sound both ways (read from the page's own peer connections' statistics),
// mute silences it at the peer, either side's hang-up ends both, a decline, a refused permission,
// crossing calls, the ringing strip over the settings screen, the own camera off with the sound
// kept, a shared screen, ten video calls in a row, and a killed browser ending the other's call.
// axe-core checks the call views in both themes, and the keyboard answers and ends a call.
//
// Alice's browser answers every capture prompt itself (--use-fake-ui-for-media-stream: headless
// Chromium has no other way to a display capture); Bob's has microphone and camera granted to
// the page, and loses them once to see the refusal.
import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";
import { checkScreen } from "../lib/axe.mjs";
import { expectFocus, focused, tabTo } from "../lib/focus.mjs";
import { killBrowser, screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { openConversations } from "../lib/files.mjs";
import { startPerson } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";

after(cleanupAll);

const FAKE_DEVICES = "--use-fake-device-for-media-stream";
const MEDIA = ["microphone", "camera"];
/** The call views, the part of the screen axe-core checks here (the rest has its own test). */
const CALL_VIEWS = ".call-overlay";

let alice;
let bob;
const findings = [];

before(async () => {
  const relay = await startRelay();
  alice = await startPerson("alice", relay.url, {
    channelTap: true,
    browser: { args: [FAKE_DEVICES, "--use-fake-ui-for-media-stream"] },
  });
  bob = await startPerson("bob", relay.url, {
    channelTap: true,
    browser: { args: [FAKE_DEVICES], permissions: MEDIA },
  });
  await openConversations([alice, bob]);
});

/** A test that failed mid-call leaves no call to the next one; its call log lines are printed. */
afterEach(async (context) => {
  for (const person of [alice, bob]) {
    if (person.gone) continue;
    const end = button(person, "End call");
    if ((await end.count()) > 0) await end.click();
  }
  if (context.passed !== false) return;
  for (const person of [alice, bob]) {
    const lines = person.consoleLines.filter((line) => /\[webrtc\]|pageerror/.test(line));
    console.log(`${person.label}:\n  ${lines.slice(-40).join("\n  ")}`);
  }
});

const button = (person, name) => person.page.getByRole("button", { name, exact: true });

/** The ringing strip of an incoming call from `caller`. */
const ringing = (person, caller, mediaType) =>
  person.page.getByText(`${caller.label} is calling (${mediaType})...`, { exact: true });

/** The call panel of a call with `other`. */
const panel = (person, other) =>
  person.page.getByRole("region", { name: `Call with ${other.label}`, exact: true });

/** Waits until the person's panel shows the running time of an active call. */
const running = (person, other) =>
  panel(person, other)
    .getByText(/^\d+:\d\d$/)
    .waitFor({ timeout: 30_000 });

/** `caller` presses the header's call button, `callee` accepts; both panels run. */
async function connectCall(caller, callee, mediaType) {
  await button(caller, mediaType === "video" ? "Video call" : "Audio call").click();
  await ringing(callee, caller, mediaType).waitFor({ timeout: 30_000 });
  await button(callee, "Accept").click();
  await running(caller, callee);
  await running(callee, caller);
}

/** Waits until neither person shows any call view and both headers offer calls again. */
async function noCall(...people) {
  for (const person of people) {
    await person.page.locator(".call-panel, .call-strip").first().waitFor({ state: "detached" });
    await button(person, "Audio call").waitFor();
  }
}

/** Clicks the person's button `name` at the time `at` (ms since 1970, the machine's clock). */
function pressAt(person, name, at) {
  return button(person, name).evaluate(
    (element, time) =>
      new Promise((resolve) => {
        setTimeout(
          () => {
            element.click();
            resolve();
          },
          Math.max(0, time - Date.now()),
        );
      }),
    at,
  );
}

/** Opens the person's conversation with `other` from the sidebar. */
async function openConversation(person, other) {
  await person.page.getByText(other.label, { exact: true }).first().click();
  await person.page.getByLabel(`Message ${other.label}`, { exact: true }).waitFor();
}

/**
 * What the page's peer connections received of one media kind, summed: inbound RTP packets,
 * the audio energy (sound played out) and the video frames decoded.
 */
function inbound(person, kind) {
  return person.page.evaluate(async (wanted) => {
    const open = window.__peerConnections.filter((pc) => pc.connectionState !== "closed");
    const total = { packets: 0, energy: 0, frames: 0 };
    for (const report of await Promise.all(open.map((pc) => pc.getStats()))) {
      report.forEach((entry) => {
        if (entry.type !== "inbound-rtp" || entry.kind !== wanted) return;
        total.packets += entry.packetsReceived ?? 0;
        total.energy += entry.totalAudioEnergy ?? 0;
        total.frames += entry.framesDecoded ?? 0;
      });
    }
    return total;
  }, kind);
}

/** How much of each figure arrived at `person` over the next `ms` milliseconds. */
async function arriving(person, kind, ms) {
  const before = await inbound(person, kind);
  await new Promise((resolve) => setTimeout(resolve, ms));
  const later = await inbound(person, kind);
  return {
    packets: later.packets - before.packets,
    energy: later.energy - before.energy,
    frames: later.frames - before.frames,
  };
}

/** Waits until the person hears the other: audio packets arrive and carry sound. */
function hears(person) {
  return waitUntil(
    () => arriving(person, "audio", 1000),
    (delta) => delta.packets > 0 && delta.energy > 0,
    { what: `${person.label} hearing the other side`, timeoutMs: 20_000 },
  );
}

/** Waits until video frames from the other side are decoded at `person`. */
function sees(person) {
  return waitUntil(
    () => arriving(person, "video", 1000),
    (delta) => delta.packets > 0 && delta.frames > 0,
    { what: `${person.label} seeing the other side`, timeoutMs: 20_000 },
  );
}

test(
  "an audio call rings, is answered by keyboard, carries sound both ways, mute silences it at the peer, and the caller's hang-up ends both",
  { timeout: 180_000 },
  async () => {
    await button(alice, "Audio call").click();
    await ringing(bob, alice, "audio").waitFor({ timeout: 30_000 });
    await panel(alice, bob).getByText("Ringing...", { exact: true }).waitFor();
    // Nothing of the caller's capture reaches the callee before the answer.
    assert.equal((await arriving(bob, "audio", 1000)).packets, 0, "no media while ringing");
    await checkScreen(bob.page, "call: ringing strip", findings, CALL_VIEWS);
    await checkScreen(alice.page, "call: outgoing, ringing", findings, CALL_VIEWS);

    // The ringing strip leaves the focus where it was (a key meant for the composer must not
    // answer a call) and is the next stop after the conversation; Enter on "Accept" answers,
    // and the focus moves on to the panel that replaces the strip.
    await bob.page.getByLabel("Message alice", { exact: true }).focus();
    assert.equal(await focused(bob.page), 'textarea "Message alice"');
    await tabTo(bob.page, 'button "Accept"');
    await bob.page.keyboard.press("Enter");
    await running(bob, alice);
    await running(alice, bob);
    await expectFocus(bob.page, 'button "Mute"', "Accept");

    await hears(alice);
    await hears(bob);
    await checkScreen(bob.page, "call: active audio call", findings, CALL_VIEWS);

    // Mute: the sound stops arriving at the other side (the packets go on, silent).
    const loud = await arriving(alice, "audio", 2000);
    await bob.page.keyboard.press("Enter");
    await button(bob, "Unmute").waitFor();
    await new Promise((resolve) => setTimeout(resolve, 500));
    const muted = await arriving(alice, "audio", 2000);
    assert.ok(muted.packets > 0, "packets still flow while muted");
    assert.ok(
      muted.energy < loud.energy / 100,
      `the muted side is silent at the peer: ${muted.energy} against ${loud.energy}`,
    );
    await bob.page.keyboard.press("Enter");
    await button(bob, "Mute").waitFor();
    await hears(alice);

    await button(alice, "End call").click();
    await noCall(alice, bob);
    // The focus the call views held goes back to the last control it left for them.
    await expectFocus(bob.page, 'button "Send message"', "the call ended");
  },
);

test(
  "a declined call ends on both sides; a refused permission shows its error and rings nobody",
  { timeout: 120_000 },
  async () => {
    await button(alice, "Audio call").click();
    await ringing(bob, alice, "audio").waitFor({ timeout: 30_000 });
    await button(bob, "Decline").click();
    await noCall(alice, bob);

    await bob.browser.clearPermissions();
    try {
      await button(bob, "Audio call").click();
      const error = bob.page
        .getByRole("alert")
        .filter({ hasText: "Microphone/camera permission denied" });
      await error.waitFor();
      await checkScreen(bob.page, "call: error strip", findings, CALL_VIEWS);
      await noCall(bob);
      assert.equal(await alice.page.getByText(/is calling/).count(), 0, "nobody rang at alice");
      // The strip goes by itself after 5 s.
      await error.waitFor({ state: "detached", timeout: 15_000 });
    } finally {
      await bob.browser.grantPermissions(MEDIA);
    }
  },
);

test(
  "a video call: the own camera off keeps the sound, a shared screen reaches the peer, and the callee's hang-up ends both",
  { timeout: 180_000 },
  async () => {
    await connectCall(bob, alice, "video");
    await sees(alice);
    await sees(bob);
    await hears(alice);
    await alice.page.locator(".call-panel__video").waitFor();
    await screenshot(alice.page, "call-video");
    await checkScreen(alice.page, "call: active video call", findings, CALL_VIEWS);

    // Alice's camera off: her remote video view goes with it, Bob's sound must not.
    await button(alice, "Turn off camera").click();
    await button(alice, "Turn on camera").waitFor();
    await hears(alice);
    await hears(bob);

    // Alice shares her screen: Bob's panel shows it with the badge, and frames arrive.
    await button(alice, "Share screen").click();
    await button(alice, "Stop screen sharing").waitFor();
    await panel(bob, alice).getByText("Screen shared", { exact: true }).waitFor();
    await bob.page.locator(".call-panel__video").waitFor();
    await sees(bob);
    await screenshot(bob.page, "call-screen-shared");
    await button(alice, "Stop screen sharing").click();
    await button(alice, "Share screen").waitFor();
    await panel(bob, alice)
      .getByText("Screen shared", { exact: true })
      .waitFor({ state: "detached" });
    await hears(bob);

    await button(alice, "Turn on camera").click();
    await button(alice, "Turn off camera").waitFor();
    await sees(bob);

    await button(alice, "End call").click();
    await noCall(alice, bob);
  },
);

test(
  "calls pressed on both sides at once end as one call, which a shared screen joins; a call rings over the settings screen",
  { timeout: 180_000 },
  async () => {
    // Both press at the same moment of the shared clock, well inside the time an offer takes.
    const at = Date.now() + 1000;
    await Promise.all([pressAt(alice, "Audio call", at), pressAt(bob, "Audio call", at)]);
    const [lower, higher] = alice.peerId < bob.peerId ? [alice, bob] : [bob, alice];
    await waitUntil(
      () => lower.consoleLines.some((line) => line.includes("call offers crossed with")),
      Boolean,
      { what: `${lower.label} seeing the offers cross` },
    );
    assert.ok(
      !higher.consoleLines.some((line) => line.includes("call offers crossed with")),
      "the greater peer ID's offer stands",
    );
    await running(alice, bob);
    await running(bob, alice);
    await hears(alice);
    await hears(bob);
    assert.equal(await alice.page.locator(".call-panel").count(), 1);
    assert.equal(await bob.page.locator(".call-panel").count(), 1);

    // A screen shared in an audio call adds the video the call did not have.
    await button(alice, "Share screen").click();
    await panel(bob, alice).getByText("Screen shared", { exact: true }).waitFor();
    await sees(bob);
    await button(alice, "Stop screen sharing").click();
    await panel(bob, alice)
      .getByText("Screen shared", { exact: true })
      .waitFor({ state: "detached" });
    await hears(bob);
    await button(bob, "End call").click();
    await noCall(alice, bob);

    await button(bob, "Settings").click();
    await bob.page.getByLabel("Display name", { exact: true }).waitFor();
    await button(alice, "Audio call").click();
    await ringing(bob, alice, "audio").waitFor({ timeout: 30_000 });
    await button(bob, "Accept").click();
    await running(bob, alice);
    await hears(alice);
    await bob.page.getByLabel("Display name", { exact: true }).waitFor();
    await button(bob, "End call").click();
    await button(bob, "Close settings").click();
    await openConversation(bob, alice);
    await noCall(alice, bob);
  },
);

test("ten video calls in a row, the last with media both ways", { timeout: 300_000 }, async () => {
  for (let round = 1; round <= 10; round += 1) {
    await connectCall(alice, bob, "video");
    if (round === 10) {
      await sees(alice);
      await sees(bob);
      await hears(alice);
      await hears(bob);
    }
    await button(round % 2 ? bob : alice, "End call").click();
    await noCall(alice, bob);
  }
});

test("a killed browser ends the other side's call within 10 s", { timeout: 120_000 }, async () => {
  await connectCall(alice, bob, "audio");
  await hears(alice);
  await killBrowser(bob.browser);
  bob.gone = true;
  const killed = Date.now();
  await panel(alice, bob).waitFor({ state: "detached", timeout: 10_000 });
  const took = Date.now() - killed;
  assert.ok(took <= 10_000, `the call ended after ${took} ms`);
});

test("the call views pass axe-core in both themes", () => {
  const failing = findings.filter(({ violations: found }) => found.length > 0);
  assert.deepEqual(failing, [], JSON.stringify(failing, null, 2));
  assert.equal(new Set(findings.map(({ screen }) => screen)).size, 5);
});
