import {
  createContext,
  useCallback,
  useContext,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import type { NetworkSnapshot } from "../../peers/networkState";
import { useNetworkSnapshot, useStartedSession } from "./useNetworkSession";
import { createMessagingSession, type MessagingSession } from "../../messaging/messagingSession";
import type { ChangeNotifier } from "../../base/observableStore";

/**
 * The running messaging session of the main screen, shared with every view below it: the network
 * session (relay, links, observable network state), the conversation operations and the stores.
 */
const AppSessionContext = createContext<MessagingSession | null>(null);

export function AppSessionProvider({
  value,
  children,
}: {
  value: MessagingSession;
  children: ReactNode;
}) {
  return <AppSessionContext.Provider value={value}>{children}</AppSessionContext.Provider>;
}

/** The session of the surrounding provider; a view used outside one is a programming error. */
export function useAppSession(): MessagingSession {
  const session = useContext(AppSessionContext);
  if (!session) throw new Error("useAppSession outside AppSessionProvider");
  return session;
}

/** The network snapshot of the session; the view redraws on every change. */
export function useNetwork(): NetworkSnapshot {
  return useNetworkSnapshot(useAppSession().session.state);
}

/** Redraws the view whenever any of the given stores notifies; answers their summed version. */
export function useStoreVersions(...notifiers: ChangeNotifier[]): number {
  const subscribe = useCallback(
    (listener: () => void) => {
      const removers = notifiers.map((notifier) => notifier.subscribe(listener));
      return () => {
        for (const remove of removers) remove();
      };
    },
    // The notifiers are the dependencies themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    notifiers,
  );
  const version = () => notifiers.reduce((sum, notifier) => sum + notifier.version(), 0);
  return useSyncExternalStore(subscribe, version);
}

/** The messaging session of a mounted screen: made and started on mount, stopped on unmount. */
export function useMessagingSession(
  create: () => MessagingSession = () => createMessagingSession(),
): MessagingSession | null {
  return useStartedSession(create, (made) => made.session);
}
