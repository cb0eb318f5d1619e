// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import { createMessagingSession } from "../../src/messaging/messagingSession";
import { log } from "../../src/base/logger";
import { AppSessionProvider } from "../../src/ui/app/appSession";
import { SearchPanel } from "../../src/ui/conversation/SearchPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const quietInvoke: Invoke = <T,>() => Promise.resolve(null as T);

function typeQuery(field: HTMLInputElement, text: string) {
  // React watches the element's own value; the prototype's setter changes it underneath.
  const value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
  act(() => {
    value?.set?.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function elapse(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("search panel", () => {
  const container = document.createElement("div");
  document.body.appendChild(container);
  afterEach(() => {
    vi.useRealTimers();
    container.innerHTML = "";
  });

  it("searches 300 ms after the last change, lists hits, reports failures, closes on Escape", async () => {
    vi.useFakeTimers();
    const running = createMessagingSession(quietInvoke, { messaging: { web: undefined } });
    const search = vi.spyOn(running.stores.messages, "searchMessages");
    const logged = vi.spyOn(log.db, "error").mockImplementation(() => undefined);
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const root = createRoot(container);
    act(() => {
      root.render(
        <AppSessionProvider value={running}>
          <SearchPanel onSelect={onSelect} onClose={onClose} />
        </AppSessionProvider>,
      );
    });
    const field = container.querySelector<HTMLInputElement>(
      'input[aria-label="Search all messages"]',
    );
    if (!field) throw new Error("no search field");
    expect(document.activeElement).toBe(field);

    search.mockResolvedValueOnce([
      { messageId: "01A", snippet: "<mark>lunch</mark> at noon", senderName: "", timestamp: 0 },
    ]);
    typeQuery(field, "lu");
    await elapse(200);
    typeQuery(field, "lunch");
    await elapse(299);
    expect(search).not.toHaveBeenCalled();
    await elapse(1);
    expect(search.mock.calls).toEqual([["lunch", 20]]);
    const hit = container.querySelector<HTMLButtonElement>(".search-result");
    expect(hit?.textContent).toContain("Unknown");
    expect(hit?.querySelector("mark")?.textContent).toBe("lunch");
    act(() => {
      hit?.click();
    });
    expect(onSelect).toHaveBeenCalledWith("01A");

    // Blank text clears at once and asks nothing.
    typeQuery(field, "   ");
    await elapse(1000);
    expect(search).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".search-result")).toBeNull();
    expect(container.textContent).not.toContain("No results found");

    search.mockRejectedValueOnce(new Error("fts5: syntax error"));
    typeQuery(field, '"');
    await elapse(300);
    expect(logged).toHaveBeenCalledWith("search failed:", "fts5: syntax error");
    expect(container.textContent).toContain("No results found");

    act(() => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => {
      root.unmount();
    });
  });
});
