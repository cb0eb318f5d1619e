// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { crashReports } from "../../src/stores/crashReports";
import { log } from "../../src/base/logger";
import { ErrorBoundary } from "../../src/ui/ErrorBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let failing = true;
function Fragile() {
  if (failing) throw new Error("cannot draw the conversation");
  return <p>drawn</p>;
}

describe("error boundary", () => {
  const container = document.createElement("div");
  afterEach(() => {
    container.innerHTML = "";
  });

  it("logs, records a render-error report, shows the fallback, and renders again on try again", () => {
    const record = vi.spyOn(crashReports, "record").mockImplementation(() => undefined as never);
    const logError = vi.spyOn(log.app, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const root = createRoot(container);
    failing = true;
    act(() => {
      root.render(
        <ErrorBoundary>
          <Fragile />
        </ErrorBoundary>,
      );
    });

    expect(container.textContent).toContain("Something went wrong");
    expect(container.querySelector("pre")?.textContent).toBe("cannot draw the conversation");
    expect(logError).toHaveBeenCalledWith(
      "uncaught error:",
      "cannot draw the conversation",
      expect.stringContaining("Fragile"),
    );
    expect(record).toHaveBeenCalledTimes(1);
    const [message, stack, source] = record.mock.calls[0] ?? [];
    expect([message, source]).toEqual(["cannot draw the conversation", "render-error"]);
    expect(stack).toContain("cannot draw the conversation");

    failing = false;
    const retry = [...container.querySelectorAll("button")].find(
      (b) => b.textContent === "try again",
    );
    act(() => {
      retry?.click();
    });
    expect(container.textContent).toBe("drawn");
    act(() => {
      root.unmount();
    });
  });
});
