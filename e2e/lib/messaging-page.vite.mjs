// Builds the messaging test page (messaging-page.html) with the client's own Vite.
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  // The client's own assets (the notification sound) ride along.
  publicDir: path.join(here, "..", "..", "apps", "client", "web", "public"),
  build: {
    outDir: process.env.HUSHLANE_MESSAGING_PAGE_DIR,
    emptyOutDir: true,
    rollupOptions: { input: path.join(here, "messaging-page.html") },
  },
};
