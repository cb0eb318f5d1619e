import { wire, type OutgoingPeerMessage } from "../protocol/wire";
import { log } from "../stores/logger";
import type { PeerLink } from "./PeerLink";

/**
 * What a link says when its data channel opens, in this order. The link proof starts first, so
 * that its nonce leads everything else on the link; the key exchange follows and is awaited; the
 * others are started one after another without waiting for each other.
 */
export const OPEN_STEP_ORDER = [
  "link-proof",
  "key-exchange",
  "sync-start",
  "known-servers",
  "group-keys",
  "contact-request",
  "contact-confirmation",
  "presence",
  "queued-messages",
  "transfer-resume",
  "group-announcement",
] as const;

export type OpenStepName = (typeof OPEN_STEP_ORDER)[number];

export interface OpenStepContext {
  peerId: string;
  link: PeerLink;
  /** Sends a peer message on this link, serialised with `wire`. */
  send(message: OutgoingPeerMessage): void;
}

export type OpenStep = (context: OpenStepContext) => void | Promise<void>;

/**
 * The on-open steps, one slot per name. Each feature fills the slots it owns; a slot nobody has
 * filled is skipped. A step reports its own failures; anything that still escapes is logged.
 */
export class ChannelOpenSteps {
  private readonly steps = new Map<OpenStepName, OpenStep>();

  /** Fills the slot `name`; answers the action that empties it again. */
  register(name: OpenStepName, step: OpenStep): () => void {
    this.steps.set(name, step);
    return () => {
      if (this.steps.get(name) === step) this.steps.delete(name);
    };
  }

  has(name: OpenStepName): boolean {
    return this.steps.has(name);
  }

  /** Runs the filled slots for a newly opened link. */
  async run(peerId: string, link: PeerLink): Promise<void> {
    const context: OpenStepContext = {
      peerId,
      link,
      send: (message) => {
        link.send(wire(message));
      },
    };
    for (const name of OPEN_STEP_ORDER) {
      const step = this.steps.get(name);
      if (!step) continue;
      const running = runGuarded(name, step, context);
      if (name === "key-exchange") await running;
    }
  }
}

async function runGuarded(name: OpenStepName, step: OpenStep, context: OpenStepContext) {
  try {
    await step(context);
  } catch (error) {
    log.webrtc.error(`on-open step ${name} failed:`, error);
  }
}
