import { describe, expect, it } from "vitest";
import { ChangeNotifier } from "../../src/base/observableStore";
import type { Invoke } from "../../src/native/bridgeMessages";
import { createClientStores } from "../../src/stores/clientStores";
import { ManualFrames } from "./frames";

describe("change notifier coalesced per frame", () => {
  it("calls each listener once per frame with the final state, and the version moves at once", () => {
    const frames = new ManualFrames();
    const notifier = new ChangeNotifier(frames.schedule);
    let state = 0;
    const seen: [number, number][] = [];
    notifier.subscribe(() => seen.push([state, notifier.version()]));

    for (state = 1; state <= 3; state += 1) notifier.notify();
    state = 3;
    expect(notifier.version()).toBe(3);
    expect(seen).toEqual([]);
    expect(frames.pending).toBe(1);

    frames.next();
    expect(seen).toEqual([[3, 3]]);
    // Nothing changed since: the next frame calls nobody.
    frames.next();
    expect(seen).toEqual([[3, 3]]);

    state = 4;
    notifier.notify();
    frames.next();
    expect(seen).toEqual([
      [3, 3],
      [4, 4],
    ]);
  });

  it("calls a listener subscribed mid-frame, and none removed mid-frame", () => {
    const frames = new ManualFrames();
    const notifier = new ChangeNotifier(frames.schedule);
    const calls: string[] = [];
    const removeEarly = notifier.subscribe(() => calls.push("removed"));
    notifier.notify();
    notifier.subscribe(() => calls.push("late"));
    removeEarly();
    frames.next();
    expect(calls).toEqual(["late"]);
  });

  it("flush calls the listeners at once, and the frame then finds nothing waiting", () => {
    const frames = new ManualFrames();
    const notifier = new ChangeNotifier(frames.schedule);
    let calls = 0;
    notifier.subscribe(() => (calls += 1));
    notifier.flush();
    expect(calls).toBe(0);
    notifier.notify();
    notifier.flush();
    expect(calls).toBe(1);
    frames.next();
    expect(calls).toBe(1);
  });

  it("without a scheduler, notifies each change as it is made", () => {
    const notifier = new ChangeNotifier();
    let calls = 0;
    notifier.subscribe(() => (calls += 1));
    notifier.notify();
    notifier.notify();
    expect(calls).toBe(2);
  });
});

describe("message store notifications", () => {
  const ME = "a".repeat(64);
  const PEER = "b".repeat(64);
  // The writes go nowhere: this is about what the views hear, not what is stored.
  const invoke: Invoke = () => Promise.resolve(null as never);

  it("an add, its sent mark and its receipt in one frame reach a view once, in their final state", () => {
    const frames = new ManualFrames();
    const { messages } = createClientStores(invoke, {
      frames: frames.schedule,
      setInterval: () => 0,
      clearInterval: () => undefined,
    });
    const seen: (string | undefined)[][] = [];
    messages.changes.subscribe(() =>
      seen.push(messages.getConversation(ME, PEER).map((m) => messages.getMessageStatus(m, ME))),
    );
    const unreadSeen: ReadonlyMap<string, number>[] = [];
    messages.unread.changes.subscribe(() => unreadSeen.push(messages.unread.snapshot()));

    const message = messages.createMessage({
      senderPeerId: ME,
      senderName: "me",
      recipientPeerId: PEER,
      body: "hello",
    });
    messages.addMessage(message);
    messages.markSent(message.id);
    messages.markDelivered([message.id]);
    const before = messages.unread.snapshot();
    messages.unread.increment(PEER);
    messages.unread.increment(PEER);
    expect(seen).toEqual([]);

    frames.next();
    expect(seen).toEqual([["delivered"]]);
    expect(unreadSeen).toHaveLength(1);
    expect(unreadSeen[0]?.get(PEER)).toBe(2);
    // A snapshot is its own map: the earlier one did not move, and reading again gives the same.
    expect(before.get(PEER)).toBeUndefined();
    expect(messages.unread.snapshot()).toBe(unreadSeen[0]);
  });
});
