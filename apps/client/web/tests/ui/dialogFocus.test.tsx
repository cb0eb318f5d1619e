// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Dialog } from "../../src/ui/common/Dialog";
import { keepTabInside } from "../../src/ui/common/focusScope";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function tab(shiftKey = false): KeyboardEvent {
  return new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
}

describe("keepTabInside", () => {
  const root = document.createElement("div");
  root.tabIndex = -1;
  root.innerHTML = `
    <button id="first">first</button>
    <button id="off" disabled>disabled</button>
    <input id="middle" />
    <span tabindex="-1" id="skipped">not a stop</span>
    <div hidden><button id="hidden">hidden</button></div>
    <a href="#x" id="last">last</a>`;
  const outside = document.createElement("button");
  document.body.append(root, outside);
  const byId = (id: string) => root.querySelector<HTMLElement>(`#${id}`);

  it.each([
    { from: "last", shift: false, to: "first", moved: true },
    { from: "first", shift: true, to: "last", moved: true },
    { from: "root", shift: true, to: "last", moved: true },
    { from: "outside", shift: false, to: "first", moved: true },
    { from: "outside", shift: true, to: "last", moved: true },
    // Inside the stops the browser moves the focus itself.
    { from: "first", shift: false, to: "first", moved: false },
    { from: "middle", shift: true, to: "middle", moved: false },
  ])("Tab (shift $shift) from $from lands on $to", ({ from, shift, to, moved }) => {
    const start = from === "root" ? root : from === "outside" ? outside : byId(from);
    start?.focus();
    const event = tab(shift);
    expect(keepTabInside(root, event)).toBe(moved);
    expect(event.defaultPrevented).toBe(moved);
    expect(document.activeElement).toBe(byId(to));
  });

  it("keeps the focus on a root without stops and ignores other keys", () => {
    const empty = document.createElement("div");
    empty.tabIndex = -1;
    empty.innerHTML = "<p>text only</p>";
    document.body.append(empty);
    outside.focus();
    expect(keepTabInside(empty, tab())).toBe(true);
    expect(document.activeElement).toBe(empty);
    const other = new KeyboardEvent("keydown", { key: "a", cancelable: true });
    expect(keepTabInside(empty, other)).toBe(false);
    empty.remove();
  });
});

/**
 * A page with an opener button and a dialog it opens; the dialog's "Done" action closes it, and
 * "Next" replaces it by a second dialog (as the peer info dialog is replaced by the safety
 * number).
 */
function Page() {
  const [open, setOpen] = useState<"none" | "first" | "second">("none");
  const close = () => {
    setOpen("none");
  };
  return (
    <>
      <button
        type="button"
        onClick={() => {
          setOpen("first");
        }}
      >
        Open
      </button>
      <button type="button">Behind</button>
      {open === "first" ? (
        <Dialog title="First" onClose={close} closeLabel="Close first">
          <input aria-label="Field" />
          <button
            type="button"
            onClick={() => {
              setOpen("second");
            }}
          >
            Next
          </button>
          <button type="button" onClick={close}>
            Done
          </button>
        </Dialog>
      ) : null}
      {open === "second" ? (
        <Dialog title="Second" onClose={close} closeLabel="Close second">
          <p>text</p>
        </Dialog>
      ) : null}
    </>
  );
}

describe("dialog focus", () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
    act(() => {
      root.render(<Page />);
    });
  });
  afterEach(() => {
    act(() => {
      root.unmount();
    });
    container.remove();
  });

  const button = (name: string) =>
    [...container.querySelectorAll<HTMLButtonElement>("button")].find(
      (element) => (element.getAttribute("aria-label") ?? element.textContent) === name,
    );
  const dialog = () => container.querySelector<HTMLElement>('[role="dialog"]');
  const press = (event: KeyboardEvent) => {
    document.activeElement?.dispatchEvent(event);
  };
  /** Clicks and lets the focus return (queued after the dialog's removal) run. */
  async function click(name: string) {
    await act(async () => {
      button(name)?.click();
      await Promise.resolve();
    });
  }
  async function openFirst() {
    button("Open")?.focus();
    await click("Open");
    expect(document.activeElement).toBe(dialog());
  }

  it("holds Tab and Shift+Tab inside, from the panel and from both ends", async () => {
    await openFirst();
    press(tab(true));
    expect(document.activeElement).toBe(button("Done"));
    press(tab());
    expect(document.activeElement).toBe(button("Close first"));
    press(tab(true));
    expect(document.activeElement).toBe(button("Done"));
  });

  it.each([
    {
      how: "Escape",
      close: () => {
        press(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      },
    },
    { how: "the close button", close: () => button("Close first")?.click() },
    { how: "its action", close: () => button("Done")?.click() },
  ])("gives the focus back to its opener when closed by $how", async ({ close }) => {
    await openFirst();
    button("Done")?.focus();
    await act(async () => {
      close();
      await Promise.resolve();
    });
    expect(dialog()).toBeNull();
    expect(document.activeElement).toBe(button("Open"));
  });

  it("hands its opener to the dialog that replaces it", async () => {
    await openFirst();
    button("Next")?.focus();
    await click("Next");
    expect(dialog()?.getAttribute("aria-label")).toBe("Second");
    expect(document.activeElement).toBe(dialog());
    await act(async () => {
      press(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await Promise.resolve();
    });
    expect(document.activeElement).toBe(button("Open"));
  });
});
