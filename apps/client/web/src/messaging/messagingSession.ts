import { invoke as defaultInvoke } from "../native/invoke";
import { NetworkSession, type NetworkSessionOptions } from "../peers/NetworkSession";
import {
  createClientStores,
  type ClientStoreOptions,
  type ClientStores,
} from "../stores/clientStores";
import { Messaging, type MessagingEnvironment } from "./messaging";

export interface MessagingSessionOptions {
  session?: Omit<NetworkSessionOptions, "features" | "invoke">;
  messaging?: Omit<MessagingEnvironment, "invoke">;
  stores?: ClientStoreOptions;
}

/** A network session with the client stores and direct messaging plugged in. */
export interface MessagingSession {
  session: NetworkSession;
  messaging: Messaging;
  stores: ClientStores;
}

/**
 * Builds the stores, the messaging features and the network session over one call wrapper and
 * attaches them; `session.start()` then loads the stores and connects.
 */
export function createMessagingSession(
  invoke = defaultInvoke,
  options: MessagingSessionOptions = {},
): MessagingSession {
  const stores = createClientStores(invoke, options.stores);
  const messaging = new Messaging(stores, { ...options.messaging, invoke });
  const session = new NetworkSession({ ...options.session, invoke, features: messaging.features });
  messaging.attach(session);
  return { session, messaging, stores };
}
