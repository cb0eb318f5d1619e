import { describe, expect, it, vi } from "vitest";
import type { HeldMessage } from "../../src/stores/chatMessageRecord";
import { log } from "../../src/base/logger";
import { openBody, type DecryptArgs, type OpenDeps } from "../../src/messaging/messageBodies";
import {
  FIRST_STEP_ROWS,
  focusRange,
  LATER_STEP_ROWS,
  planDecrypt,
  runDecrypt,
  type BodyOpener,
  type DisplayedMessage,
  type RowRange,
  type ShownConversation,
} from "../../src/ui/conversation/decryptForDisplay";
import { IDLE_DEADLINE_MS, scheduleIdle } from "../../src/ui/conversation/useDisplayedConversation";

const ME = "a".repeat(64);
const PEER = "b".repeat(64);
const PEER_KEY = "c".repeat(64);

function message(id: string, fields: Partial<HeldMessage> = {}): HeldMessage {
  return {
    id,
    senderPeerId: PEER,
    senderName: "bob",
    recipientPeerId: ME,
    body: `sealed-${id}`,
    timestamp: 1,
    encrypted: true,
    messageType: "text",
    ...fields,
  };
}

/**
 * Messaging's body opening over fake keys and a decrypt command that "opens" a body by dropping
 * its "sealed-" prefix.
 */
function fakeDeps(keys: Record<string, string> = { [PEER]: PEER_KEY }) {
  const cache = new Map<string, string>();
  const decrypt = vi.fn((args: DecryptArgs) =>
    args.ciphertextHex.startsWith("sealed-")
      ? Promise.resolve(args.ciphertextHex.slice("sealed-".length))
      : Promise.reject(new Error("authentication failed")),
  );
  const openDeps: OpenDeps = {
    localPeerId: ME,
    keyOf: (peerId) => keys[peerId],
    cached: (m) => cache.get(m.id),
    cache: (m, text) => cache.set(m.id, text),
    decrypt,
  };
  const deps: BodyOpener = { open: (m) => openBody(m, openDeps) };
  return { deps, decrypt, cache };
}

async function pass(
  shown: ShownConversation | null,
  source: HeldMessage[],
  keyVersion: number,
  deps: BodyOpener,
): Promise<ShownConversation> {
  const plan = planDecrypt(shown, source, keyVersion);
  const items = await runDecrypt(plan, source, shown?.items ?? [], deps, () => false);
  if (items === null) throw new Error("cancelled");
  return { items, keyVersion };
}

const bodies = (items: readonly DisplayedMessage[]) => items.map((item) => item.body);

describe("decrypt for display", () => {
  it("opens only the appended messages when the list grew at its end", async () => {
    const { deps, decrypt, cache } = fakeDeps();
    const first = await pass(null, [message("01"), message("02")], 7, deps);
    expect(bodies(first.items)).toEqual(["01", "02"]);
    expect([...cache.keys()]).toEqual(["01", "02"]);
    decrypt.mockClear();

    const grown = [message("01"), message("02"), message("03")];
    expect(planDecrypt(first, grown, 7)).toMatchObject({ kind: "append" });
    const second = await pass(first, grown, 7, deps);
    expect(decrypt.mock.calls.map(([args]) => args.ciphertextHex)).toEqual(["sealed-03"]);
    expect(bodies(second.items)).toEqual(["01", "02", "03"]);
    // Rows already shown keep their entries, so memoised rows do not redraw.
    expect(second.items[0]).toBe(first.items[0]);
  });

  it.each([
    { label: "the key version changed", source: ["01", "02", "03"], version: 8 },
    { label: "a message was removed", source: ["02", "03"], version: 7 },
    { label: "an id changed place", source: ["02", "01", "03"], version: 7 },
  ])("makes a full pass when $label", async ({ source, version }) => {
    const { deps } = fakeDeps();
    const shown = await pass(null, [message("01"), message("02")], 7, deps);
    expect(
      planDecrypt(
        shown,
        source.map((id) => message(id)),
        version,
      ),
    ).toEqual({ kind: "full" });
  });

  it("makes a full pass after an edit and shows the new text", async () => {
    const { deps } = fakeDeps();
    const shown = await pass(null, [message("01", { encrypted: false, body: "hello" })], 7, deps);
    const edited = [
      message("01", { encrypted: false, body: "hello again", edited: true, editedAt: 5 }),
    ];
    const after = await pass(shown, edited, 7, deps);
    expect(bodies(after.items)).toEqual(["hello again"]);
  });

  it("shows the stored body without a key and opens it once the key is known", async () => {
    const logged = vi.spyOn(log.crypto, "warn").mockImplementation(() => undefined);
    const noKey = fakeDeps({});
    const source = [message("01"), message("02", { senderPeerId: ME, recipientPeerId: PEER })];
    const shown = await pass(null, source, 1, noKey.deps);
    expect(bodies(shown.items)).toEqual(["sealed-01", "sealed-02"]);
    expect(noKey.decrypt).not.toHaveBeenCalled();
    expect(logged).not.toHaveBeenCalled();

    // Something shown is still sealed: even an append-only change is a full pass.
    const grown = [...source, message("03")];
    expect(planDecrypt(shown, grown, 1)).toEqual({ kind: "full" });

    const keyed = fakeDeps();
    const opened = await pass(shown, grown, 2, keyed.deps);
    expect(bodies(opened.items)).toEqual(["01", "02", "03"]);
    // Own messages are opened with the recipient's key, others' with the sender's.
    expect(keyed.decrypt.mock.calls.map(([args]) => args.remotePeerId)).toEqual([PEER, PEER, PEER]);
  });

  it("logs a failed decryption, shows the stored text, and takes cached text without a call", async () => {
    const logged = vi.spyOn(log.crypto, "warn").mockImplementation(() => undefined);
    const { deps, decrypt, cache } = fakeDeps();
    cache.set("02", "from the cache");
    const shown = await pass(null, [message("01", { body: "c0ffee" }), message("02")], 1, deps);
    expect(bodies(shown.items)).toEqual(["c0ffee", "from the cache"]);
    expect(decrypt).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalledWith("failed to decrypt message", "authentication failed");
  });

  it("shows a list without encrypted messages as it is, and answers nothing once cancelled", async () => {
    const { deps, decrypt } = fakeDeps();
    const plain = [message("01", { encrypted: false, body: "hi" })];
    expect(planDecrypt(null, plain, 1)).toEqual({ kind: "as-is" });
    expect(bodies((await pass(null, plain, 1, deps)).items)).toEqual(["hi"]);
    const cancelled = await runDecrypt({ kind: "full" }, [message("01")], [], deps, () => true);
    expect(cancelled).toBeNull();
    expect(decrypt).toHaveBeenCalledTimes(1);
  });
});

describe("opening a long conversation", () => {
  it("opens the newest rows first and shows each step, the older rows as stored until reached", async () => {
    const { deps, decrypt } = fakeDeps();
    const source = Array.from({ length: 1250 }, (_, i) => message(String(i).padStart(5, "0")));
    const steps: (readonly DisplayedMessage[])[] = [];
    const items = await runDecrypt(
      { kind: "full" },
      source,
      [],
      deps,
      () => false,
      (shown) => {
        steps.push(shown);
      },
    );
    const firstCalls = decrypt.mock.calls.slice(0, FIRST_STEP_ROWS).map(([a]) => a.ciphertextHex);
    expect(firstCalls).toEqual(source.slice(-FIRST_STEP_ROWS).map((m) => m.body));

    // After the first step: the newest 100 opened, everything older as stored and not opened.
    // A drawn list after every step but the last.
    expect(steps).toHaveLength(Math.ceil((1250 - FIRST_STEP_ROWS) / LATER_STEP_ROWS));
    const first = steps[0] ?? [];
    expect(first).toHaveLength(1250);
    expect(first.filter((item) => item.opened)).toHaveLength(FIRST_STEP_ROWS);
    expect(first[1249]).toMatchObject({ body: "01249", opened: true });
    expect(first[1149]).toMatchObject({ body: "sealed-01149", opened: false });
    expect((steps[1] ?? []).filter((item) => item.opened)).toHaveLength(
      FIRST_STEP_ROWS + LATER_STEP_ROWS,
    );
    expect(items?.every((item, i) => item.opened && item.body === String(i).padStart(5, "0"))).toBe(
      true,
    );
    expect(decrypt).toHaveBeenCalledTimes(1250);
  });

  it("keeps what a cancelled pass opened, so the next pass opens only the rest", async () => {
    const { deps, decrypt, cache } = fakeDeps();
    const source = Array.from({ length: 300 }, (_, i) => message(String(i).padStart(5, "0")));
    let partial: readonly DisplayedMessage[] = [];
    const cancelled = await runDecrypt(
      { kind: "full" },
      source,
      [],
      deps,
      () => partial.length > 0,
      (shown) => {
        partial = shown;
      },
    );
    expect(cancelled).toBeNull();
    // Not from the cache: the rows shown opened are taken as they are.
    cache.clear();
    decrypt.mockClear();
    const plan = planDecrypt({ items: partial, keyVersion: 1 }, source, 1);
    expect(plan).toEqual({ kind: "full" });
    const items = await runDecrypt(plan, source, partial, deps, () => false);
    expect(decrypt).toHaveBeenCalledTimes(300 - FIRST_STEP_ROWS);
    expect(items?.every((item) => item.opened)).toBe(true);
  });
});

describe("opening the rows in view first", () => {
  const ids = (count: number) =>
    Array.from({ length: count }, (_, i) => message(String(i).padStart(5, "0")));
  /** The bodies of each call, as the indices of the rows they belong to. */
  const callsOf = (decrypt: ReturnType<typeof fakeDeps>["decrypt"]) =>
    decrypt.mock.calls.map(([args]) => Number(args.ciphertextHex.slice("sealed-".length)));

  it.each([
    ["in the middle", { first: 500, last: 560 }, { first: 380, last: 620 }],
    ["at the top", { first: 0, last: 60 }, { first: 0, last: 120 }],
    ["at the end", { first: 1940, last: 2000 }, { first: 1820, last: 2000 }],
  ])("covers the rows drawn, two views' worth above and one below, %s", (_, view, expected) => {
    expect(focusRange(view, 2000)).toEqual(expected);
  });

  it("opens the rows in and near the view before the newest, then the rest newest first", async () => {
    const { deps, decrypt } = fakeDeps();
    const source = ids(2000);
    const order: number[][] = [];
    let view: RowRange | null = focusRange({ first: 500, last: 560 }, source.length);
    const items = await runDecrypt(
      { kind: "full" },
      source,
      [],
      deps,
      () => false,
      (shown) => {
        order.push(shown.flatMap((item, i) => (item.opened ? [i] : [])));
        // The user scrolls to the top while the pass runs.
        view = focusRange({ first: 0, last: 60 }, source.length);
      },
      () => view,
    );
    const calls = callsOf(decrypt);
    // First the focus (rows 380..619), then the new focus (0..119), then a later step's worth
    // of the newest rows.
    expect(calls.slice(0, 240)).toEqual(Array.from({ length: 240 }, (_, i) => 380 + i));
    expect(calls.slice(240, 360)).toEqual(Array.from({ length: 120 }, (_, i) => i));
    expect(calls.slice(360, 360 + LATER_STEP_ROWS)).toEqual(
      Array.from({ length: LATER_STEP_ROWS }, (_, i) => 2000 - LATER_STEP_ROWS + i),
    );
    expect(order[0]).toHaveLength(240);
    expect(order[1]?.slice(0, 120)).toEqual(Array.from({ length: 120 }, (_, i) => i));
    // Every body is opened exactly once.
    expect(new Set(calls).size).toBe(2000);
    expect(calls).toHaveLength(2000);
    expect(items?.every((item) => item.opened)).toBe(true);
  });

  it("counts the view in the whole list when only appended rows are opened", async () => {
    const { deps, decrypt } = fakeDeps();
    const source = ids(1000);
    const kept = await runDecrypt({ kind: "full" }, source.slice(0, 600), [], deps, () => false);
    decrypt.mockClear();
    const plan = planDecrypt({ items: kept ?? [], keyVersion: 1 }, source, 1);
    expect(plan.kind).toBe("append");
    // Rows 700..759 of the whole list are in view: appended rows 100..159.
    await runDecrypt(
      plan,
      source,
      kept ?? [],
      deps,
      () => false,
      undefined,
      () => ({
        first: 700,
        last: 760,
      }),
    );
    expect(callsOf(decrypt).slice(0, 60)).toEqual(Array.from({ length: 60 }, (_, i) => 700 + i));
    expect(decrypt).toHaveBeenCalledTimes(400);
  });
});

describe("idle scheduling", () => {
  it("asks for an idle moment with a deadline, so a page drawing no frames still shows its list", () => {
    const requestIdleCallback = vi.fn<(task: () => void, options?: { timeout: number }) => number>(
      () => 7,
    );
    const cancelIdleCallback = vi.fn();
    vi.stubGlobal("requestIdleCallback", requestIdleCallback);
    vi.stubGlobal("cancelIdleCallback", cancelIdleCallback);
    try {
      const cancel = scheduleIdle(() => undefined);
      expect(requestIdleCallback.mock.calls[0]?.[1]).toEqual({ timeout: IDLE_DEADLINE_MS });
      cancel();
      expect(cancelIdleCallback).toHaveBeenCalledWith(7);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
