// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MainLayout } from "../../../src/ui/main/MainLayout";
import type { CallLink } from "../../../src/calls/linkMedia";
import { FakeMedia } from "../../calls/fakeCapture";
import { captureLog } from "../../protocol/logLines";
import { BOB, Mounted, present, unstartedSession } from "../main/mainScreenFixture";

/** The main screen with Bob on an open, proven link (its frames kept), and fake capture. */
function mountWithBob() {
  window.matchMedia = () =>
    ({ addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList;
  const media = new FakeMedia();
  const running = unstartedSession(
    {
      connectedPeerIds: new Set([BOB]),
      peers: [{ peerId: BOB, displayName: "Bob", fingerprint: BOB.slice(-6) }],
    },
    { calls: { media: () => media } },
  );
  const frames: string[] = [];
  const link: CallLink = {
    isOpen: () => true,
    send: (text) => frames.push(text),
    renegotiate: () => Promise.resolve(),
    pc: { getTransceivers: () => [], addTrack: () => ({}) as never, removeTrack: () => undefined },
  };
  vi.spyOn(running.session, "peerLink").mockImplementation(
    (peerId) => (peerId === BOB ? link : undefined) as ReturnType<typeof running.session.peerLink>,
  );
  vi.spyOn(running.session, "isLinkProven").mockReturnValue(true);
  running.stores.messages.names.set(BOB, "Bob");
  const mounted = new Mounted(running, <MainLayout />);
  const row = (name: string) =>
    present(
      [...mounted.container.querySelectorAll<HTMLButtonElement>(".sidebar-row__main")].find(
        (button) => button.textContent.includes(name),
      ),
    );
  return { running, mounted, frames, media, row };
}

describe("the call over the main screen", () => {
  let mounted: Mounted | null = null;
  afterEach(() => {
    mounted?.unmount();
    mounted = null;
    vi.useRealTimers();
  });

  const text = (screen: { mounted: Mounted }, selector: string) =>
    screen.mounted.container.querySelector(selector)?.textContent ?? null;

  it("calls from the header: ringing, then the running time, the buttons, and the end", async () => {
    captureLog();
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(10_000);
    const screen = mountWithBob();
    mounted = screen.mounted;
    screen.mounted.click(screen.row("Bob"));
    screen.mounted.click(screen.mounted.button("Audio call"));
    await act(async () => {
      await Promise.resolve();
    });
    expect(text(screen, ".call-panel__status")).toBe("Ringing...");
    expect(() => screen.mounted.button("Audio call")).toThrow();
    screen.mounted.change(() => {
      screen.running.messaging.calls.handleCallSignal(BOB, { type: "call-answer", accepted: true });
    });
    act(() => {
      vi.advanceTimersByTime(65_000);
    });
    expect(text(screen, ".call-panel__status")).toBe("1:05");
    const buttons = [...screen.mounted.container.querySelectorAll(".call-panel button")];
    expect(buttons.map((button) => button.textContent)).toEqual([
      "Mute",
      "Share screen",
      "End call",
    ]);
    screen.mounted.click(screen.mounted.button("Mute"));
    expect(screen.mounted.button("Unmute")).toBeTruthy();
    screen.mounted.click(screen.mounted.button("End call"));
    expect(screen.mounted.container.querySelector(".call-panel")).toBeNull();
    expect(screen.media.anyLive()).toBe(false);
  });

  it("shows a refused capture in the error strip", async () => {
    captureLog();
    const screen = mountWithBob();
    mounted = screen.mounted;
    screen.media.failWith = "refused";
    screen.mounted.click(screen.row("Bob"));
    screen.mounted.click(screen.mounted.button("Video call"));
    await act(async () => {
      await Promise.resolve();
    });
    expect(text(screen, '[role="alert"].call-error')).toBe("Microphone/camera permission denied");
    expect(screen.mounted.container.querySelector(".call-panel")).toBeNull();
  });

  it("rings over the settings pane with the caller's name and ends on Decline", () => {
    const screen = mountWithBob();
    mounted = screen.mounted;
    screen.mounted.click(screen.mounted.button("Settings"));
    screen.mounted.change(() => {
      screen.running.messaging.calls.handleCallSignal(BOB, {
        type: "call-offer",
        mediaType: "video",
      });
    });
    const strip = screen.mounted.container.querySelector(".call-strip");
    expect(strip?.textContent).toContain("Bob is calling (video)...");
    screen.mounted.click(screen.mounted.button("Decline"));
    expect(screen.mounted.container.querySelector(".call-strip")).toBeNull();
    expect(screen.frames.map((text) => JSON.parse(text) as unknown)).toEqual([
      { type: "call-answer", accepted: false, v: 1 },
    ]);
  });

  it("keeps the focus where it is when a call rings, then hands it on as the views change", async () => {
    captureLog();
    const screen = mountWithBob();
    mounted = screen.mounted;
    screen.mounted.click(screen.row("Bob"));
    const composer = present(
      screen.mounted.container.querySelector<HTMLTextAreaElement>(
        'textarea[aria-label="Message Bob"]',
      ),
    );
    composer.focus();
    screen.mounted.change(() => {
      screen.running.messaging.calls.handleCallSignal(BOB, {
        type: "call-offer",
        mediaType: "audio",
      });
    });
    // A key meant for the composer must not answer the call.
    expect(document.activeElement).toBe(composer);

    const accept = screen.mounted.button("Accept");
    accept.focus();
    screen.mounted.click(accept);
    await act(async () => {
      await Promise.resolve();
    });
    expect(screen.mounted.container.querySelector(".call-strip")).toBeNull();
    expect(document.activeElement?.textContent).toBe("Mute");

    const end = screen.mounted.button("End call");
    end.focus();
    screen.mounted.click(end);
    expect(screen.mounted.container.querySelector(".call-panel")).toBeNull();
    expect(document.activeElement).toBe(composer);
  });
});
