import { rm } from "node:fs/promises";
import { vi, type MockInstance } from "vitest";
import type { IdentityInfo } from "../../src/native/identityCommands";
import { ChannelOpenSteps } from "../../src/peers/channelOpenSteps";
import type { PeerLink } from "../../src/peers/PeerLink";
import { NetworkState } from "../../src/peers/networkState";
import { PeerMessageHandlers } from "../../src/protocol/handlerRegistry";
import { createDispatchGuards, PeerMessageDispatcher } from "../../src/protocol/handlePeerMessage";
import type { WebNotifications } from "../../src/messaging/desktopNotifier";
import { RECEIPT_SPACING_MS } from "../../src/messaging/deliveryReceipts";
import { Messaging } from "../../src/messaging/messaging";
import type { CrSyncState, MessagingContext } from "../../src/protocol/messagingContext";
import type { MessagingHost } from "../../src/messaging/messagingHost";
import type { SoundElement } from "../../src/messaging/notificationSound";
import { createClientStores, type ClientStores } from "../../src/stores/clientStores";
import { metrics } from "../../src/base/metrics";
import type { RelayPeer } from "../../src/relay/relayMessages";
import { FakeStorage } from "../fakeStorage";
import { everyChange } from "../base/frames";
import { createIdentity, startNativeCore, type NativeCore } from "../nativeCore";
import { IceServerList } from "../../src/peers/iceServers";

/** Time a frame spends on a fake link. */
const LINK_LATENCY_MS = 5;

/** One frame as it crossed a fake link. */
export interface Frame {
  from: string;
  to: string;
  /** The name of the receiving client (two devices of one identity share a peer ID). */
  receiver: string;
  message: Record<string, unknown>;
  /** The frame's length in UTF-8 bytes. */
  bytes: number;
}

interface FakeLink {
  open: boolean;
  link: PeerLink;
  /** The client at the other end. */
  remote: TestClient;
}

/**
 * One client of a pair: a real native core with an identity, the real stores, messaging and
 * dispatcher, and in place of WebRTC a link table whose frames go straight to the other client's
 * dispatcher. The window never has focus, so every message notifies.
 */
export class TestClient {
  readonly host: MessagingHost;
  readonly handlers = new PeerMessageHandlers();
  readonly steps = new ChannelOpenSteps();
  readonly dispatcher: PeerMessageDispatcher;
  readonly storage = new FakeStorage();
  readonly shown: { title: string; body: string }[] = [];
  readonly pluginCalls: string[] = [];
  readonly played: number[] = [];
  readonly links = new Map<string, FakeLink>();
  /** Peers whose link failed the link proof here. */
  readonly unproven = new Set<string>();
  readonly crSyncMap = new Map<string, CrSyncState>();
  localSiteId: string | null = null;
  relayPeers: RelayPeer[] = [];
  messaging!: Messaging;
  stores!: ClientStores;

  constructor(
    public core: NativeCore,
    readonly peerId: string,
    readonly name: string,
    ownKey: string,
    private readonly network: TestNetwork,
    /** The user name of its identity (the password is the one `createIdentity` gives). */
    readonly username: string = name,
  ) {
    const identity: IdentityInfo = {
      public_key: peerId,
      fingerprint: peerId.slice(-6),
      display_name: name,
    };
    this.dispatcher = new PeerMessageDispatcher(this.handlers, createDispatchGuards());
    const isLinkProven = (peer: string) =>
      this.links.get(peer)?.open === true && !this.unproven.has(peer);
    const client = this as TestClient;
    this.host = {
      iceServers: new IceServerList(),
      connMgr: {
        get: (peer) => this.links.get(peer)?.link,
        sendTo: (peer, text) => {
          const entry = this.links.get(peer);
          if (entry?.open !== true) return false;
          this.network.carry(this, entry.remote, text);
          return true;
        },
        getConnectedPeerIds: () =>
          new Set([...this.links].filter(([, entry]) => entry.open).map(([peer]) => peer)),
      },
      identityRef: { current: identity },
      peerX25519Ref: { current: new Map([[peerId, ownKey]]) },
      contactRequestsSent: new Set(),
      state: new NetworkState(),
      crSyncMap: this.crSyncMap,
      get localSiteId() {
        return client.localSiteId;
      },
      peers: () => this.relayPeers,
      peerLink: (peer) => this.links.get(peer)?.link,
      isLinkProven,
      linkProofSettled: (peer) => Promise.resolve(isLinkProven(peer)),
    };
  }

  /** Builds (or rebuilds, as after a page reload) the stores and messaging, then loads them. */
  async boot(): Promise<void> {
    const web: WebNotifications = {
      permission: "granted",
      requestPermission: () => Promise.resolve("granted"),
      show: (title, body) => {
        this.shown.push({ title, body });
      },
    };
    this.stores = createClientStores(this.core.invoke, { frames: everyChange });
    this.messaging = new Messaging(this.stores, {
      invoke: async (name, args) => {
        if (name.startsWith("plugin:")) {
          this.pluginCalls.push(name);
          throw new Error(`unknown command: ${name}`);
        }
        return this.core.invoke(name, args);
      },
      storage: this.storage,
      web,
      hasFocus: () => false,
      createSound: () => this.fakeSound(),
    });
    this.messaging.features.registerHandlers?.(this.handlers);
    this.messaging.features.registerOpenSteps?.(this.steps);
    // The session's own first step: the signed key announcement.
    this.steps.register("key-exchange", async (step) => {
      const key = this.host.peerX25519Ref.current.get(this.peerId) ?? "";
      const signature = await this.core.invoke<string>("sign_key_exchange", {
        x25519PublicHex: key,
      });
      step.send({
        type: "key-exchange",
        x25519PublicKey: key,
        signature,
        sigv: 2,
        appVersion: "0.4.8",
      });
    });
    this.messaging.attach(this.host);
    this.messaging.features.prepare?.();
    for (const load of this.messaging.features.loads ?? []) await load();
  }

  /** The context the session would build for a frame. */
  context(): MessagingContext {
    const state = this.host.state;
    return {
      connMgr: this.host.connMgr,
      identityRef: this.host.identityRef,
      peerX25519Ref: this.host.peerX25519Ref,
      crSyncMap: this.crSyncMap,
      localSiteId: this.localSiteId,
      localPeerId: this.peerId,
      peers: this.relayPeers,
      group: (groupId) => this.stores.groups.getGroup(groupId),
      onKeyVerified: () => {
        state.update({ peerKeyVersion: state.snapshot().peerKeyVersion + 1 });
      },
      onKeyWarning: (peer, warning) => {
        state.update({ keyWarnings: new Map(state.snapshot().keyWarnings).set(peer, warning) });
      },
      onCallSignal: () => undefined,
      onPeerVersion: (peer, version) => {
        state.setPeerVersion(peer, version);
      },
      onKeyRotated: (oldPeerId, newPeerId) => {
        state.update({
          keyRotations: [
            ...state.snapshot().keyRotations,
            { oldPeerId, newPeerId, timestamp: Date.now() },
          ],
        });
      },
    };
  }

  /** Frames this client received, by type. */
  received(type: string): Frame[] {
    return this.network.frames.filter(
      (frame) => frame.receiver === this.name && frame.message.type === type,
    );
  }

  private fakeSound(): SoundElement {
    const listeners = new Map<string, () => void>();
    const element: SoundElement = {
      volume: 1,
      currentTime: 0,
      preload: "",
      addEventListener: (type, listener) => {
        listeners.set(type, listener);
        if (type === "canplaythrough") listener();
      },
      play: () => {
        this.played.push(element.volume);
        return Promise.resolve();
      },
    };
    return element;
  }
}

/** The fake network between test clients: carries frames and runs the on-open steps. */
export class TestNetwork {
  readonly frames: Frame[] = [];
  readonly clients = new Map<string, TestClient>();
  private readonly inFlight = new Set<Promise<void>>();
  /** Data directories of restarted cores, which their own disposal leaves behind. */
  private readonly restartedDirs = new Set<string>();

  /**
   * A client on a fresh core. `identity` is the user name of its identity (the same one on two
   * clients gives two devices of one identity); by default the client's own name. With
   * `changeTracking` the client uses its database's site ID, as a session does.
   */
  async addClient(
    name: string,
    options: { identity?: string; changeTracking?: boolean } = {},
  ): Promise<TestClient> {
    const core = await startNativeCore();
    const username = options.identity ?? name;
    const peerId = await createIdentity(core, username, name);
    const ownKey = await core.invoke<string>("get_x25519_public_key");
    const client = new TestClient(core, peerId, name, ownKey, this, username);
    if (options.changeTracking === true) {
      client.localSiteId = await core.invoke<string>("db_get_site_id");
    }
    await client.boot();
    this.clients.set(name, client);
    return client;
  }

  /** Delivers one frame to the receiving client's dispatcher, as its data channel would. */
  carry(sender: TestClient, receiver: TestClient, text: string): void {
    this.frames.push({
      from: sender.peerId,
      to: receiver.peerId,
      receiver: receiver.name,
      message: JSON.parse(text) as Record<string, unknown>,
      bytes: Buffer.byteLength(text),
    });
    const back = receiver.links.get(sender.peerId);
    if (back?.open !== true || back.remote !== sender) return;
    const from = sender.peerId;
    // Frames take a moment, as on a real link: sends of both sides made at about the same time
    // cross in flight. Equal delays keep each link's frames in order.
    const delivery = new Promise<void>((resolve) => {
      setTimeout(resolve, LINK_LATENCY_MS);
    }).then(() => receiver.dispatcher.handle(receiver.context(), from, text));
    this.track(delivery);
  }

  /** Opens the link between two clients; each side runs its on-open steps. */
  async connect(a: TestClient, b: TestClient): Promise<void> {
    for (const [self, other] of [
      [a, b],
      [b, a],
    ] as const) {
      const link = {
        isOpen: () => self.links.get(other.peerId)?.open === true,
        send: (text: string) => {
          self.host.connMgr.sendTo(other.peerId, text);
        },
        waitForRoom: () => Promise.resolve(self.links.get(other.peerId)?.open === true),
      } as unknown as PeerLink;
      self.links.set(other.peerId, { open: true, link, remote: other });
    }
    this.track(a.steps.run(b.peerId, a.links.get(b.peerId)?.link as PeerLink));
    this.track(b.steps.run(a.peerId, b.links.get(a.peerId)?.link as PeerLink));
    await this.settle();
  }

  /** Closes the link; each side cleans up as on a close. */
  async disconnect(a: TestClient, b: TestClient): Promise<void> {
    for (const [self, other] of [
      [a, b],
      [b, a],
    ] as const) {
      const entry = self.links.get(other.peerId);
      if (entry) entry.open = false;
      self.messaging.features.linkClosed?.(other.peerId);
    }
    await this.settle();
  }

  /**
   * Restarts a client as after quitting the application: its links close, its core stops and
   * starts again on the same data directory, the identity is unlocked and everything boots anew
   * from the database.
   */
  async restart(client: TestClient): Promise<void> {
    for (const [peerId, entry] of client.links) {
      if (entry.open) await this.disconnect(client, entry.remote);
      client.links.delete(peerId);
    }
    await client.stores.messages.settled();
    client.messaging.features.stop?.();
    client.stores.messages.expiry.stop();
    await client.core.stop();
    // The session's own keys start again from the pinned ones; the test's start from none.
    const ownKey = client.host.peerX25519Ref.current.get(client.peerId) ?? "";
    client.host.peerX25519Ref.current = new Map([[client.peerId, ownKey]]);
    client.core = await startNativeCore(client.core.dataDir);
    this.restartedDirs.add(client.core.dataDir);
    await client.core.invoke("unlock_identity", {
      password: "correct horse",
      username: client.username,
    });
    await client.boot();
  }

  /** Waits until no frame is in flight and every store has written what it started. */
  async settle(): Promise<void> {
    for (let round = 0; round < 50; round += 1) {
      const pending = [...this.inFlight];
      for (const client of this.clients.values()) pending.push(client.stores.messages.settled());
      await Promise.allSettled(pending);
      // Commands answered in between, and receipts gathered meanwhile, may start more frames.
      await new Promise((resolve) => setTimeout(resolve, RECEIPT_SPACING_MS + 10));
      for (const client of this.clients.values())
        await client.core.invoke("db_get_migration_version");
      if (this.inFlight.size === 0) return;
    }
  }

  async dispose(): Promise<void> {
    for (const client of this.clients.values()) {
      client.messaging.features.stop?.();
      client.stores.messages.expiry.stop();
      await client.core.dispose();
    }
    for (const dir of this.restartedDirs) await rm(dir, { recursive: true, force: true });
  }

  private track(work: Promise<void>): void {
    this.inFlight.add(work);
    void work.finally(() => this.inFlight.delete(work));
  }
}

/**
 * Fresh metrics, quiet console (warnings kept for assertions) and a network of booted clients,
 * one per name, each on its own native core; the caller disposes of `network` after the test.
 */
export async function startPeople<Name extends string>(
  ...names: Name[]
): Promise<{ network: TestNetwork; people: Record<Name, TestClient>; warnings: MockInstance }> {
  metrics.load(new FakeStorage());
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  const warnings = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const network = new TestNetwork();
  const people = {} as Record<Name, TestClient>;
  // One after another: each core derives its identity at start-up.
  for (const name of names) people[name] = await network.addClient(name);
  return { network, people, warnings };
}

/** `startPeople` for the usual two, Alice and Bob. */
export async function startAliceAndBob(): Promise<{
  network: TestNetwork;
  alice: TestClient;
  bob: TestClient;
  warnings: MockInstance;
}> {
  const { network, people, warnings } = await startPeople("alice", "bob");
  return { network, alice: people.alice, bob: people.bob, warnings };
}
