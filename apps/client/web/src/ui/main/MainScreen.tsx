import { AppSessionProvider, useMessagingSession } from "../app/appSession";
import { MainLayout } from "./MainLayout";

/** The screen of a loaded identity: starts the messaging session and shares it with its views. */
export function MainScreen() {
  const running = useMessagingSession();
  if (!running) return null;
  return (
    <AppSessionProvider value={running}>
      <MainLayout />
    </AppSessionProvider>
  );
}
