import type { Invoke } from "../native/bridgeMessages";
import type { ChannelOpenSteps } from "../peers/channelOpenSteps";
import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import type { GroupStore } from "../stores/groupStore";
import type { MessageStore } from "../stores/messageStore";
import { ChangeExchange } from "./changeExchange";
import { MessageListSync } from "./messageListSync";
import type { MessagingHost } from "./messagingHost";

export interface HistorySyncDeps {
  invoke: Invoke;
  messages: MessageStore;
  groups: GroupStore;
  setTimer?: (ms: number, action: () => void) => () => void;
}

/**
 * History sync for one network session: the message-list exchange with every peer and the change
 * exchange with the own identity's other devices. It fills the "sync-start" on-open slot, owns the
 * five sync message types, loads the kept feed positions at start, and tells the linked own device
 * after every local write of the stored messages.
 */
export class HistorySync {
  private list: MessageListSync | null = null;
  private changes: ChangeExchange | null = null;

  constructor(private readonly deps: HistorySyncDeps) {}

  /** Connects the running session; nothing is exchanged before. */
  attach(host: MessagingHost): void {
    const { invoke, messages, groups } = this.deps;
    const list = new MessageListSync({
      host,
      messages,
      groups,
      ...(this.deps.setTimer ? { setTimer: this.deps.setTimer } : {}),
    });
    this.list = list;
    this.changes = new ChangeExchange({
      host,
      invoke,
      messages,
      sendSyncRequest: (peerId) => {
        list.sendSyncRequest(peerId);
      },
      ...(this.deps.setTimer ? { setTimer: this.deps.setTimer } : {}),
    });
  }

  /** The start-up load of the kept feed positions. */
  async loadSyncStates(): Promise<void> {
    await this.changes?.loadSyncStates();
  }

  /** A local write of the stored messages: the own device hears of it shortly. */
  schedulePush(): void {
    this.changes?.schedulePush();
  }

  registerHandlers(handlers: PeerMessageHandlers): void {
    handlers.register("sync-request", (_context, peerId, message) =>
      this.list?.receiveRequest(peerId, message),
    );
    handlers.register("sync-response", (_context, peerId, { messages }) => {
      this.list?.receiveResponse(peerId, messages);
    });
    handlers.register("cr-sync-request", (_context, peerId, message) =>
      this.changes?.receiveRequest(peerId, message),
    );
    handlers.register("cr-sync-response", (_context, peerId, message) =>
      this.changes?.receiveResponse(peerId, message),
    );
    handlers.register("cr-sync-push", (_context, peerId) => {
      this.changes?.receivePush(peerId);
    });
  }

  registerOpenSteps(steps: ChannelOpenSteps): void {
    steps.register("sync-start", (step) => {
      void this.changes?.startSync(step.peerId);
    });
  }

  stop(): void {
    this.list?.stop();
    this.changes?.stop();
  }
}
