import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { launchBrowser, openPage } from "../lib/browser.mjs";
import { cleanupAll, onCleanup } from "../lib/cleanup.mjs";
import { freshDataDir, startServe } from "../lib/serve.mjs";
import { upgradeStatus } from "../lib/upgrade.mjs";

let serve;

before(async () => {
  serve = await startServe(await freshDataDir("security"));
});
after(cleanupAll);

/** A server on another loopback port, i.e. another origin, that counts what it is asked for. */
async function foreignScriptServer() {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.setHeader("Content-Type", "text/javascript");
    res.end("window.__foreignScriptRan = true;");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  onCleanup(() => new Promise((resolve) => server.close(resolve)));
  return { origin: `http://127.0.0.1:${server.address().port}`, hits };
}

test(
  "the content policy refuses a script injected from another origin",
  { timeout: 90_000 },
  async () => {
    const foreign = await foreignScriptServer();
    const browser = await launchBrowser();
    const { page, response } = await openPage(browser, serve.url);
    assert.match(response.headers()["content-security-policy"] ?? "", /script-src 'self'/);
    await page.getByRole("heading", { name: "hushlane" }).waitFor();

    const violation = await page.evaluate(
      (src) =>
        new Promise((resolve) => {
          document.addEventListener(
            "securitypolicyviolation",
            (event) =>
              resolve({ blockedURI: event.blockedURI, directive: event.effectiveDirective }),
            { once: true },
          );
          const script = document.createElement("script");
          script.src = src;
          document.head.append(script);
        }),
      `${foreign.origin}/injected.js`,
    );
    assert.equal(violation.directive, "script-src-elem");
    assert.ok(violation.blockedURI.startsWith(foreign.origin), violation.blockedURI);
    // Give a script that slipped through time to run, then check that none did.
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => window.__foreignScriptRan ?? false), false);
    assert.deepEqual(foreign.hits, []);
  },
);

test(
  "the loopback bridge refuses connections without the token or from a foreign origin",
  { timeout: 60_000 },
  async () => {
    const own = serve.origin;
    const wrongToken = serve.token.replace(/^./, (c) => (c === "0" ? "1" : "0"));
    const cases = [
      ["no token", "/bridge", { Origin: own }, 403],
      ["an empty token", "/bridge?token=", { Origin: own }, 403],
      ["a wrong token", `/bridge?token=${wrongToken}`, { Origin: own }, 403],
      ["a foreign Origin", `/bridge?token=${serve.token}`, { Origin: "http://evil.example" }, 403],
      [
        "another loopback port as Origin",
        `/bridge?token=${serve.token}`,
        { Origin: "http://127.0.0.1:1" },
        403,
      ],
      [
        "a foreign Host",
        `/bridge?token=${serve.token}`,
        { Host: `evil.example:${serve.port}` },
        403,
      ],
      // The control: the right token from the page's own origin is let in.
      [
        "the token from the page's own origin",
        `/bridge?token=${serve.token}`,
        { Origin: own },
        101,
      ],
      ["the token without an Origin", `/bridge?token=${serve.token}`, {}, 101],
    ];
    for (const [label, path, headers, expected] of cases) {
      assert.equal(await upgradeStatus(serve.port, path, headers), expected, label);
    }
  },
);

test("no response of the server carries the token", { timeout: 30_000 }, async () => {
  for (const path of ["/", "/index.html", "/runtime-config.json", "/bridge"]) {
    const response = await fetch(`${serve.origin}${path}`);
    const body = await response.text();
    assert.equal(body.includes(serve.token), false, path);
    for (const value of response.headers.values())
      assert.equal(value.includes(serve.token), false, path);
  }
  const config = await (await fetch(`${serve.origin}/runtime-config.json`)).json();
  assert.equal(config.version, "0.4.8");
  assert.equal(config.bridgeUrl, `ws://127.0.0.1:${serve.port}/bridge`);
});
