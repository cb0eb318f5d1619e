import type { ContactStore } from "../stores/contactStore";
import type { KeyValueStorage } from "../base/localSettings";
import { log, peerForLog } from "../base/logger";
import type { MessageStore } from "../stores/messageStore";
import type { DesktopNotifier } from "./desktopNotifier";
import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import { MAX_DISPLAY_NAME } from "../protocol/limits";
import type { MessagingContext } from "../protocol/messagingContext";
import { linkOpen, localIdentity, sendToPeer, type MessagingHost } from "./messagingHost";
import { botAutoApproveEnabled } from "./notificationPreferences";
import type { PeerMessageMap } from "../protocol/peerMessages";
import { wire, type OutgoingPeerMessage } from "../protocol/wire";
import type { OpenStepContext } from "../peers/channelOpenSteps";

export interface ContactRequestDeps {
  contacts: ContactStore;
  messages: Pick<MessageStore, "setDisplayName">;
  notifier: Pick<DesktopNotifier, "notifyContactEvent">;
  /** Whether the peer announced itself as a bot. */
  isBot(peerId: string): boolean;
  storage?: KeyValueStorage;
}

/**
 * The name a contact request carries. Receivers refuse an empty name or one above 50 characters,
 * so a longer name is cut and an identity without a name goes by its peer ID's first 8 digits.
 */
export function requestDisplayName(peerId: string, displayName: string): string {
  const name = displayName.slice(0, MAX_DISPLAY_NAME);
  return name !== "" ? name : peerId.slice(0, 8);
}

/**
 * The contact handshake: requests and responses in both directions with their notifications,
 * the repeats on every link open, and the automatic acceptance of bots when it is switched on.
 */
export class ContactRequests {
  private host: MessagingHost | null = null;

  constructor(private readonly deps: ContactRequestDeps) {}

  attach(host: MessagingHost): void {
    this.host = host;
  }

  register(handlers: PeerMessageHandlers): void {
    handlers.register("contact-request", (context, peerId, message) =>
      this.receiveRequest(context, peerId, message),
    );
    handlers.register("contact-response", (context, peerId, message) =>
      this.receiveResponse(context, peerId, message),
    );
  }

  /**
   * Asks the peer to become a contact. The request goes out now if the link is open, else on the
   * next link open of this run; the peer counts as asked only once a request went out.
   */
  async sendContactRequest(peerId: string): Promise<void> {
    const { contacts } = this.deps;
    const record = contacts.getContact(peerId);
    if (record?.status === "accepted") return;
    if (record?.status === "pending" && record.direction === "outgoing") return;
    await contacts.addContact(peerId, "", "pending", "outgoing");
    const host = this.host;
    const me = host ? localIdentity(host) : null;
    if (!host || !me || !linkOpen(host, peerId)) return;
    if (sendToPeer(host, peerId, this.request(me.peerId, me.displayName))) {
      host.contactRequestsSent.add(peerId);
    }
  }

  /** Accepts (status "accepted", direction stays "incoming") or declines (record removed). */
  async respondToContactRequest(peerId: string, accepted: boolean): Promise<void> {
    const { contacts } = this.deps;
    if (accepted) await contacts.updateContactStatus(peerId, "accepted");
    else await contacts.removeContact(peerId);
    const host = this.host;
    if (!host || !linkOpen(host, peerId)) return;
    sendToPeer(host, peerId, response(accepted, localIdentity(host)?.displayName ?? ""));
  }

  /** On link open: an own request still pending that has not gone out in this run. */
  openStepRequest(step: OpenStepContext): void {
    const host = this.host;
    const record = this.deps.contacts.getContact(step.peerId);
    if (!host || record?.status !== "pending" || record.direction !== "outgoing") return;
    if (host.contactRequestsSent.has(step.peerId)) return;
    const me = localIdentity(host);
    if (!me) return;
    host.contactRequestsSent.add(step.peerId);
    step.send(this.request(me.peerId, me.displayName));
  }

  /** On link open: a request this side accepted is confirmed again. */
  openStepConfirmation(step: OpenStepContext): void {
    const host = this.host;
    const record = this.deps.contacts.getContact(step.peerId);
    if (!host || record?.status !== "accepted" || record.direction !== "incoming") return;
    step.send(response(true, localIdentity(host)?.displayName ?? ""));
  }

  async receiveRequest(
    context: MessagingContext,
    peerId: string,
    { displayName }: PeerMessageMap["contact-request"],
  ): Promise<void> {
    const { contacts } = this.deps;
    this.deps.messages.setDisplayName(peerId, displayName);
    const record = contacts.getContact(peerId);
    if (record?.status === "accepted") {
      this.accept(context, peerId);
    } else if (record?.status === "pending" && record.direction === "outgoing") {
      await contacts.updateContactStatus(peerId, "accepted");
      this.accept(context, peerId);
      this.sendOvertakenRequest(context, peerId);
      log.webrtc.info(`auto-accepted simultaneous contact request from ${peerForLog(peerId)}`);
    } else if (record) {
      // Pending and incoming: the user has not answered yet.
    } else if (this.deps.isBot(peerId) && botAutoApproveEnabled(this.deps.storage)) {
      await contacts.addContact(peerId, displayName, "accepted", "incoming");
      log.webrtc.info(`auto-approved bot contact request from ${peerForLog(peerId)}`);
      this.accept(context, peerId);
      await this.notifyAccepted(peerId, displayName);
    } else {
      await contacts.addContact(peerId, displayName, "pending", "incoming");
      log.webrtc.info(`received contact request from ${peerForLog(peerId)}`);
      await this.notify(
        "Contact Request",
        `${nameOrPrefix(peerId, displayName)} wants to add you as a contact`,
        `sent contact request notification for ${peerId.slice(0, 8)}`,
        "failed to send contact request notification",
      );
    }
  }

  async receiveResponse(
    _context: MessagingContext,
    peerId: string,
    { accepted, displayName }: PeerMessageMap["contact-response"],
  ): Promise<void> {
    const { contacts } = this.deps;
    if (displayName !== "") this.deps.messages.setDisplayName(peerId, displayName);
    if (accepted === true) {
      const record = contacts.getContact(peerId);
      const wasAccepted = record?.status === "accepted";
      if (record) await contacts.updateContactStatus(peerId, "accepted");
      else await contacts.addContact(peerId, displayName, "accepted", "incoming");
      log.webrtc.info(`contact request accepted by ${peerForLog(peerId)}`);
      if (!wasAccepted) await this.notifyAccepted(peerId, record?.displayName || displayName);
    } else if (accepted === false) {
      await contacts.removeContact(peerId);
      log.webrtc.info(`contact request declined by ${peerForLog(peerId)}`);
    }
  }

  private request(localPeerId: string, displayName: string): OutgoingPeerMessage {
    return { type: "contact-request", displayName: requestDisplayName(localPeerId, displayName) };
  }

  /**
   * Both asked, and the peer's request arrived before ours went out in this run (it overtook
   * the on-open step that sends ours). Ours goes out now, so that each side is answered once
   * whichever request travelled first.
   */
  private sendOvertakenRequest(context: MessagingContext, peerId: string): void {
    const host = this.host;
    const me = host ? localIdentity(host) : null;
    if (!host || !me || host.contactRequestsSent.has(peerId)) return;
    if (context.connMgr.get(peerId)?.isOpen() !== true) return;
    host.contactRequestsSent.add(peerId);
    context.connMgr.sendTo(peerId, wire(this.request(me.peerId, me.displayName)));
  }

  /** Replies with an acceptance over the open link (not queued). */
  private accept(context: MessagingContext, peerId: string): void {
    if (context.connMgr.get(peerId)?.isOpen() !== true) return;
    const name = context.identityRef.current?.display_name ?? "";
    context.connMgr.sendTo(peerId, wire(response(true, name)));
  }

  private notifyAccepted(peerId: string, displayName: string): Promise<void> {
    return this.notify(
      "Contact Request Accepted",
      `${nameOrPrefix(peerId, displayName)} accepted your contact request`,
      `sent contact accepted notification for ${peerId.slice(0, 8)}`,
      "failed to send contact accepted notification",
    );
  }

  private async notify(title: string, body: string, shown: string, failed: string) {
    if ((await this.deps.notifier.notifyContactEvent(title, body, failed)) === "shown") {
      log.app.info(shown);
    }
  }
}

/** A response; its name is cut to the 50 characters receivers accept (empty is allowed). */
function response(accepted: boolean, displayName: string): OutgoingPeerMessage {
  return {
    type: "contact-response",
    accepted,
    displayName: displayName.slice(0, MAX_DISPLAY_NAME),
  };
}

function nameOrPrefix(peerId: string, displayName: string): string {
  return displayName !== "" ? displayName : peerId.slice(0, 8);
}
