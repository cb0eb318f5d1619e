import { afterEach, beforeEach, describe, expect, it, type MockInstance } from "vitest";
import type { KnownKeyRow } from "../../src/peers/networkFeatures";
import { safetyNumber } from "../../src/protocol/safetyNumber";
import { wire } from "../../src/protocol/wire";
import { metrics } from "../../src/stores/metrics";
import { startAliceAndBob, type TestClient, type TestNetwork } from "./messagingPair";

let network: TestNetwork;
let alice: TestClient;
let bob: TestClient;
let warnings: MockInstance;

beforeEach(async () => {
  ({ network, alice, bob, warnings } = await startAliceAndBob());
}, 30_000);

afterEach(async () => {
  await network.dispose();
});

function pinned(client: TestClient, peerId: string) {
  return client.core.invoke<KnownKeyRow | null>("db_get_known_key", { peerId });
}

function ownKey(client: TestClient): string {
  return client.host.peerX25519Ref.current.get(client.peerId) ?? "";
}

describe("key exchange and trust on first use", () => {
  it("pins both keys on first contact and records the peer's version", async () => {
    await network.connect(alice, bob);
    expect((await pinned(alice, bob.peerId))?.x25519Public).toBe(ownKey(bob));
    expect((await pinned(bob, alice.peerId))?.x25519Public).toBe(ownKey(alice));
    expect(alice.messaging.keyTrust).toBeDefined();
    expect(alice.host.peerX25519Ref.current.get(bob.peerId)).toBe(ownKey(bob));
    expect(alice.host.state.snapshot().peerVersions.get(bob.peerId)).toBe("0.4.8");
    expect(metrics.get("crypto.key_exchanges")).toBe(2);
  });

  it("warns about a key that differs from the pin, uses it, and pins it on acknowledge", async () => {
    const stale = "00".repeat(32);
    await alice.core.invoke("db_save_known_key", { peerId: bob.peerId, x25519Public: stale });
    await network.connect(alice, bob);
    expect(alice.host.state.snapshot().keyWarnings.get(bob.peerId)).toEqual({
      oldKey: stale,
      newKey: ownKey(bob),
    });
    expect((await pinned(alice, bob.peerId))?.x25519Public).toBe(stale);
    expect(metrics.get("crypto.key_warnings")).toBe(1);
    // The new key is in use at once.
    await alice.messaging.sendChatMessage(bob.peerId, "still readable");
    await network.settle();
    const [message] = bob.stores.messages.getConversation(bob.peerId, alice.peerId);
    expect(message?.encrypted).toBe(true);
    expect(bob.shown.at(-1)?.body).toBe("still readable");

    await alice.messaging.dismissKeyWarning(bob.peerId);
    expect(alice.host.state.snapshot().keyWarnings.size).toBe(0);
    expect((await pinned(alice, bob.peerId))?.x25519Public).toBe(ownKey(bob));
  });

  it("refuses a key whose signature does not hold and keeps the previous one", async () => {
    await network.connect(alice, bob);
    const forgedKey = "12".repeat(32);
    const signature = await alice.core.invoke<string>("sign_key_exchange", {
      x25519PublicHex: forgedKey,
    });
    // Signed by Alice's identity, but claimed for Bob's link.
    bob.host.connMgr.sendTo(
      alice.peerId,
      wire({ type: "key-exchange", x25519PublicKey: forgedKey, signature, sigv: 2 }),
    );
    await network.settle();
    expect(alice.host.peerX25519Ref.current.get(bob.peerId)).toBe(ownKey(bob));
    expect(metrics.get("crypto.key_exchange_rejected")).toBe(1);
    expect(warnings).toHaveBeenCalledWith(
      "[crypto]",
      `REJECTED X25519 key from ${bob.peerId.slice(0, 8)}... — invalid signature`,
    );
  });

  it("takes a signed rotation notice, pins the new ID once, and refuses a forged one", async () => {
    await network.connect(alice, bob);
    // A key-exchange signature over 32 bytes never passes for a rotation to them.
    const keyExchangeSignature = await bob.core.invoke<string>("sign_key_exchange", {
      x25519PublicHex: "9c".repeat(32),
    });
    bob.host.connMgr.sendTo(
      alice.peerId,
      wire({
        type: "key-rotated",
        oldPublicKey: bob.peerId,
        newPublicKey: "9c".repeat(32),
        signature: keyExchangeSignature,
        sigv: 2,
      }),
    );
    await network.settle();
    expect(alice.host.state.snapshot().keyRotations).toEqual([]);
    expect(metrics.get("crypto.key_exchange_rejected")).toBe(1);

    const rotation = await bob.core.invoke<{ new_public_key: string; signature: string }>(
      "rotate_identity",
      { currentPassword: "correct horse", newUsername: "bob2", newPassword: "new horse" },
    );
    const newId = rotation.new_public_key;
    const { signature } = rotation;
    bob.messaging.broadcastKeyRotation(bob.peerId, newId, signature);
    await network.settle();
    expect(alice.host.state.snapshot().keyRotations).toEqual([
      expect.objectContaining({ oldPeerId: bob.peerId, newPeerId: newId }),
    ]);
    expect((await pinned(alice, newId))?.x25519Public).toBe(ownKey(bob));
    expect(metrics.get("crypto.key_rotations")).toBe(1);

    const otherId = "9b".repeat(32);
    bob.host.connMgr.sendTo(
      alice.peerId,
      wire({ type: "key-rotated", oldPublicKey: bob.peerId, newPublicKey: otherId, signature }),
    );
    await network.settle();
    expect(await pinned(alice, otherId)).toBeNull();
    expect(metrics.get("crypto.key_exchange_rejected")).toBe(2);
  });

  it("gives both sides the same safety number of 12 five-digit groups", () => {
    const mine = alice.messaging.safetyNumberWith(bob.peerId);
    expect(mine).toBe(bob.messaging.safetyNumberWith(alice.peerId));
    expect(mine).toMatch(/^\d{5}( \d{5}){11}$/);
    expect(safetyNumber(alice.peerId, bob.peerId)).toBe(mine);
  });
});

describe("contact requests", () => {
  it("ends crossing requests accepted on both sides with one response each", async () => {
    await alice.messaging.sendContactRequest(bob.peerId);
    await bob.messaging.sendContactRequest(alice.peerId);
    await network.connect(alice, bob);
    for (const [client, other] of [
      [alice, bob],
      [bob, alice],
    ] as const) {
      expect(client.stores.contacts.getContact(other.peerId)?.status).toBe("accepted");
      expect(client.received("contact-request")).toHaveLength(1);
      expect(client.received("contact-response")).toHaveLength(1);
    }
    // A reconnect repeats nothing: both records are outgoing.
    await network.disconnect(alice, bob);
    await network.connect(alice, bob);
    expect(alice.received("contact-response")).toHaveLength(1);
  });

  it("answers each side once when one request overtakes the other's", async () => {
    await network.connect(alice, bob);
    // Bob's request waits for his next link open, as if made just before this one opened.
    await bob.stores.contacts.addContact(alice.peerId, "", "pending", "outgoing");
    await alice.messaging.sendContactRequest(bob.peerId);
    await network.settle();
    for (const [client, other] of [
      [alice, bob],
      [bob, alice],
    ] as const) {
      expect(client.stores.contacts.getContact(other.peerId)?.status).toBe("accepted");
      expect(client.received("contact-response")).toHaveLength(1);
    }
    expect(alice.shown.filter((entry) => entry.title === "Contact Request Accepted")).toHaveLength(
      1,
    );
  });

  it("sends a request made while the link was closed on the next open of the same run", async () => {
    await alice.messaging.sendContactRequest(bob.peerId);
    expect(alice.host.contactRequestsSent.has(bob.peerId)).toBe(false);
    await network.connect(alice, bob);
    expect(bob.stores.contacts.getContact(alice.peerId)).toMatchObject({
      displayName: "alice",
      status: "pending",
      direction: "incoming",
    });
    expect(bob.shown).toContainEqual({
      title: "Contact Request",
      body: "alice wants to add you as a contact",
    });

    await bob.messaging.respondToContactRequest(alice.peerId, true);
    await network.settle();
    expect(alice.stores.contacts.getContact(bob.peerId)?.status).toBe("accepted");
    expect(alice.shown).toContainEqual({
      title: "Contact Request Accepted",
      body: "bob accepted your contact request",
    });
    // Bob confirms on every open; Alice is told of the acceptance only once.
    await network.disconnect(alice, bob);
    await network.connect(alice, bob);
    expect(alice.received("contact-response")).toHaveLength(2);
    expect(alice.shown.filter((entry) => entry.title === "Contact Request Accepted")).toHaveLength(
      1,
    );
    const stored =
      await bob.core.invoke<{ peerId: string; status: string; direction: string }[]>(
        "db_get_contacts",
      );
    expect(stored).toEqual([
      expect.objectContaining({ peerId: alice.peerId, status: "accepted", direction: "incoming" }),
    ]);
  });

  it("approves a bot's request automatically only when switched on", async () => {
    await network.connect(alice, bob);
    alice.host.connMgr.sendTo(
      bob.peerId,
      wire({ type: "presence", status: "online", isBot: true }),
    );
    alice.host.connMgr.sendTo(bob.peerId, wire({ type: "contact-request", displayName: "bot" }));
    await network.settle();
    expect(bob.stores.contacts.getContact(alice.peerId)?.status).toBe("pending");

    await bob.messaging.respondToContactRequest(alice.peerId, false);
    await network.settle();
    expect(bob.stores.contacts.getContact(alice.peerId)).toBeUndefined();
    expect(alice.stores.contacts.getContact(bob.peerId)).toBeUndefined();

    bob.storage.setItem("hushlane:bot-auto-approve", "true");
    alice.host.connMgr.sendTo(bob.peerId, wire({ type: "contact-request", displayName: "bot" }));
    await network.settle();
    expect(bob.stores.contacts.getContact(alice.peerId)).toMatchObject({
      status: "accepted",
      direction: "incoming",
    });
    expect(alice.stores.contacts.getContact(bob.peerId)?.status).toBe("accepted");
  });
});
