// File transfer when the link misbehaves, between two people through the shipped page in serve
// mode: a link cut in the middle of a file resumes and the file arrives byte-identical; a peer
// that crafts its own folder and file offers with "../" and absolute names writes nothing outside
// the receiver's desktop folder. The page's data channels are reached through a script that
// wraps RTCPeerConnection before the page runs, so the cut is a real closed channel and the
// hostile frames travel the real link.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { readdir, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import {
  bytesOf,
  fileCard,
  home,
  logFileLinesAfter,
  openConversations,
  sendFile,
  sha256,
  tree,
} from "../lib/files.mjs";
import { startPerson } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";

after(cleanupAll);

/**
 * Runs in the page after `connectionTap`: keeps every data channel in `window.__channels`, and
 * closes a channel once it has received `window.__cutAfterChunks` file chunks (when set), as a
 * lost link would.
 */
function channelTap() {
  window.__channels = [];
  window.__chunksSeen = 0;
  window.__channelTaps.push((channel) => {
    window.__channels.push(channel);
    channel.addEventListener("message", (event) => {
      if (typeof event.data !== "string" || !event.data.includes('"file-chunk"')) return;
      window.__chunksSeen += 1;
      if (window.__cutAfterChunks !== undefined && window.__chunksSeen >= window.__cutAfterChunks) {
        window.__cutAfterChunks = undefined;
        channel.close();
      }
    });
  });
}

let alice;
let bob;
let aliceHome;
let bobHome;

before(async () => {
  const relay = await startRelay();
  aliceHome = await home("alice");
  bobHome = await home("bob");
  alice = await startPerson("alice", relay.url, {
    channelTap,
    env: { HUSHLANE_DESKTOP_DIR: aliceHome.desktop },
  });
  bob = await startPerson("bob", relay.url, {
    channelTap,
    env: { HUSHLANE_DESKTOP_DIR: bobHome.desktop },
  });
  await openConversations([alice, bob]);
  logFileLinesAfter([alice, bob]);
});

const FILE_SIZE = 6 * 1024 * 1024 + 321; // 97 chunks, the last one short
const CUT_AFTER = 30;

test(
  "a link cut mid-transfer resumes and the file arrives byte-identical",
  { timeout: 240_000 },
  async () => {
    const file = path.join(aliceHome.src, "resumed.bin");
    await writeFile(file, bytesOf(FILE_SIZE, 7));
    await bob.page.evaluate((count) => {
      window.__chunksSeen = 0;
      window.__cutAfterChunks = count;
    }, CUT_AFTER);

    await sendFile(alice, "resumed.bin");
    const card = fileCard(bob, "resumed.bin");
    await card.getByRole("button", { name: "accept", exact: true }).click({ timeout: 60_000 });
    await card.getByText("done", { exact: true }).waitFor({ timeout: 180_000 });
    // One card: the sender's own record of the offer never reaches bob after the reconnection.
    assert.equal(await card.count(), 1);
    assert.equal(await sha256(path.join(bobHome.desktop, "resumed.bin")), await sha256(file));

    // The channel was really cut, and the rest came through a resume from the chunks written,
    // not from the start.
    assert.equal(await bob.page.evaluate(() => window.__cutAfterChunks), undefined);
    const resumes = bob.consoleLines
      .map((line) => /requesting resume for resumed\.bin from chunk (\d+)\/(\d+)/.exec(line))
      .filter(Boolean);
    assert.equal(resumes.length, 1, "one resume request");
    const [, from, total] = resumes[0].map(Number);
    assert.equal(total, 97);
    assert.ok(from > 0 && from <= CUT_AFTER, `resumed from chunk ${from}`);
    assert.ok(
      alice.consoleLines.some((line) =>
        line.includes(`accepted resume for resumed.bin, sending from chunk ${from}/97`),
      ),
      "the sender resumed where the receiver asked",
    );
  },
);

test(
  "a hostile folder or file offer with '../' or absolute names writes nothing outside the desktop folder",
  { timeout: 180_000 },
  async () => {
    const marker = `stray-${randomBytes(4).toString("hex")}`;
    const outsideBefore = {
      home: await tree(bobHome.dir),
      tmp: (await readdir(tmpdir())).filter((name) => name.includes(marker)),
    };
    const desktopBefore = await tree(bobHome.desktop);
    // Names that aim above the folder made for the offer, at the home and temporary folders by
    // absolute path, and at the desktop folder itself.
    const hostileNames = [
      `../../../${marker}-1.txt`,
      `a/../../../${marker}-2.txt`,
      `..\\..\\${marker}-3.txt`,
      `${bobHome.dir}/${marker}-4.txt`,
      `${tmpdir()}/${marker}-5.txt`,
      "b/..",
      ".",
    ];

    // Alice's page speaks for her on the open link: a folder offer, then a file offer for every
    // requested name and its one chunk once accepted, and a direct offer of a "../" name.
    await alice.page.evaluate(
      ({ names, marker }) => {
        const channel = window.__channels.findLast((c) => c.readyState === "open");
        const offered = new Map();
        const content = (name) => btoa(`hostile ${name}`);
        const sendOffer = (fileName) => {
          const fileId = crypto.randomUUID();
          offered.set(fileId, fileName);
          channel.send(
            JSON.stringify({
              type: "file-offer",
              fileId,
              fileName,
              fileSize: atob(content(fileName)).length,
            }),
          );
        };
        channel.addEventListener("message", (event) => {
          const message = JSON.parse(event.data);
          if (message.type === "file-request") sendOffer(message.fileName);
          if (message.type === "file-accept" && offered.has(message.fileId)) {
            const data = content(offered.get(message.fileId));
            channel.send(
              JSON.stringify({
                type: "file-chunk",
                fileId: message.fileId,
                chunkIndex: 0,
                totalChunks: 1,
                data,
              }),
            );
          }
        });
        channel.send(
          JSON.stringify({
            type: "dir-offer",
            dirId: crypto.randomUUID(),
            dirName: "..",
            files: names.map((name) => ({ name, size: atob(content(name)).length })),
          }),
        );
        sendOffer(`../../${marker}-direct.txt`);
      },
      { names: hostileNames, marker },
    );

    // The direct file first: the folder's files then fill the transfers in flight.
    const directCard = fileCard(bob, `../../${marker}-direct.txt`);
    await directCard
      .getByRole("button", { name: "accept", exact: true })
      .click({ timeout: 60_000 });
    await directCard.getByText("done", { exact: true }).waitFor({ timeout: 60_000 });
    const folderCard = bob.page.getByRole("article", { name: "Folder ..", exact: true });
    await folderCard
      .getByRole("button", { name: "download all", exact: true })
      .click({ timeout: 60_000 });

    // Every hostile file lands inside the desktop folder, whole.
    const expected = hostileNames.length + 1;
    let received = [];
    for (const deadline = Date.now() + 60_000; Date.now() < deadline;) {
      const now = (await tree(bobHome.desktop)).filter((name) => !desktopBefore.includes(name));
      // Part files come and go while the folder's files are written.
      received = now.filter((name) => !name.endsWith(".part"));
      if (received.length >= expected && received.length === now.length) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.equal(received.length, expected, `received: ${received.join(", ")}`);
    for (const name of received) {
      assert.ok(!name.startsWith(".."), name);
      assert.match(await readFile(path.join(bobHome.desktop, name), "utf8"), /^hostile /, name);
    }
    assert.ok(
      received.some((name) => name.includes(`${marker}-4.txt`)),
      "the absolute name is kept inside",
    );

    // Nothing appeared beside the desktop folder, in the home folder or in the temporary folder.
    const homeAfter = (await tree(bobHome.dir)).filter(
      (name) => !name.startsWith(`Desktop${path.sep}`),
    );
    assert.deepEqual(
      homeAfter,
      outsideBefore.home.filter((name) => !name.startsWith(`Desktop${path.sep}`)),
    );
    assert.deepEqual(
      (await readdir(tmpdir())).filter((name) => name.includes(marker)),
      outsideBefore.tmp,
    );
  },
);
