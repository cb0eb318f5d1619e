import type { ActiveCall } from "../../calls/CallController";
import { useAppSession, useStoreVersions } from "../app/appSession";

/** The current call and capture error; the view redraws on every change of either. */
export function useCall(): { call: ActiveCall | null; error: string | null } {
  const { messaging } = useAppSession();
  useStoreVersions(messaging.calls.changes);
  return { call: messaging.calls.activeCall, error: messaging.calls.callError };
}
