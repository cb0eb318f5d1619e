import js from "@eslint/js";
import prettier from "eslint-config-prettier";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

/**
 * The client's layers from the top; a file under src/ imports only from its own folder and the
 * folders below it (relay and stores are siblings and do not import each other). Tests may import
 * anything.
 */
const LAYERS = [
  { folder: "ui", above: [] },
  { folder: "messaging", above: ["ui"] },
  // transfer/ and calls/ are features beside each other under messaging/.
  { folder: "transfer", above: ["ui", "messaging", "calls"] },
  { folder: "calls", above: ["ui", "messaging", "transfer"] },
  { folder: "peers", above: ["ui", "messaging", "transfer", "calls"] },
  { folder: "protocol", above: ["ui", "messaging", "transfer", "calls", "peers"] },
  {
    folder: "relay",
    above: ["ui", "messaging", "transfer", "calls", "peers", "protocol", "stores"],
  },
  {
    folder: "stores",
    above: ["ui", "messaging", "transfer", "calls", "peers", "protocol", "relay"],
  },
  {
    folder: "native",
    above: ["ui", "messaging", "transfer", "calls", "peers", "protocol", "relay", "stores"],
  },
  {
    folder: "base",
    above: [
      "ui",
      "messaging",
      "transfer",
      "calls",
      "peers",
      "protocol",
      "relay",
      "stores",
      "native",
    ],
  },
];

/** React belongs to the views: no folder below ui/ imports it. */
const NO_REACT = { name: "react", message: "React and its hooks live in ui/." };

function layerRule({ folder, above }) {
  const patterns = above.map((upper) => ({
    regex: `^(\\.\\./)+${upper}(/|$)`,
    message: `${folder}/ sits below ${upper}/ and must not import from it (see docs/architecture.md).`,
  }));
  if (folder === "ui") {
    // Views reach the native core through messaging/, never through the raw command call.
    patterns.push({
      regex: "^(\\.\\./)+native/invoke$",
      message: "Views ask messaging/ (or a store) instead of calling native commands.",
    });
  }
  return {
    files: [`src/${folder}/**/*.{ts,tsx}`],
    rules: {
      "no-restricted-imports": ["error", { patterns, paths: folder === "ui" ? [] : [NO_REACT] }],
    },
  };
}

export default tseslint.config(
  { ignores: ["dist/", "dist-test/", "node_modules/", "reports/", ".stryker-tmp/"] },
  js.configs.recommended,
  ...tseslint.configs.strictTypeChecked,
  {
    languageOptions: {
      globals: { ...globals.browser },
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/restrict-template-expressions": ["error", { allowNumber: true }],
    },
  },
  ...LAYERS.map(layerRule),
  {
    files: ["eslint.config.js"],
    extends: [tseslint.configs.disableTypeChecked],
  },
  prettier,
);
