// A page for the messaging end-to-end tests: the real client stores, messaging and network session
// of the application, reached through the real bridge, with the network API on `window` so the
// tests can drive what the conversation views will drive. Built only by the tests, never shipped.
import { adoptBridgeToken } from "../../apps/client/web/src/native/bridgeToken";
import { invoke } from "../../apps/client/web/src/native/invoke";
import { createClientStores } from "../../apps/client/web/src/stores/clientStores";
import { createPeerConnection } from "../../apps/client/web/src/peers/webrtc";
import {
  createMessagingSession,
  type MessagingSession,
} from "../../apps/client/web/src/messaging/messagingSession";

adoptBridgeToken(window);

let running: MessagingSession | null = null;

const harness = {
  invoke,
  /** Fresh stores over the bridge, e.g. to time a start-up load. */
  createClientStores: () => createClientStores(invoke),
  /**
   * Starts the network session once (the identity must be loaded). `iceTransportPolicy` "relay"
   * makes every peer connection use TURN only, as a test of the TURN path needs.
   */
  async start(options: { iceTransportPolicy?: RTCIceTransportPolicy } = {}): Promise<void> {
    if (running) return;
    const policy = options.iceTransportPolicy;
    running = createMessagingSession(
      invoke,
      policy
        ? {
            session: {
              createPeerConnection: (configuration) =>
                createPeerConnection({ ...configuration, iceTransportPolicy: policy }),
            },
          }
        : {},
    );
    await running.session.start();
  },
  get app(): MessagingSession {
    if (!running) throw new Error("not started");
    return running;
  },
};

(window as unknown as { hushlaneTest: typeof harness }).hushlaneTest = harness;
const status = document.getElementById("status");
if (status) status.textContent = "ready";
