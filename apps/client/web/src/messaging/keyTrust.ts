import type { Invoke } from "../native/bridgeMessages";
import type { KnownKeyRow } from "../peers/networkFeatures";
import { errorText } from "../base/errorText";
import { log, peerForLog } from "../base/logger";
import type { MessageStore } from "../stores/messageStore";
import { incrementMetric } from "../base/metrics";
import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import type { MessagingContext } from "../protocol/messagingContext";
import { linkOpen, sendToPeer, type MessagingHost } from "./messagingHost";
import type { PeerMessageMap } from "../protocol/peerMessages";

/** Pinned in place of a key while a rotated identity has not exchanged one yet. */
export const PENDING_KEY_EXCHANGE = "pending-key-exchange";

export interface KeyTrustDeps {
  invoke: Invoke;
  messages: Pick<MessageStore, "setDisplayName">;
  /** Told each time a peer's X25519 key was verified (what waited for that key may go on). */
  onPeerKeyVerified?(peerId: string): void;
}

/**
 * Trust in peers' X25519 keys: signed key exchanges verified against the sender's peer ID, the
 * first verified key pinned (trust on first use), a different later key raising a warning until
 * the user acknowledges it, and signed identity-rotation notices.
 */
export class KeyTrust {
  private host: MessagingHost | null = null;

  constructor(private readonly deps: KeyTrustDeps) {}

  /** Connects the running session (for acknowledging warnings and announcing rotations). */
  attach(host: MessagingHost): void {
    this.host = host;
  }

  register(handlers: PeerMessageHandlers): void {
    handlers.register("key-exchange", (context, peerId, message) =>
      this.receiveKeyExchange(context, peerId, message),
    );
    handlers.register("key-rotated", (context, peerId, message) =>
      this.receiveKeyRotation(context, peerId, message),
    );
  }

  /**
   * A peer's key announcement. A verification command that fails throws into the dispatcher's
   * guard; a false verification leaves the previous key in use.
   */
  async receiveKeyExchange(
    context: MessagingContext,
    peerId: string,
    message: PeerMessageMap["key-exchange"],
  ): Promise<void> {
    // Keys are compared as text; one spelling keeps a case change from reading as a new key.
    const key = message.x25519PublicKey.toLowerCase();
    const valid = await this.deps.invoke<boolean>("verify_key_exchange", {
      senderEd25519PubHex: peerId,
      x25519PublicHex: key,
      signatureHex: message.signature,
      ...(message.sigv === undefined ? {} : { sigv: message.sigv }),
    });
    if (!valid) {
      log.crypto.warn(`REJECTED X25519 key from ${peerForLog(peerId)} — invalid signature`);
      incrementMetric("crypto.key_exchange_rejected");
      return;
    }
    context.peerX25519Ref.current.set(peerId, key);
    context.onKeyVerified();
    this.deps.onPeerKeyVerified?.(peerId);
    incrementMetric("crypto.key_exchanges");
    log.crypto.info(`verified X25519 key from ${peerForLog(peerId)}`);
    await this.checkPinnedKey(context, peerId, key);
    const listed = context.peers.find((peer) => peer.peerId === peerId);
    if (listed && listed.displayName !== "") {
      this.deps.messages.setDisplayName(peerId, listed.displayName);
    }
    if (typeof message.appVersion === "string" && message.appVersion !== "") {
      context.onPeerVersion(peerId, message.appVersion);
    }
  }

  /** A peer announcing its new identity, signed by the old one (the sending peer). */
  async receiveKeyRotation(
    context: MessagingContext,
    peerId: string,
    message: PeerMessageMap["key-rotated"],
  ): Promise<void> {
    const { oldPublicKey, newPublicKey, signature, sigv } = message;
    const valid = await this.deps.invoke<boolean>("verify_key_rotation", {
      oldPublicKeyHex: oldPublicKey,
      newPublicKeyHex: newPublicKey,
      signatureHex: signature,
      ...(sigv === undefined ? {} : { sigv }),
    });
    if (!valid) {
      log.crypto.warn(`REJECTED key-rotated from ${peerForLog(peerId)} — invalid signature`);
      incrementMetric("crypto.key_exchange_rejected");
      return;
    }
    const newId = newPublicKey.toLowerCase();
    try {
      // A pin the new ID already has stands: a rotation notice never replaces a verified key.
      const pinned = await this.deps.invoke<KnownKeyRow | null>("db_get_known_key", {
        peerId: newId,
      });
      if (!pinned) {
        await this.deps.invoke("db_save_known_key", {
          peerId: newId,
          x25519Public: context.peerX25519Ref.current.get(peerId) ?? PENDING_KEY_EXCHANGE,
        });
      }
      log.tofu.info(`key rotation: ${peerForLog(oldPublicKey)} → ${peerForLog(newId)}`);
    } catch (error) {
      log.tofu.warn("failed to save rotated key:", errorText(error));
    }
    context.onKeyRotated(oldPublicKey, newId);
    incrementMetric("crypto.key_rotations");
    log.crypto.info(`peer ${peerForLog(oldPublicKey)} rotated keys → ${peerForLog(newId)}`);
  }

  /**
   * The user accepts a peer's changed key: it is pinned, then the warning goes. A failed write
   * leaves the warning in place.
   */
  async dismissKeyWarning(peerId: string): Promise<void> {
    const host = this.host;
    const warning = host?.state.snapshot().keyWarnings.get(peerId);
    if (!host || !warning) return;
    try {
      await this.deps.invoke("db_save_known_key", { peerId, x25519Public: warning.newKey });
    } catch (error) {
      log.tofu.error("failed to pin acknowledged key:", errorText(error));
      return;
    }
    const warnings = new Map(host.state.snapshot().keyWarnings);
    warnings.delete(peerId);
    host.state.update({ keyWarnings: warnings });
  }

  /**
   * Announces a rotation of the local identity on every open link. The signature is the one
   * `rotate_identity` made, under the rotation context (`sigv` 2).
   */
  broadcastKeyRotation(oldPublicKey: string, newPublicKey: string, signature: string): void {
    const host = this.host;
    if (!host) return;
    for (const peerId of host.connMgr.getConnectedPeerIds()) {
      if (!linkOpen(host, peerId)) continue;
      sendToPeer(host, peerId, {
        type: "key-rotated",
        oldPublicKey,
        newPublicKey,
        signature,
        sigv: 2,
      });
    }
  }

  /** Trust on first use: pin an unknown peer, refresh a known key, warn about a changed one. */
  private async checkPinnedKey(
    context: MessagingContext,
    peerId: string,
    key: string,
  ): Promise<void> {
    try {
      const pinned = await this.deps.invoke<KnownKeyRow | null>("db_get_known_key", { peerId });
      if (!pinned) {
        await this.deps.invoke("db_save_known_key", { peerId, x25519Public: key });
        log.tofu.info(`pinned key for ${peerForLog(peerId)}`);
      } else if (pinned.x25519Public.toLowerCase() === key) {
        await this.deps.invoke("db_save_known_key", { peerId, x25519Public: key });
      } else {
        incrementMetric("crypto.key_warnings");
        log.tofu.warn(`KEY CHANGED for ${peerForLog(peerId)}`);
        context.onKeyWarning(peerId, { oldKey: pinned.x25519Public, newKey: key });
      }
    } catch (error) {
      log.tofu.warn("failed to check known key:", errorText(error));
    }
  }
}
