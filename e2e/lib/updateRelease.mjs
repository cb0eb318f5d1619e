// Two releases of the program for the update test, and the release host that offers the second:
// release A is the build's own packaged copy (its install rules, stripped as the packages are);
// release B is the same tree with the build's next release of hushlane-serve (test-release/bin/,
// the same program linked with the patch version one higher), packed as the update package and
// signed in minisign's prehashed form with a key made for the test.
import { execFile } from "node:child_process";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { createServer } from "node:http";
import { cp, mkdtemp, readFile, rm } from "node:fs/promises";
import { machine, tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { onCleanup } from "./cleanup.mjs";
import { buildDir } from "./paths.mjs";

const run = promisify(execFile);

/** The update platform of this machine, as the updater names it. */
export const platform = `linux-${machine()}`;

/** The version compiled into a generated version translation unit of the build. */
async function compiledVersion(relativePath) {
  const source = await readFile(path.join(buildDir, relativePath), "utf8");
  const found = /kVersion\[\] = "([^"]+)"/.exec(source);
  if (!found) throw new Error(`no version in ${relativePath}`);
  return found[1];
}

/**
 * A minisign key pair made for the test: `publicKey` is the base64 of its public-key file (what
 * `updatePublicKey` holds); `sign(bytes, trustedComment)` answers the .minisig file's text, an
 * Ed25519 signature over the BLAKE2b-512 of the bytes ("ED") and the global signature over that
 * signature and the trusted comment.
 */
export function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyId = randomBytes(8);
  const keyLine = Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64");
  const keyFile = `untrusted comment: minisign public key ${Buffer.from(keyId).reverse().toString("hex").toUpperCase()}\n${keyLine}\n`;
  return {
    publicKey: Buffer.from(keyFile).toString("base64"),
    sign(bytes, trustedComment) {
      const digest = createHash("blake2b512").update(bytes).digest();
      const signature = sign(null, digest, privateKey);
      const global = sign(
        null,
        Buffer.concat([signature, Buffer.from(trustedComment)]),
        privateKey,
      );
      return [
        "untrusted comment: signature from minisign secret key",
        Buffer.concat([Buffer.from("ED"), keyId, signature]).toString("base64"),
        `trusted comment: ${trustedComment}`,
        global.toString("base64"),
        "",
      ].join("\n");
    },
  };
}

/**
 * Makes both releases in a fresh folder (removed after the test). Resolves with
 * { versionA, versionB, installDir (release A installed as `hushlane`), nextProgram (B's
 * hushlane-serve), packageName, packageBytes (B's update package) }.
 */
export async function makeReleases() {
  const versionA = await compiledVersion("generated/base/version.cpp");
  const versionB = await compiledVersion("generated/test-release/version.cpp");
  const root = await mkdtemp(path.join(tmpdir(), "hushlane-e2e-update-"));
  onCleanup(() => rm(root, { recursive: true, force: true }));

  const installDir = path.join(root, "hushlane");
  await run("cmake", [
    "--install",
    buildDir,
    "--component",
    "desktop",
    "--prefix",
    installDir,
    "--strip",
  ]);

  const packageName = `hushlane-${versionB}-${platform}.tar.gz`;
  const top = `hushlane-${versionB}-${platform}`;
  const staged = path.join(root, "stage", top);
  await cp(installDir, staged, { recursive: true });
  const nextProgram = path.join(buildDir, "test-release", "bin", "hushlane-serve");
  await run("strip", ["-o", path.join(staged, "bin", "hushlane-serve"), nextProgram]);
  const packageFile = path.join(root, packageName);
  await run("tar", ["-C", path.dirname(staged), "-czf", packageFile, top]);
  return {
    versionA,
    versionB,
    installDir,
    nextProgram: path.join(staged, "bin", "hushlane-serve"),
    packageName,
    packageBytes: await readFile(packageFile),
  };
}

/**
 * A release host on 127.0.0.1: "/releases/latest.json" offers `version` for this platform with
 * `signature`, the package at "/packages/{packageName}" answers whatever `offer(bytes)` last set.
 * Resolves with { manifestUrl, offer(bytes), requests (paths asked for) }; closed after the test.
 */
export async function startReleaseHost({ version, packageName, signature }) {
  let packageBytes = Buffer.alloc(0);
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    if (request.url === "/releases/latest.json") {
      const { port } = server.address();
      const manifest = {
        version,
        date: "2026-12-16T09:00:00Z",
        notes: "The next release.",
        platforms: {
          [platform]: {
            url: `http://127.0.0.1:${port}/packages/${packageName}`,
            signature: Buffer.from(signature).toString("base64"),
          },
        },
      };
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify(manifest));
    } else if (request.url === `/packages/${packageName}`) {
      response.writeHead(200, {
        "content-type": "application/gzip",
        "content-length": packageBytes.length,
      });
      response.end(packageBytes);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  onCleanup(() => new Promise((resolve) => server.close(resolve)));
  return {
    manifestUrl: `http://127.0.0.1:${server.address().port}/releases/latest.json`,
    offer(bytes) {
      packageBytes = bytes;
    },
    requests,
  };
}
