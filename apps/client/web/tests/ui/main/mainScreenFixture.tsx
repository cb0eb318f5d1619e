import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { Invoke } from "../../../src/native/bridgeMessages";
import type { IdentityInfo } from "../../../src/native/identityCommands";
import type { NetworkSnapshot } from "../../../src/peers/networkState";
import type { MessagingEnvironment } from "../../../src/messaging/messaging";
import {
  createMessagingSession,
  type MessagingSession,
} from "../../../src/messaging/messagingSession";
import { AppSessionProvider } from "../../../src/ui/app/appSession";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export const ME = "a".repeat(58) + "00aaaa";
export const BOB = "b".repeat(58) + "11bbbb";
export const CAROL = "c".repeat(58) + "22cccc";
export const DAVE = "d".repeat(58) + "33dddd";
export const ERIN = "e".repeat(58) + "44eeee";

export const IDENTITY: IdentityInfo = {
  public_key: ME,
  fingerprint: ME.slice(-6),
  display_name: "me",
};

/** The value, or a failed test when there is none. */
export function present<T>(value: T | null | undefined, what = "element"): T {
  if (value === null || value === undefined) throw new Error(`no ${what}`);
  return value;
}

/** Every native command succeeds with nothing; the stores' writes go nowhere. */
const quietInvoke: Invoke = <T,>() => Promise.resolve(null as T);

/**
 * A real messaging session (stores, messaging, network session) that is never started: the test
 * sets the network state directly and the identity the session would have read.
 */
export function unstartedSession(
  state: Partial<NetworkSnapshot> = {},
  messaging: Omit<MessagingEnvironment, "invoke" | "web"> = {},
): MessagingSession {
  const running = createMessagingSession(quietInvoke, {
    messaging: { ...messaging, web: undefined },
  });
  running.session.identityRef.current = IDENTITY;
  running.session.state.update({ identity: IDENTITY, ...state });
  return running;
}

/** A mounted tree inside the session's provider, with helpers to find and click by text. */
export class Mounted {
  readonly container = document.createElement("div");
  private readonly root: Root;

  constructor(running: MessagingSession, tree: ReactNode) {
    document.body.appendChild(this.container);
    this.root = createRoot(this.container);
    act(() => {
      this.root.render(<AppSessionProvider value={running}>{tree}</AppSessionProvider>);
    });
  }

  /** The section with the given accessible label. */
  section(label: string): HTMLElement | null {
    return this.container.querySelector(`section[aria-label="${label}"]`);
  }

  button(name: string, within: ParentNode = this.container): HTMLButtonElement {
    const found = [...within.querySelectorAll("button")].find(
      (button) => button.getAttribute("aria-label") === name || button.textContent === name,
    );
    if (!found) throw new Error(`no button "${name}"`);
    return found;
  }

  /** Runs a change to the session's state or stores and lets the views redraw. */
  change(action: () => void): void {
    act(action);
  }

  click(element: HTMLElement): void {
    act(() => {
      element.click();
    });
  }

  unmount(): void {
    act(() => {
      this.root.unmount();
    });
    this.container.remove();
  }
}
