import { createMemoryRouter } from "react-router";
import { CreateIdentityScreen } from "./CreateIdentityScreen";
import { RouteErrorFallback } from "./ErrorBoundary";
import { IdentityGuard } from "./IdentityGuard";
import { UnlockScreen } from "./UnlockScreen";

/**
 * The client's routes. The router keeps its place in memory rather than in the address bar: the
 * page is an application window, every start enters through the guard of "/", and the serving
 * side only has to serve the one document.
 */
export function createAppRouter() {
  return createMemoryRouter(
    [
      { path: "/", element: <IdentityGuard />, errorElement: <RouteErrorFallback /> },
      { path: "/setup", element: <CreateIdentityScreen />, errorElement: <RouteErrorFallback /> },
      { path: "/unlock", element: <UnlockScreen />, errorElement: <RouteErrorFallback /> },
    ],
    { initialEntries: ["/"] },
  );
}
