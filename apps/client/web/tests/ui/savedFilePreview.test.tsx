// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import { createMessagingSession } from "../../src/messaging/messagingSession";
import type { FileTransfer } from "../../src/transfer/fileTransfer";
import { AppSessionProvider } from "../../src/ui/app/appSession";
import { FileOfferCard } from "../../src/ui/files/FileOfferCard";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ME = "a".repeat(64);
const BOB = "b".repeat(64);
const coreInvoke: Invoke = <T,>() => Promise.resolve(null as T);

const received: FileTransfer = {
  fileId: "01F",
  fileName: "photo.png",
  fileSize: 3,
  peerId: BOB,
  direction: "receive",
  progress: 1,
  status: "complete",
  savedPath: "/home/me/Desktop/photo.png",
};

const globals = globalThis as { qt?: unknown };

describe("received image preview in the file card", () => {
  const container = document.createElement("div");
  document.body.appendChild(container);
  let root: Root | undefined;
  const opened = vi.fn();

  beforeEach(() => {
    globals.qt = { webChannelTransport: {} };
    vi.spyOn(window, "open").mockImplementation((url, target) => {
      opened(url, target);
      return null;
    });
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = undefined;
    delete globals.qt;
    vi.restoreAllMocks();
    opened.mockReset();
  });

  /** The card of Bob's offer for `transfer` (none: no transfer yet). */
  function renderCard(transfer: FileTransfer | undefined) {
    const { session, messaging, stores } = createMessagingSession(coreInvoke, {
      messaging: { web: undefined },
    });
    const transfers = new Map(transfer ? [[transfer.fileId, transfer]] : []);
    vi.spyOn(messaging.transfers, "transfers").mockReturnValue(transfers);
    const body = JSON.stringify({ fileId: "01F", fileName: "photo.png", fileSize: 3 });
    const message = {
      id: "01M",
      senderPeerId: BOB,
      senderName: "bob",
      recipientPeerId: ME,
      body,
      timestamp: Date.now(),
      encrypted: false,
      messageType: "file-offer" as const,
    };
    root = createRoot(container);
    act(() => {
      root?.render(
        <AppSessionProvider value={{ session, messaging, stores }}>
          <FileOfferCard message={message} own={false} senderName="bob" />
        </AppSessionProvider>,
      );
    });
  }

  const preview = () => container.querySelector<HTMLImageElement>("img.file-card__preview");

  it("shows a lazily loaded preview for a received image, through the window's file URL", () => {
    const cases: [string, string | null][] = [
      ["/home/me/Desktop/photo.png", "hushlane://files/home/me/Desktop/photo.png"],
      ["/d/Summer #1 (50%).JPEG", "hushlane://files/d/Summer%20%231%20(50%25).JPEG"],
      ["/d/été/a?b.jpg", "hushlane://files/d/%C3%A9t%C3%A9/a%3Fb.jpg"],
      ["/d/x.gif", "hushlane://files/d/x.gif"],
      ["/d/x.webp", "hushlane://files/d/x.webp"],
      ["/d/x.bmp", "hushlane://files/d/x.bmp"],
      ["/d/notes.txt", null],
      ["/d/png", null],
      ["/d/x.png.html", null],
      ["/d/x.svg", null],
    ];
    for (const [savedPath, src] of cases) {
      renderCard({ ...received, savedPath });
      expect(container.textContent).toContain(`saved to ${savedPath}`);
      expect(preview()?.getAttribute("src") ?? null, savedPath).toBe(src);
      if (src !== null) {
        expect(preview()?.alt).toBe("Transferred file preview");
        expect(preview()?.getAttribute("loading")).toBe("lazy");
        expect(preview()?.tabIndex).toBe(0);
      }
      act(() => root?.unmount());
    }
  });

  it("shows no preview outside the desktop window or before the file is saved", () => {
    const cases: [string, boolean, FileTransfer | undefined][] = [
      ["serve mode (a browser)", false, received],
      ["still arriving", true, { ...received, status: "transferring", progress: 0.5 }],
      ["failed", true, { ...received, status: "error", savedPath: undefined }],
      ["sent by us", true, { ...received, direction: "send" }],
      ["no transfer yet", true, undefined],
    ];
    for (const [what, desktop, transfer] of cases) {
      if (desktop) globals.qt = { webChannelTransport: {} };
      else delete globals.qt;
      renderCard(transfer);
      expect(preview(), what).toBeNull();
      act(() => root?.unmount());
    }
  });

  it("opens the file in a new window on click, Enter or Space, and on no other key", () => {
    renderCard(received);
    const image = preview();
    if (!image) throw new Error("no preview");
    const press = (key: string) => {
      act(() => {
        image.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      });
    };
    press("a");
    press("Tab");
    press("Escape");
    expect(opened).not.toHaveBeenCalled();
    press("Enter");
    press(" ");
    act(() => {
      image.click();
    });
    const url = "hushlane://files/home/me/Desktop/photo.png";
    expect(opened.mock.calls).toEqual([
      [url, "_blank"],
      [url, "_blank"],
      [url, "_blank"],
    ]);
  });

  it("disappears when the image does not load, leaving where the file was saved", () => {
    renderCard(received);
    const image = preview();
    act(() => {
      image?.dispatchEvent(new Event("error"));
    });
    expect(preview()).toBeNull();
    expect(container.textContent).toContain("saved to /home/me/Desktop/photo.png");
  });
});
