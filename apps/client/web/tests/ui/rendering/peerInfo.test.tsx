// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../../src/native/bridgeMessages";
import type { MessagingSession } from "../../../src/messaging/messagingSession";
import { safetyNumber } from "../../../src/messaging/safetyNumber";
import { ContactStore } from "../../../src/stores/contactStore";
import { AppSessionProvider } from "../../../src/ui/app/appSession";
import { CheckIcon, CopyIcon } from "../../../src/ui/common/icons";
import { PeerInfoDialog } from "../../../src/ui/peerInfo/PeerInfoDialog";
import { SafetyNumberView } from "../../../src/ui/peerInfo/SafetyNumberView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const LOCAL = "3f".repeat(32);
const PEER = "a1".repeat(31) + "c0ffee";

describe("peer info", () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => {
      root.unmount();
    });
    container.remove();
    vi.useRealTimers();
  });

  const byText = (text: string): HTMLButtonElement | undefined =>
    [...container.querySelectorAll("button")].find((b) => b.textContent === text);
  const dialogLabel = (): string | null | undefined =>
    container.querySelector('[role="dialog"][aria-modal="true"]')?.getAttribute("aria-label");

  it("lays the safety number out as four lines of three five-digit groups, the same both ways", () => {
    const draw = (local: string, remote: string): string[] => {
      act(() => {
        root.render(
          <SafetyNumberView
            localKey={local}
            remoteKey={remote}
            remoteName="Bob"
            onClose={vi.fn()}
          />,
        );
      });
      return [...container.querySelectorAll(".safety-number__line")].map((l) => l.textContent);
    };
    const lines = draw(LOCAL, PEER);
    expect(lines).toHaveLength(4);
    for (const line of lines) expect(line).toMatch(/^\d{5} \d{5} \d{5}$/);
    expect(lines.join(" ")).toBe(safetyNumber(LOCAL, PEER));
    expect(draw(PEER, LOCAL)).toEqual(lines);
    expect(dialogLabel()).toBe("Safety Number");
    expect(container.querySelector("strong")?.textContent).toBe("Bob");
    // Before the local identity is known there is no number to compare.
    expect(draw("", PEER)).toEqual([]);
  });

  it("shows the pinned key's dates, answers a pending request, copies the key and verifies", async () => {
    const storeInvoke = vi.fn(() => Promise.resolve(null)) as unknown as Invoke;
    const contacts = new ContactStore(storeInvoke);
    await contacts.addContact(PEER, "Bob", "pending", "incoming");
    const respondToContactRequest = vi.fn(() => Promise.resolve());
    const firstSeen = Date.UTC(2026, 2, 1, 12) / 1000;
    const lastSeen = Date.UTC(2026, 4, 20, 12) / 1000;
    const pinnedKey = vi.fn((peerId: string) =>
      Promise.resolve(
        peerId === PEER
          ? { peerId: PEER, x25519Public: "", firstSeen, lastSeen, displayName: "Bob" }
          : null,
      ),
    );
    const fake = {
      stores: { contacts },
      messaging: { respondToContactRequest, sendContactRequest: vi.fn(), pinnedKey },
    } as unknown as MessagingSession;
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const onClose = vi.fn();

    await act(async () => {
      root.render(
        <AppSessionProvider value={fake}>
          <PeerInfoDialog
            peerId={PEER}
            peerName="Bob"
            isConnected={false}
            localPeerId={LOCAL}
            onClose={onClose}
          />
        </AppSessionProvider>,
      );
      await Promise.resolve();
    });
    expect(dialogLabel()).toBe("Peer Info");
    expect(container.querySelector(".peer-info__presence")?.textContent).toBe("offline");
    expect(container.querySelector('[aria-label="Avatar for c0ffee"]')).not.toBeNull();
    const facts = container.querySelector(".peer-info__facts")?.textContent ?? "";
    expect(facts).toContain(`First seen${new Date(firstSeen * 1000).toLocaleDateString()}`);
    expect(facts).toContain(`Last seen${new Date(lastSeen * 1000).toLocaleDateString()}`);

    await act(async () => {
      byText("Accept")?.click();
      await Promise.resolve();
    });
    expect(respondToContactRequest).toHaveBeenCalledWith(PEER, true);

    vi.useFakeTimers();
    const copyButton = container.querySelector<HTMLButtonElement>(
      'button[aria-label="Copy public key"]',
    );
    await act(async () => {
      copyButton?.click();
      await Promise.resolve();
    });
    expect(writeText).toHaveBeenCalledWith(PEER);
    expect(copyButton?.innerHTML).toBe(renderToStaticMarkup(<CheckIcon />));
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    expect(copyButton?.innerHTML).toBe(renderToStaticMarkup(<CopyIcon />));

    act(() => {
      byText("Verify Safety Number")?.click();
    });
    expect(dialogLabel()).toBe("Safety Number");
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
