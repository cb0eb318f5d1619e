import type { Invoke } from "../native/bridgeMessages";
import { identityCommands } from "../native/identityCommands";
import { invoke as defaultInvoke } from "../native/invoke";
import type { ChannelOpenSteps } from "../peers/channelOpenSteps";
import type { NetworkFeatures, PresenceStatus } from "../peers/networkFeatures";
import type { ClientStores } from "../stores/clientStores";
import type { KnownKeyRow } from "../stores/knownKeyRow";
import type { KeyValueStorage } from "../base/localSettings";
import { errorText as errorTextOf } from "../base/errorText";
import type { FileEntry } from "../transfer/fileAccess";
import { ContactRequests } from "./contactRequests";
import { browserNotifications, DesktopNotifier, type WebNotifications } from "./desktopNotifier";
import { ReadAcknowledgements } from "./readAcknowledgements";
import { DeliveryReceipts } from "./deliveryReceipts";
import { registerDirectMessageHandlers } from "./directMessageHandlers";
import { DirectMessaging } from "./directMessaging";
import { GroupMessageHandlers } from "./groupMessageHandlers";
import { GroupMessaging } from "./groupMessaging";
import type { GroupRecord } from "../stores/groupStore";
import { HistorySync } from "./historySync";
import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import { KeyTrust } from "./keyTrust";
import { MessageBodies } from "./messageBodies";
import { linkOpen, localIdentity, sendToPeer, type MessagingHost } from "./messagingHost";
import { NotificationSound, type CreateSound } from "./notificationSound";
import { PresenceTracker, type ActivityTarget } from "./presenceTracker";
import { safetyNumber } from "./safetyNumber";
import { TypingTracker, type TimerHost } from "./typingTracker";
import { createFileTransfers } from "./fileTransfers";
import type { FileTransferManager } from "../transfer/FileTransferManager";
import { CallController, type CallEnvironment, type CallHost } from "../calls/CallController";
import { runtimeConfig } from "../native/runtimeConfig";

/** Where messaging meets the page; every member has the browser's own as default. */
export interface MessagingEnvironment {
  invoke?: Invoke;
  storage?: KeyValueStorage;
  /** The web view's notifications; none where it has none. */
  web?: WebNotifications;
  hasFocus?: () => boolean;
  /** Where user activity is observed (the window). */
  activityTarget?: ActivityTarget;
  createSound?: CreateSound;
  timers?: TimerHost;
  /**
   * Told after every local write of the stored messages (a message, receipt, edit, delete or
   * clear), beside history sync's push to the own devices.
   */
  onLocalChange?: () => void;
  /** Capture, devices and the bot voice connection of calls. */
  calls?: Omit<CallEnvironment, "storage">;
}

const NO_KEYS: ReadonlyMap<string, string> = new Map();

function pageHasFocus(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}

function pageWindow(): ActivityTarget | undefined {
  return typeof window === "undefined" ? undefined : window;
}

/**
 * Direct and group messaging, contacts and key trust for one network session: it plugs its
 * start-up loads, message owners, on-open steps and link clean-up into the session as
 * `features`, and, once `attach`ed to the running session, offers the conversation operations to
 * the views.
 */
export class Messaging {
  readonly features: NetworkFeatures;
  readonly typing: TypingTracker;
  readonly presence: PresenceTracker;
  readonly keyTrust: KeyTrust;
  readonly contactRequests: ContactRequests;
  readonly notifier: DesktopNotifier;
  readonly sound: NotificationSound;
  readonly receipts: DeliveryReceipts;
  readonly readAcks = new ReadAcknowledgements();
  /** Seals and opens message bodies; the views ask it for the text of a row. */
  readonly bodies: MessageBodies;
  /** Files and folders offered, sent and received; the views read its snapshots. */
  readonly transfers: FileTransferManager;
  /** Brings history and own devices up to date with each peer. */
  readonly sync: HistorySync;
  /** Voice and video calls; the views read `activeCall` and `callError` from it. */
  readonly calls: CallController;
  private host: MessagingHost | null = null;
  private direct: DirectMessaging | null = null;
  private group: GroupMessaging | null = null;
  private readonly groupHandlers: GroupMessageHandlers;
  private readonly invoke: Invoke;

  constructor(
    readonly stores: ClientStores,
    private readonly env: MessagingEnvironment = {},
  ) {
    this.invoke = env.invoke ?? defaultInvoke;
    const hasFocus = env.hasFocus ?? pageHasFocus;
    this.notifier = new DesktopNotifier({
      invoke: this.invoke,
      hasFocus,
      ...(env.storage ? { storage: env.storage } : {}),
      ...withWeb("web" in env ? env.web : browserNotifications()),
    });
    this.sound = new NotificationSound(env.createSound, env.storage);
    this.receipts = new DeliveryReceipts(env.timers);
    this.bodies = new MessageBodies({
      invoke: this.invoke,
      messages: stores.messages,
      groups: stores.groups,
      keys: () => this.host?.peerX25519Ref.current ?? NO_KEYS,
      localPeerId: () => (this.host ? (localIdentity(this.host)?.peerId ?? "") : ""),
    });
    this.typing = new TypingTracker((typingPeerIds) => {
      this.host?.state.update({ typingPeerIds });
    }, env.timers);
    this.presence = new PresenceTracker({
      broadcast: (status) => {
        this.broadcastPresence(status);
      },
      ...withTarget(env.activityTarget ?? pageWindow()),
    });
    this.groupHandlers = new GroupMessageHandlers({ invoke: this.invoke, groups: stores.groups });
    this.keyTrust = new KeyTrust({
      invoke: this.invoke,
      messages: stores.messages,
      onPeerKeyVerified: (peerId) => {
        void this.groupHandlers.peerKeyVerified(peerId);
        void this.group?.peerKeyVerified(peerId);
      },
    });
    this.contactRequests = new ContactRequests({
      contacts: stores.contacts,
      messages: stores.messages,
      notifier: this.notifier,
      isBot: (peerId) => this.presence.isBot(peerId),
      ...(env.storage ? { storage: env.storage } : {}),
    });
    this.transfers = createFileTransfers(this.invoke, stores.messages, () => this.host);
    this.calls = new CallController(() => this.callHost(), {
      ...env.calls,
      ...(env.storage ? { storage: env.storage } : {}),
    });
    this.sync = new HistorySync({
      invoke: this.invoke,
      messages: stores.messages,
      groups: stores.groups,
    });
    stores.messages.onLocalWrite(() => {
      this.env.onLocalChange?.();
      this.sync.schedulePush();
    });
    this.features = this.buildFeatures(hasFocus);
  }

  /** Connects the running network session; the operations below do nothing before. */
  attach(host: MessagingHost): void {
    this.host = host;
    this.keyTrust.attach(host);
    this.contactRequests.attach(host);
    this.sync.attach(host);
    this.direct = new DirectMessaging({
      host,
      messages: this.stores.messages,
      reactions: this.stores.reactions,
      bodies: this.bodies,
      readAcks: this.readAcks,
    });
    this.group = new GroupMessaging({
      host,
      invoke: this.invoke,
      groups: this.stores.groups,
      messages: this.stores.messages,
      reactions: this.stores.reactions,
      bodies: this.bodies,
      readAcks: this.readAcks,
    });
  }

  // --- the network API's conversation operations -------------------------------------------

  async sendChatMessage(peerId: string, text: string, replyTo?: string): Promise<void> {
    await this.direct?.sendChatMessage(peerId, text, replyTo);
  }

  async retryMessage(peerId: string, messageId: string): Promise<void> {
    await this.direct?.retryMessage(peerId, messageId);
  }

  sendReaction(peerId: string, messageId: string, emoji: string): void {
    this.direct?.sendReaction(peerId, messageId, emoji);
  }

  async sendEditMessage(peerId: string, messageId: string, newText: string): Promise<void> {
    await this.direct?.sendEditMessage(peerId, messageId, newText);
  }

  sendDeleteMessage(peerId: string, messageId: string): void {
    this.direct?.sendDeleteMessage(peerId, messageId);
  }

  sendReadReceipts(peerId: string): void {
    this.direct?.sendReadReceipts(peerId);
  }

  sendTypingIndicator(peerId: string, isTyping: boolean): void {
    this.direct?.sendTypingIndicator(peerId, isTyping);
  }

  // --- groups --------------------------------------------------------------------------------

  /**
   * Makes a group of the local user and the chosen peers; fails with "no identity" before one is
   * loaded and with `GroupTooLargeError` for more than 255 chosen peers.
   */
  async createGroup(name: string, peerIds: readonly string[]): Promise<GroupRecord> {
    if (!this.group) throw new Error("no identity");
    return this.group.createGroup(name, peerIds);
  }

  /** May fail with `MessageTooLongError`. */
  async sendGroupMessage(groupId: string, text: string, replyTo?: string): Promise<void> {
    await this.group?.sendGroupMessage(groupId, text, replyTo);
  }

  sendGroupReaction(groupId: string, messageId: string, emoji: string): void {
    this.group?.sendGroupReaction(groupId, messageId, emoji);
  }

  /** May fail with `MessageTooLongError`. */
  async sendGroupEditMessage(groupId: string, messageId: string, newText: string): Promise<void> {
    await this.group?.sendGroupEditMessage(groupId, messageId, newText);
  }

  sendGroupDeleteMessage(groupId: string, messageId: string): void {
    this.group?.sendGroupDeleteMessage(groupId, messageId);
  }

  sendGroupReadReceipts(groupId: string): void {
    this.group?.sendGroupReadReceipts(groupId);
  }

  /** Whether "Remove" is offered: the user is listed, and is the creator where one is named. */
  canRemoveGroupMembers(groupId: string): boolean {
    return this.group?.canRemoveMembers(groupId) ?? false;
  }

  async removeGroupMember(groupId: string, peerId: string): Promise<void> {
    await this.group?.removeGroupMember(groupId, peerId);
  }

  async leaveGroup(groupId: string): Promise<void> {
    await this.group?.leaveGroup(groupId);
  }

  /** Rises whenever a group key is taken or loaded; views redraw and open bodies again on it. */
  groupKeyVersion(): number {
    return this.stores.groups.keyChanges.version();
  }

  sendContactRequest(peerId: string): Promise<void> {
    return this.contactRequests.sendContactRequest(peerId);
  }

  respondToContactRequest(peerId: string, accepted: boolean): Promise<void> {
    return this.contactRequests.respondToContactRequest(peerId, accepted);
  }

  dismissKeyWarning(peerId: string): Promise<void> {
    return this.keyTrust.dismissKeyWarning(peerId);
  }

  broadcastKeyRotation(oldPublicKey: string, newPublicKey: string, signature: string): void {
    this.keyTrust.broadcastKeyRotation(oldPublicKey, newPublicKey, signature);
  }

  // --- the settings screen's identity and key operations -----------------------------------

  /**
   * Replaces the identity (`rotate_identity`) and tells every connected peer, signed by the old
   * key; the page must then reload to run under the new identity. Failures reject with the
   * command's text and tell nobody.
   */
  async rotateIdentity(
    currentPassword: string,
    newUsername: string,
    newPassword: string,
  ): Promise<void> {
    const rotation = await identityCommands(this.invoke).rotateIdentity(
      currentPassword,
      newUsername,
      newPassword,
    );
    this.broadcastKeyRotation(rotation.old_public_key, rotation.new_public_key, rotation.signature);
  }

  /** Forgets every pinned peer key; each is pinned again at the peer's next key exchange. */
  async clearKnownKeys(): Promise<void> {
    await this.invoke("db_clear_known_keys");
  }

  /** Deletes the identity files and unloads the identity; the page then returns to setup. */
  async resetIdentity(): Promise<void> {
    await identityCommands(this.invoke).resetIdentity();
  }

  /** The peer's pinned-key row (first and last seen), null when none is pinned. */
  pinnedKey(peerId: string): Promise<KnownKeyRow | null> {
    return this.invoke<KnownKeyRow | null>("db_get_known_key", { peerId });
  }

  /** The safety number of the local user and the peer; empty before the identity is read. */
  safetyNumberWith(peerId: string): string {
    const me = this.host ? localIdentity(this.host) : null;
    return me ? safetyNumber(me.peerId, peerId) : "";
  }

  // --- files ---------------------------------------------------------------------------------

  /** Offers a file; answers the text to show when it was refused, or null. */
  sendFileOffer(peerId: string, path: string): Promise<string | null> {
    return this.transfers.offerFile(peerId, path);
  }

  /** Offers a folder's files; answers the text to show when it was refused, or null. */
  sendDirectoryOffer(peerId: string, path: string): Promise<string | null> {
    return this.transfers.offerDirectory(peerId, path);
  }

  acceptFileOffer(fileId: string): Promise<string | null> {
    return this.transfers.acceptOffer(fileId);
  }

  declineFileOffer(fileId: string): void {
    this.transfers.declineOffer(fileId);
  }

  requestFileFromDir(dirId: string, fileName: string): void {
    this.transfers.requestFromDir(dirId, fileName);
  }

  requestAllFromDir(dirId: string): void {
    this.transfers.requestAllFromDir(dirId);
  }

  /**
   * The desktop window's file or folder chooser: the chosen paths (none when cancelled), or null
   * where no chooser plug-in answers (serve mode), so the view offers its own picker.
   */
  async choosePaths(options: { directory: boolean; multiple: boolean }): Promise<string[] | null> {
    let chosen: unknown;
    try {
      chosen = await this.invoke("plugin:dialog|open", options);
    } catch (error) {
      if (errorTextOf(error).includes("not supported in serve mode")) return null;
      throw error;
    }
    if (typeof chosen === "string") return [chosen];
    return Array.isArray(chosen) ? chosen.filter((item) => typeof item === "string") : [];
  }

  /** The folder received files are saved in. */
  downloadsDir(): Promise<string> {
    return this.invoke<string>("get_downloads_dir");
  }

  /** The entries of a folder, for the page's own picker. */
  listDirectory(path: string): Promise<FileEntry[]> {
    return this.invoke<FileEntry[]>("list_directory", { path });
  }

  // --- inside --------------------------------------------------------------------------------

  private buildFeatures(hasFocus: () => boolean): NetworkFeatures {
    const { stores } = this;
    return {
      prepare: () => {
        this.sound.load();
        void this.notifier.requestPermissionAtStart();
      },
      loads: [...stores.loads, () => this.sync.loadSyncStates()],
      knownKeyNames: (rows) => {
        for (const row of rows) stores.messages.names.seed(row.peerId, row.displayName);
      },
      contacts: {
        isAccepted: (peerId) => stores.contacts.isAccepted(peerId),
        acceptedIds: () => stores.contacts.listAcceptedContacts().map((record) => record.peerId),
      },
      group: (groupId) => stores.groups.getGroup(groupId),
      registerHandlers: (handlers: PeerMessageHandlers) => {
        registerDirectMessageHandlers(handlers, {
          messages: stores.messages,
          reactions: stores.reactions,
          groups: stores.groups,
          typing: this.typing,
          presence: this.presence,
          notifier: this.notifier,
          sound: this.sound,
          receipts: this.receipts,
          bodies: this.bodies,
          hasFocus,
        });
        this.groupHandlers.register(handlers);
        this.sync.registerHandlers(handlers);
        this.keyTrust.register(handlers);
        this.contactRequests.register(handlers);
        this.transfers.registerHandlers(handlers);
      },
      registerOpenSteps: (steps: ChannelOpenSteps) => {
        this.sync.registerOpenSteps(steps);
        steps.register("group-keys", (step) => this.group?.sendGroupKeys(step));
        steps.register("contact-request", (step) => {
          this.contactRequests.openStepRequest(step);
        });
        steps.register("contact-confirmation", (step) => {
          this.contactRequests.openStepConfirmation(step);
        });
        steps.register("presence", (step) => {
          step.send({ type: "presence", status: this.presence.localStatus });
        });
        steps.register("queued-messages", (step) => {
          this.direct?.flushQueue(step.peerId);
        });
        steps.register("transfer-resume", (step) =>
          this.transfers.resumeTransfers(step.peerId, (message) => {
            step.send(message);
          }),
        );
        steps.register("group-announcement", (step) => this.group?.announceGroups(step));
      },
      linkClosed: (peerId) => {
        this.typing.linkClosed(peerId);
        this.presence.linkClosed(peerId);
        this.transfers.linkClosed(peerId);
        this.readAcks.linkClosed(peerId);
        this.groupHandlers.linkClosed(peerId);
        this.group?.linkClosed(peerId);
        this.calls.cleanupForPeer(peerId);
      },
      track: (peerId, event) => {
        this.calls.handleTrack(peerId, event);
      },
      callSignal: (peerId, message) => {
        this.calls.handleCallSignal(peerId, message);
      },
      presence: {
        start: () => {
          this.presence.start();
        },
        stop: () => {
          this.presence.stop();
        },
        statusOf: (peerId) => this.presence.statusOf(peerId),
      },
      stop: () => {
        this.sync.stop();
        this.typing.clearAll();
        this.receipts.clear();
        this.transfers.stop();
        this.readAcks.clear();
        this.groupHandlers.clear();
        this.calls.stop();
      },
    };
  }

  /** The running session as the calls use it, or null before `attach`. */
  private callHost(): CallHost | null {
    const host = this.host;
    if (!host) return null;
    return {
      link: (peerId) => host.peerLink(peerId),
      isLinkProven: (peerId) => host.isLinkProven(peerId),
      isBot: (peerId) => this.presence.isBot(peerId),
      localPeerId: () => localIdentity(host)?.peerId ?? "",
      iceConfiguration: () => host.iceServers.configuration(),
      stunServer: async () => (await runtimeConfig()).stunServer,
    };
  }

  private broadcastPresence(status: PresenceStatus): void {
    const host = this.host;
    if (!host) return;
    for (const peerId of host.connMgr.getConnectedPeerIds()) {
      if (linkOpen(host, peerId)) sendToPeer(host, peerId, { type: "presence", status });
    }
  }
}

function withWeb(web: WebNotifications | undefined): { web?: WebNotifications } {
  return web ? { web } : {};
}

function withTarget(target: ActivityTarget | undefined): { target?: ActivityTarget } {
  return target ? { target } : {};
}
