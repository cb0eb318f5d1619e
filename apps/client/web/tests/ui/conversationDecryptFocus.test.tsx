// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HeldMessage } from "../../src/stores/chatMessageRecord";
import type { OpenedBody } from "../../src/messaging/messageBodies";
import type {
  BodyOpener,
  DisplayedMessage,
  RowRange,
} from "../../src/ui/conversation/decryptForDisplay";
import { useDisplayedConversation } from "../../src/ui/conversation/useDisplayedConversation";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const message = (i: number): HeldMessage => ({
  id: String(i).padStart(5, "0"),
  senderPeerId: "b".repeat(64),
  senderName: "bob",
  recipientPeerId: "a".repeat(64),
  body: `sealed-${String(i)}`,
  timestamp: i,
  encrypted: true,
  messageType: "text",
});

let root: Root | null = null;

/** An opener whose answers the test gives: each asked body waits until `answer` opens it. */
function heldOpener() {
  const asked: { body: string; resolve: (opened: OpenedBody) => void }[] = [];
  const opener: BodyOpener = {
    open: (m) =>
      new Promise<OpenedBody>((resolve) => {
        asked.push({ body: m.body, resolve });
      }),
  };
  const answer = (count = asked.length) => {
    for (const { body, resolve } of asked.splice(0, count)) {
      resolve({ body: body.replace("sealed-", "text "), opened: true });
    }
  };
  return { opener, asked, answer };
}

interface Seen {
  items: readonly DisplayedMessage[];
  showingRows: (view: RowRange) => void;
}

function View(props: { source: readonly HeldMessage[]; opener: BodyOpener; seen: Seen }) {
  const { items, showingRows } = useDisplayedConversation("bob", props.source, 1, props.opener);
  props.seen.items = items;
  props.seen.showingRows = showingRows;
  return null;
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  vi.unstubAllGlobals();
});

/** Renders the view over `source`; idle moments never come unless a test says so. */
async function show(source: readonly HeldMessage[], opener: BodyOpener, seen: Seen) {
  await act(async () => {
    root ??= createRoot(document.createElement("div"));
    root.render(<View source={source} opener={opener} seen={seen} />);
    await Promise.resolve();
  });
}

/** Opens the bodies asked so far; React draws what follows before `act` returns. */
async function answerAll(answer: () => void) {
  await act(async () => {
    answer();
    await Promise.resolve();
  });
}

const openedRows = (seen: Seen) => seen.items.flatMap((item, i) => (item.opened ? [i] : []));
const range = (first: number, last: number) =>
  Array.from({ length: last - first }, (_, i) => first + i);

describe("opening what the list draws", () => {
  it("opens the rows the user scrolled to before the older rest, and draws them as they come", async () => {
    vi.stubGlobal(
      "requestIdleCallback",
      vi.fn(() => 1),
    );
    vi.stubGlobal("cancelIdleCallback", vi.fn());
    const { opener, asked, answer } = heldOpener();
    const seen: Seen = { items: [], showingRows: () => undefined };
    const source = Array.from({ length: 2200 }, (_, i) => message(i));
    await show(source, opener, seen);
    expect(asked).toHaveLength(100);
    await answerAll(answer);
    expect(openedRows(seen)).toEqual(range(2100, 2200));

    // Meanwhile the user flung the list to the top: rows 0..39 are drawn.
    seen.showingRows({ first: 0, last: 40 });
    await answerAll(answer);
    // Those rows and a view below them (there is nothing above) are next, not rows 1850..2099.
    expect(asked.map((item) => item.body)).toEqual(range(0, 80).map((i) => `sealed-${String(i)}`));
    await answerAll(answer);
    expect(openedRows(seen).slice(0, 80)).toEqual(range(0, 80));
    expect(seen.items[0]?.body).toBe("text 0");
  });

  it("starts a pass waiting for idle at once when the drawn rows still show sealed bodies", async () => {
    const requestIdleCallback = vi.fn(() => 1);
    vi.stubGlobal("requestIdleCallback", requestIdleCallback);
    vi.stubGlobal("cancelIdleCallback", vi.fn());
    const { opener, asked, answer } = heldOpener();
    const seen: Seen = { items: [], showingRows: () => undefined };
    const source = Array.from({ length: 2200 }, (_, i) => message(i));
    await show(source, opener, seen);
    await answerAll(answer);
    // An older message is read in: the running pass is dropped, the next one waits for idle.
    const grown = [message(-1), ...source];
    await show(grown, opener, seen);
    asked.length = 0;
    expect(requestIdleCallback).toHaveBeenCalled();

    // Opened rows in view and above them (2140..2199): nothing is hurried.
    seen.showingRows({ first: 2180, last: 2200 });
    expect(asked).toHaveLength(0);

    // Sealed rows in view: the pass starts without waiting for idle, with them first.
    seen.showingRows({ first: 1000, last: 1040 });
    await act(async () => {
      await Promise.resolve();
    });
    expect(asked[0]?.body).toBe("sealed-920");
    await answerAll(answer);
    expect(seen.items.slice(1001, 1041).every((item) => item.opened)).toBe(true);
  });
});
