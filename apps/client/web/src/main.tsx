import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router";
import { loadAppVersion } from "./native/appVersion";
import { adoptBridgeToken } from "./native/bridgeToken";
import { crashReports } from "./stores/crashReports";
import { startMetricsPersistence } from "./base/metrics";
import { applyStoredTheme } from "./stores/theme";
import { createAppRouter } from "./ui/router";
import "./ui/styles.css";

// Start of the client layer: take the bridge token out of the address, apply the theme, install
// the crash hooks and the metrics persistence, read the core's version, then mount the router.
adoptBridgeToken(window);
applyStoredTheme();
crashReports.installHooks(window);
startMetricsPersistence(window);

const root = document.getElementById("root");
if (!root) throw new Error("missing root element");
void loadAppVersion().then(() => {
  createRoot(root).render(
    <StrictMode>
      <RouterProvider router={createAppRouter()} />
    </StrictMode>,
  );
});
