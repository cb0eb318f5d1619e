// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../../src/protocol/peerMessages";
import { MessageRow, type MessageRowProps } from "../../../src/ui/message/MessageRow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const LOCAL = "aa".repeat(32);
const OTHER = "bb".repeat(32);

function props(overrides: Partial<MessageRowProps> = {}): MessageRowProps {
  const message: ChatMessage = {
    id: "m1",
    senderPeerId: LOCAL,
    senderName: "Me",
    recipientPeerId: OTHER,
    body: "hello",
    timestamp: Date.UTC(2026, 0, 5, 10, 30),
    encrypted: false,
    messageType: "text",
  };
  return {
    message,
    displayBody: message.body,
    own: true,
    senderName: "Me",
    localPeerId: LOCAL,
    editing: false,
    editText: "",
    pickerOpen: false,
    onStartEdit: vi.fn(),
    onCancelEdit: vi.fn(),
    onEditTextChange: vi.fn(),
    onSaveEdit: vi.fn(),
    onReply: vi.fn(),
    onDelete: vi.fn(),
    onTogglePicker: vi.fn(),
    onToggleReaction: vi.fn(),
    ...overrides,
  };
}

describe("message row", () => {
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
  });

  const draw = (p: MessageRowProps): void => {
    act(() => {
      root.render(<MessageRow {...p} />);
    });
  };
  const button = (label: string): HTMLButtonElement | null =>
    container.querySelector(`button[aria-label="${label}"]`);

  it("shows markup in a body as text and links only http(s) addresses", () => {
    draw(
      props({
        displayBody: "<img src=x onerror=alert(1)> **hi** https://example.com/a.",
        own: false,
        senderName: "Bob",
        message: { ...props().message, senderPeerId: OTHER },
      }),
    );
    const body = container.querySelector(".message-row__body");
    expect(container.querySelector("img")).toBeNull();
    expect(body?.textContent).toBe("<img src=x onerror=alert(1)> hi https://example.com/a.");
    expect(body?.querySelector("strong")?.textContent).toBe("hi");
    const anchor = body?.querySelector("a");
    expect(anchor?.getAttribute("href")).toBe("https://example.com/a");
    expect(anchor?.getAttribute("target")).toBe("_blank");
    expect(anchor?.getAttribute("rel")).toBe("noopener noreferrer");
    expect(container.querySelector("#msg-m1")).not.toBeNull();
    // Someone else's message can be reacted to and replied to, not edited or deleted.
    expect(button("React to message")).not.toBeNull();
    expect(button("Reply to message")).not.toBeNull();
    expect(button("Edit message")).toBeNull();
    expect(button("Delete message")).toBeNull();
  });

  it("marks a failed message and retries it by id", () => {
    const onRetry = vi.fn();
    draw(props({ status: "failed", onRetry }));
    const mark = container.querySelector(".message-row__mark");
    expect([mark?.textContent, mark?.getAttribute("title")]).toEqual(["✗", "Failed to send"]);
    act(() => {
      button("Retry sending message")?.click();
    });
    expect(onRetry).toHaveBeenCalledWith("m1");

    draw(props({ status: "delivered", onRetry }));
    expect(container.querySelector(".message-row__mark")?.getAttribute("title")).toBe(
      "Delivered to peer",
    );
    expect(button("Retry sending message")).toBeNull();
  });

  it("lists reaction chips in store order, highlights the local user's, toggles by emoji", () => {
    const onToggleReaction = vi.fn();
    const reactions = new Map([
      ["🎉", [OTHER]],
      ["👍", [OTHER, LOCAL]],
    ]);
    draw(props({ reactions, onToggleReaction, pickerOpen: true }));
    const chips = [...container.querySelectorAll(".reaction-chip")];
    expect(chips.map((c) => c.getAttribute("aria-label"))).toEqual([
      "🎉 reaction (1)",
      "👍 reaction (2)",
    ]);
    expect(chips.map((c) => c.classList.contains("reaction-chip--mine"))).toEqual([false, true]);
    act(() => {
      (chips[1] as HTMLButtonElement).click();
      button("React with 😮")?.click();
    });
    expect(onToggleReaction.mock.calls).toEqual([
      ["m1", "👍"],
      ["m1", "😮"],
    ]);
  });

  it("saves trimmed edits on save or Enter, and only closes on empty text", () => {
    const onSaveEdit = vi.fn();
    const onCancelEdit = vi.fn();
    draw(props({ editing: true, editText: "  new words  ", onSaveEdit, onCancelEdit }));
    const field = container.querySelector<HTMLInputElement>('input[aria-label="Edit message"]');
    expect(document.activeElement).toBe(field);
    act(() => {
      field?.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(onSaveEdit).toHaveBeenCalledWith("new words");

    draw(props({ editing: true, editText: "   ", onSaveEdit, onCancelEdit }));
    const save = [...container.querySelectorAll("button")].find((b) => b.textContent === "save");
    act(() => {
      save?.click();
    });
    expect(onSaveEdit).toHaveBeenCalledTimes(1);
    expect(onCancelEdit).toHaveBeenCalledTimes(1);
  });
});
