// @vitest-environment jsdom
import { act, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { NetworkSession } from "../../../src/peers/NetworkSession";
import { useNetworkSession, useNetworkSnapshot } from "../../../src/ui/app/useNetworkSession";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Status({ create }: { create: () => NetworkSession }) {
  const session = useNetworkSession(create);
  return session ? <Connected session={session} /> : <p>starting</p>;
}

function Connected({ session }: { session: NetworkSession }) {
  const snapshot = useNetworkSnapshot(session.state);
  return <p>{snapshot.connected ? "online" : `offline, attempt ${snapshot.reconnectAttempt}`}</p>;
}

describe("useNetworkSession", () => {
  it("keeps exactly one running session under strict mode, redraws on changes, stops on unmount", async () => {
    const made: { session: NetworkSession; starts: number; stops: number }[] = [];
    const create = () => {
      const session = new NetworkSession({
        invoke: () => Promise.reject(new Error("No identity loaded")),
      });
      const record = { session, starts: 0, stops: 0 };
      vi.spyOn(session, "start").mockImplementation(() => {
        record.starts += 1;
        return Promise.resolve();
      });
      vi.spyOn(session, "stop").mockImplementation(() => {
        record.stops += 1;
      });
      made.push(record);
      return session;
    };
    const container = document.createElement("div");
    const root = createRoot(container);
    await act(async () => {
      root.render(
        <StrictMode>
          <Status create={create} />
        </StrictMode>,
      );
      await Promise.resolve();
    });
    const live = made.filter((record) => record.starts === 1 && record.stops === 0);
    expect(live).toHaveLength(1);
    expect(made.every((record) => record.starts === 1)).toBe(true);
    const current = live[0]?.session;
    expect(container.textContent).toBe("offline, attempt 0");

    act(() => {
      current?.state.update({ reconnectAttempt: 3 });
    });
    expect(container.textContent).toBe("offline, attempt 3");

    act(() => {
      root.unmount();
    });
    expect(made.every((record) => record.stops === 1)).toBe(true);
  });
});
