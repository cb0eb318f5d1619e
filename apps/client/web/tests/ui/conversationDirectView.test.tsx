// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import { createMessagingSession } from "../../src/messaging/messagingSession";
import { AppSessionProvider } from "../../src/ui/app/appSession";
import { DirectView } from "../../src/ui/conversation/DirectView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ME = "a".repeat(64);
const BOB = "b".repeat(64);
// Messaging opens sealed bodies for the view; every other command answers nothing.
const coreInvoke: Invoke = <T,>(name: string, args?: Record<string, unknown>) =>
  Promise.resolve(
    (name === "decrypt_batch_from_peer"
      ? (args?.ciphertextHexes as string[]).map((hex) =>
          hex === "5ea1ed" ? { plaintext: "opened secret" } : { error: "decrypt failed" },
        )
      : null) as T,
  );

function fakeSession() {
  const running = createMessagingSession(coreInvoke, { messaging: { web: undefined } });
  const identity = { public_key: ME, fingerprint: ME.slice(-6), display_name: "alice" };
  running.session.identityRef.current = identity;
  running.session.peerX25519Ref.current.set(BOB, "c".repeat(64));
  running.session.state.update({ identity, connectedPeerIds: new Set([BOB]), peerKeyVersion: 1 });
  return running;
}

/** Lets the idle-time decryption run and the view redraw. */
async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 5));
  });
}

function typeInto(field: HTMLTextAreaElement, text: string) {
  // React watches the element's own value; the prototype's setter changes it underneath.
  const value = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
  act(() => {
    value?.set?.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function pressEnter(field: HTMLElement) {
  act(() => {
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
}

describe("direct view", () => {
  const container = document.createElement("div");
  document.body.appendChild(container);
  afterEach(() => {
    container.innerHTML = "";
  });

  it("shows the conversation opened for display and sends through the network API", async () => {
    const { session, messaging, stores } = fakeSession();
    const { messages } = stores;
    const base = { senderName: "bob", timestamp: Date.now(), messageType: "text" as const };
    messages.addMessage({
      ...base,
      id: "01A",
      senderPeerId: BOB,
      recipientPeerId: ME,
      body: "<b>plain</b> hello",
      encrypted: false,
    });
    messages.addMessage({
      ...base,
      id: "01B",
      senderPeerId: BOB,
      recipientPeerId: ME,
      body: "5ea1ed",
      encrypted: true,
    });
    messages.unread.increment(BOB);
    const readReceipts = vi.spyOn(messaging, "sendReadReceipts");
    const sendChat = vi.spyOn(messaging, "sendChatMessage").mockResolvedValue();
    const typing = vi.spyOn(messaging, "sendTypingIndicator");
    const deleteConversation = vi.spyOn(messages, "deleteConversation").mockResolvedValue();

    const root = createRoot(container);
    act(() => {
      root.render(
        <AppSessionProvider value={{ session, messaging, stores }}>
          <DirectView peerId={BOB} peerName="bob" sidebarOpen={false} onOpenSidebar={() => {}} />
        </AppSessionProvider>,
      );
    });
    await settle();

    const rows = [...container.querySelectorAll(".message-row__body")].map(
      (row) => row.textContent,
    );
    expect(rows).toEqual(["<b>plain</b> hello", "opened secret"]);
    expect(container.querySelector(".conversation-list b")).toBeNull();
    expect(messages.unread.get(BOB)).toBe(0);
    expect(readReceipts).toHaveBeenCalledWith(BOB);
    const labels = [...container.querySelectorAll("button")].map((b) =>
      b.getAttribute("aria-label"),
    );
    expect(labels).toEqual(
      expect.arrayContaining([
        "Open sidebar",
        "View peer info for bob",
        "Add contact",
        "Send message",
      ]),
    );
    expect(container.textContent).toContain("encrypted");

    const field = container.querySelector("textarea");
    if (!field) throw new Error("no composer");
    expect(field.placeholder).toBe("Message bob...");
    typeInto(field, "x".repeat(4501));
    expect(container.querySelector(".composer__counter")?.textContent).toBe("4501/5000");
    typeInto(field, "   ");
    pressEnter(field);
    expect(sendChat).not.toHaveBeenCalled();
    expect(typing.mock.calls).toEqual([
      [BOB, true],
      [BOB, false],
    ]);

    // A reply to the opened message, then the message itself on Enter.
    const reply = [...container.querySelectorAll("button")].filter(
      (b) => b.getAttribute("aria-label") === "Reply to message",
    )[1];
    act(() => {
      reply?.click();
    });
    expect(container.querySelector(".reply-bar__text")?.textContent).toBe(
      "Replying to bob: opened secret",
    );
    typeInto(field, "  see you  ");
    pressEnter(field);
    expect(sendChat).toHaveBeenCalledWith(BOB, "see you", "01B");
    expect(field.value).toBe("");
    expect(container.querySelector(".reply-bar")).toBeNull();

    const clear = container.querySelector<HTMLButtonElement>('button[aria-label="Clear chat"]');
    act(() => {
      clear?.click();
    });
    const yes = [...container.querySelectorAll("button")].find((b) => b.textContent === "yes");
    act(() => {
      yes?.click();
    });
    expect(deleteConversation).toHaveBeenCalledWith(ME, BOB);

    act(() => {
      root.unmount();
    });
  });

  it("leaves a scrolled-up list alone on a received message until the user goes to the end", async () => {
    const { session, messaging, stores } = fakeSession();
    const { messages } = stores;
    const received = (id: string) => ({
      id,
      senderPeerId: BOB,
      senderName: "bob",
      recipientPeerId: ME,
      body: `message ${id}`,
      timestamp: Date.now(),
      encrypted: false,
      messageType: "text" as const,
    });
    messages.addMessage(received("01A"));
    const root = createRoot(container);
    act(() => {
      root.render(
        <AppSessionProvider value={{ session, messaging, stores }}>
          <DirectView peerId={BOB} peerName="bob" sidebarOpen onOpenSidebar={() => {}} />
        </AppSessionProvider>,
      );
    });
    await settle();

    // A list of 2000 px in a 400 px frame, scrolled to its top (jsdom lays nothing out).
    const list = container.querySelector<HTMLDivElement>(".conversation-list");
    if (!list) throw new Error("no list");
    Object.defineProperty(list, "scrollHeight", { value: 2000 });
    Object.defineProperty(list, "clientHeight", { value: 400 });
    const smoothScrolls: unknown[] = [];
    list.scrollTo = ((options: ScrollToOptions) => smoothScrolls.push(options)) as never;
    act(() => {
      list.scrollTop = 0;
      list.dispatchEvent(new Event("scroll"));
    });
    const scrollDown = () =>
      container.querySelector<HTMLButtonElement>('button[aria-label="Scroll to bottom"]');
    expect(scrollDown()).not.toBeNull();

    act(() => {
      messages.addMessage(received("01B"));
      messages.unread.increment(BOB);
      // The views hear of changes at the next frame; this one is now.
      messages.flushChanges();
    });
    await settle();
    expect(container.textContent).toContain("message 01B");
    expect(list.scrollTop).toBe(0);
    expect(messages.unread.get(BOB)).toBe(1);

    act(() => {
      scrollDown()?.click();
    });
    expect(smoothScrolls).toEqual([{ top: 2000, behavior: "smooth" }]);
    expect(messages.unread.get(BOB)).toBe(0);
    expect(scrollDown()).toBeNull();
    act(() => {
      root.unmount();
    });
  });
  it("warns on an unproven link to the peer only, and says nothing once it is proven", async () => {
    const { session, messaging, stores } = fakeSession();
    const root = createRoot(container);
    act(() => {
      root.render(
        <AppSessionProvider value={{ session, messaging, stores }}>
          <DirectView peerId={BOB} peerName="bob" sidebarOpen onOpenSidebar={() => {}} />
        </AppSessionProvider>,
      );
    });
    await settle();
    const warning = () =>
      [...container.querySelectorAll('[role="alert"]')].find(
        (element) => element.textContent === "Connection not verified",
      );
    const cases: [string, Map<string, "pending" | "proven" | "unproven">, boolean][] = [
      ["no link", new Map(), false],
      ["proof under way", new Map([[BOB, "pending"]]), false],
      ["another peer's link unproven", new Map([["d".repeat(64), "unproven"]]), false],
      ["unproven", new Map([[BOB, "unproven"]]), true],
      ["proven (a new link)", new Map([[BOB, "proven"]]), false],
    ];
    for (const [name, linkProofs, shown] of cases) {
      act(() => {
        session.state.update({ linkProofs });
      });
      expect(warning() !== undefined, name).toBe(shown);
    }
    act(() => {
      root.unmount();
    });
  });
});
