import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { identity } from "../native/identityCommands";
import { ErrorBoundary } from "./ErrorBoundary";
import { MainScreen } from "./main/MainScreen";
import { decideStart } from "./startDecision";

/**
 * The guard of "/": sends the user to create, migrate or unlock an identity, and renders the
 * main screen only once an identity is loaded. It shows nothing until it has decided; a
 * failing command leaves the screen empty and surfaces as an unhandled rejection.
 */
export function IdentityGuard() {
  const navigate = useNavigate();
  const [unlocked, setUnlocked] = useState(false);

  useEffect(() => {
    let mounted = true;
    const decide = async (): Promise<void> => {
      const decision = await decideStart(identity);
      if (!mounted) return;
      if (decision === "setup") void navigate("/setup", { replace: true });
      else if (decision === "migrate") {
        void navigate("/unlock", { replace: true, state: { migrate: true } });
      } else if (decision === "unlock") void navigate("/unlock", { replace: true });
      else setUnlocked(true);
    };
    void decide();
    return () => {
      mounted = false;
    };
  }, [navigate]);

  if (!unlocked) return null;
  return (
    <ErrorBoundary>
      <MainScreen />
    </ErrorBoundary>
  );
}
