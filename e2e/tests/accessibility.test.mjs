// Accessibility of the shipped page, driven by keyboard where a person would use it: axe-core on
// every screen in both themes (no serious or critical violation), a keyboard walk from the
// landing screen to a conversation with the focus checked after each step, Tab held inside each
// dialog, the settings screen's forms and confirmations, the file cards, staged files and the
// page's own file chooser reached and used by keyboard, and screenshots of the conversation at
// two widths in both themes.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { after, test } from "node:test";
import { checkScreen, setTheme } from "../lib/axe.mjs";
import { expectFocus, focused, tabTo } from "../lib/focus.mjs";
import { launchBrowser, openPage, screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { choose, home } from "../lib/files.mjs";
import { messageRow, startPerson } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";
import { shownIdentity } from "../lib/screens.mjs";
import { freshDataDir, startServe } from "../lib/serve.mjs";

after(cleanupAll);

/** Whether the focus is inside the open dialog. */
function focusInDialog(page) {
  return page.evaluate(() =>
    Boolean(document.querySelector('[role="dialog"]')?.contains(document.activeElement)),
  );
}

/** Waits for the sidebar's width animation to end at `width` px. */
function sidebarWidth(page, width) {
  return waitUntil(
    async () => (await page.locator(".main-screen__sidebar").boundingBox())?.width,
    (shown) => shown === width,
    { what: `the sidebar at ${width} px` },
  );
}

test(
  "every screen passes axe-core in both themes and the keyboard alone keeps its place",
  { timeout: 420_000 },
  async () => {
    const relay = await startRelay();
    const aliceHome = await home("alice");
    const bobHome = await home("bob");
    await writeFile(path.join(aliceHome.src, "notes.txt"), "a few notes");
    await writeFile(path.join(aliceHome.src, "album", "a.txt"), "alpha");
    const bob = await startPerson("bob", relay.url, {
      env: { HUSHLANE_DESKTOP_DIR: bobHome.desktop },
    });
    const findings = [];

    // Alice starts from the landing screen, by keyboard.
    const aliceEnv = { HUSHLANE_DESKTOP_DIR: aliceHome.desktop };
    const serve = await startServe(await freshDataDir("alice"), {
      relayUrl: relay.url,
      env: aliceEnv,
    });
    const browser = await launchBrowser({ defaultTimeout: 30_000 });
    const { page } = await openPage(browser, serve.url);
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.getByRole("button", { name: "Enter", exact: true }).waitFor();
    await checkScreen(page, "landing", findings);

    const typeAndTab = async (text) => {
      await page.keyboard.type(text);
      await page.keyboard.press("Tab");
    };
    const walk = [
      {
        step: "landing: Tab to Enter, press Enter",
        act: async () => {
          await page.keyboard.press("Tab");
          await expectFocus(page, 'button "Enter"', "Tab");
          await page.keyboard.press("Enter");
        },
        focus: 'input "Username"',
        then: () => checkScreen(page, "create identity", findings),
      },
      {
        step: "create: fill the form, Enter",
        act: async () => {
          await typeAndTab("alice");
          await typeAndTab("alice a11y password");
          await page.keyboard.type("alice a11y password");
          await page.keyboard.press("Enter");
          await shownIdentity(page);
        },
        focus: 'button "Add contact"',
        then: async () => {
          await page
            .getByRole("heading", { level: 1, name: "hushlane" })
            .waitFor({ state: "attached" });
          await checkScreen(page, "main (empty)", findings);
        },
      },
      {
        step: "add contact: Enter on the sidebar's button",
        act: () => page.keyboard.press("Enter"),
        focus: 'input "Peer ID"',
        then: async () => {
          await page.keyboard.type(bob.peerId);
          await checkScreen(page, "add-contact dialog", findings);
          // Tab from the last control wraps to the first; Shift+Tab goes back.
          await page.keyboard.press("Tab");
          await expectFocus(page, 'button "Cancel"', "Tab");
          await page.keyboard.press("Tab");
          await expectFocus(page, 'button "Send Request"', "Tab");
          await page.keyboard.press("Tab");
          await expectFocus(page, 'input "Peer ID"', "Tab from the last control");
          await page.keyboard.press("Shift+Tab");
          await expectFocus(page, 'button "Send Request"', "Shift+Tab");
        },
      },
      {
        step: "add contact: Enter on Send Request",
        act: () => page.keyboard.press("Enter"),
        focus: 'button "Add contact"',
        then: async () => {
          await bob.page.getByRole("button", { name: "accept", exact: true }).click();
          await page.getByText("contacts", { exact: true }).waitFor();
          await bob.page.getByText("alice", { exact: true }).first().click();
          const toAlice = bob.page.getByLabel("Message alice", { exact: true });
          for (const text of ["hi alice", "**bold** and `code`", "see https://example.org/x."]) {
            await toAlice.fill(text);
            await toAlice.press("Enter");
          }
        },
      },
      {
        step: "open conversation: Enter on bob's contact row",
        act: async () => {
          await page.locator("button.sidebar-row__main").filter({ hasText: "bob" }).last().focus();
          await page.keyboard.press("Enter");
        },
        focus: 'textarea "Message bob"',
      },
      {
        step: "send: type, Enter",
        act: async () => {
          await page.keyboard.type("hello bob");
          await page.keyboard.press("Enter");
          await messageRow(page, "hello bob").waitFor();
          await messageRow(page, "see https://example.org/x").waitFor();
        },
        focus: 'textarea "Message bob"',
        then: async () => {
          // Bob's next message is told to screen readers, sender and text.
          await bob.page.getByLabel("Message alice", { exact: true }).fill("one more");
          await bob.page.getByLabel("Message alice", { exact: true }).press("Enter");
          await page
            .getByRole("status")
            .filter({ hasText: "bob: one more" })
            .waitFor({ state: "attached" });
          await page.getByRole("img", { name: "Read by recipient" }).first().waitFor();
          await checkScreen(page, "conversation", findings);
        },
      },
      {
        step: "peer info: Enter on the header avatar",
        act: async () => {
          await page.getByRole("button", { name: "View peer info for bob", exact: true }).focus();
          await page.keyboard.press("Enter");
        },
        focus: 'dialog "Peer Info"',
        then: async () => {
          await checkScreen(page, "peer info", findings);
          await page.keyboard.press("Shift+Tab");
          await expectFocus(page, 'button "Verify Safety Number"', "Shift+Tab from the dialog");
          await page.keyboard.press("Tab");
          await expectFocus(page, 'button "Close peer info"', "Tab from the last control");
          await page.keyboard.press("Shift+Tab");
          await expectFocus(page, 'button "Verify Safety Number"', "Shift+Tab from the first");
          await page.keyboard.press("Enter");
          await expectFocus(page, 'dialog "Safety Number"', "Verify Safety Number");
          await checkScreen(page, "safety number", findings);
          await page.keyboard.press("Tab");
          await expectFocus(page, 'button "Close safety number"', "Tab");
          await page.keyboard.press("Tab");
          await expectFocus(page, 'button "Close safety number"', "Tab from the only control");
        },
      },
      {
        step: "close: Escape",
        act: () => page.keyboard.press("Escape"),
        focus: 'button "View peer info for bob"',
      },
      {
        step: "search: Enter on the search button",
        act: async () => {
          await page.getByRole("button", { name: "Search messages", exact: true }).focus();
          await page.keyboard.press("Enter");
        },
        focus: 'input "Search all messages"',
        then: async () => {
          await page.keyboard.type("bold");
          await page.locator(".search-result").first().waitFor();
          await checkScreen(page, "search panel", findings);
        },
      },
      {
        step: "close: Escape",
        act: () => page.keyboard.press("Escape"),
        focus: 'button "Search messages"',
      },
      {
        step: "attach: Enter on Attach files",
        act: async () => {
          await page.getByRole("button", { name: "Attach files", exact: true }).focus();
          await page.keyboard.press("Enter");
        },
        focus: 'dialog "Choose files"',
        then: async () => {
          await page.getByRole("dialog").getByRole("button", { name: "src/" }).waitFor();
          await checkScreen(page, "file chooser", findings);
          // Tab and Shift+Tab go round the chooser's controls and never leave it.
          for (const key of [...Array(12).fill("Tab"), ...Array(12).fill("Shift+Tab")]) {
            await page.keyboard.press(key);
            assert.ok(await focusInDialog(page), `${key} left the chooser: ${await focused(page)}`);
          }
          await tabTo(page, 'button "src/"');
          await page.keyboard.press("Enter");
          await page
            .getByRole("dialog")
            .getByLabel(/notes\.txt/)
            .waitFor();
          // Entering a folder keeps the focus in the chooser, at the top of the new list.
          await expectFocus(page, 'button "../"', "Enter on a folder");
          await tabTo(page, /^input "notes\.txt/);
          await page.keyboard.press("Space");
          await tabTo(page, 'button "Choose 1"');
        },
      },
      {
        step: "chooser: Enter on Choose 1",
        act: () => page.keyboard.press("Enter"),
        focus: 'button "Attach files"',
        then: async () => {
          await checkScreen(page, "staged files", findings);
          await tabTo(page, 'button "Remove notes.txt"');
          await tabTo(page, 'button "send 1 file"');
        },
      },
      {
        step: "staged: Enter on send 1 file",
        act: () => page.keyboard.press("Enter"),
        focus: 'button "Attach files"',
        then: async () => {
          // Alice's card waits for bob, with its progress at 0 %.
          await page
            .getByRole("article", { name: "File notes.txt" })
            .getByText("0%", { exact: true })
            .waitFor();
          await checkScreen(page, "file card in progress", findings);
        },
      },
      {
        step: "chooser: Escape closes it",
        act: async () => {
          await page.getByRole("button", { name: "Attach folder", exact: true }).focus();
          await page.keyboard.press("Enter");
          await expectFocus(page, 'dialog "Choose a folder"', "Attach folder");
          await page.keyboard.press("Escape");
          await page.getByRole("dialog").waitFor({ state: "detached" });
        },
        focus: 'button "Attach folder"',
        then: async () => {
          await page.keyboard.press("Enter");
          await choose(page, { folders: ["src", "album"] });
        },
      },
    ];
    for (const { step, act, focus, then } of walk) {
      await act();
      await expectFocus(page, focus, step);
      await then?.();
    }

    // Bob's side of the files, by keyboard from his conversation's attach button backwards.
    const bobPage = bob.page;
    await bobPage.getByRole("article", { name: "File notes.txt" }).waitFor();
    await bobPage.getByRole("article", { name: "Folder album" }).waitFor();
    await checkScreen(bobPage, "file offer and folder cards", findings);
    const bobAttach = bobPage.getByRole("button", { name: "Attach files", exact: true });
    await bobAttach.focus();
    await tabTo(bobPage, 'button "download all"', { backwards: true });
    await bobAttach.focus();
    await tabTo(bobPage, 'button "accept"', { backwards: true });
    await bobPage.keyboard.press("Enter");
    const received = bobPage.getByRole("article", { name: "File notes.txt" });
    await received.getByText("done", { exact: true }).waitFor();
    await received.getByText(/^saved to/).waitFor();
    await page
      .getByRole("article", { name: "File notes.txt" })
      .getByText("done", { exact: true })
      .waitFor();
    await checkScreen(bobPage, "file card done", findings);

    // Screenshots of the conversation, wide and narrow, in both themes.
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.setViewportSize({ width: 1100, height: 760 });
      await page.getByRole("button", { name: "Collapse sidebar", exact: true }).waitFor();
      await sidebarWidth(page, 300);
      await screenshot(page, `accessibility-conversation-${theme}-1100`);
      await page.setViewportSize({ width: 600, height: 760 });
      // Narrowing closes the sidebar; the conversation keeps the whole width.
      await waitUntil(
        async () => (await page.getByRole("main").boundingBox())?.width,
        (width) => width === 600,
        { what: "the conversation at the full width" },
      );
      await screenshot(page, `accessibility-conversation-${theme}-600`);
      await page.getByRole("button", { name: "Open sidebar", exact: true }).click();
    }

    // Settings by keyboard: each state that opens keeps the focus in it and gives it back.
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.getByRole("button", { name: "Settings", exact: true }).focus();
    await page.keyboard.press("Enter");
    await expectFocus(page, 'input "Display name"', "Enter on Settings");
    await checkScreen(page, "settings", findings);
    await tabTo(page, 'button "Rotate keypair"');
    await page.keyboard.press("Enter");
    await expectFocus(page, 'input "Current password"', "Rotate keypair");
    await page.keyboard.press("Enter");
    await page.getByText("Current password is required").waitFor();
    await checkScreen(page, "settings: rotation form", findings);
    await tabTo(page, 'button "Cancel"');
    await page.keyboard.press("Enter");
    await expectFocus(page, 'button "Rotate keypair"', "Cancel the rotation");
    await tabTo(page, 'button "View crash reports (0)"');
    await page.keyboard.press("Enter");
    await page.getByText("No crash reports recorded.").waitFor();
    await expectFocus(page, 'button "Hide crash reports (0)"', "View crash reports");
    await checkScreen(page, "settings: crash reports", findings);
    // No update channel is configured here: the check fails with its reason, the button retries.
    await tabTo(page, 'button "Check for updates"');
    await page.keyboard.press("Enter");
    await expectFocus(page, 'button "Retry"', "Check for updates");
    await page.getByText("no update channel is configured").waitFor();
    await checkScreen(page, "settings: update check failed", findings);
    await tabTo(page, 'button "Delete all messages"');
    await page.keyboard.press("Enter");
    await expectFocus(page, 'button "Cancel"', "Delete all messages");
    await checkScreen(page, "settings: confirmation", findings);
    await page.keyboard.press("Enter");
    await expectFocus(page, 'button "Delete all messages"', "Cancel the deletion");
    await page.getByRole("button", { name: "Close settings", exact: true }).focus();
    await page.keyboard.press("Enter");
    await expectFocus(page, 'button "Settings"', "Close settings");

    // The network card stacked under the sidebar on the narrow window.
    await page.setViewportSize({ width: 600, height: 760 });
    const card = page.getByText("Select a peer or group to start chatting.");
    await card.waitFor();
    // Under the sidebar, not squeezed beside it: the card's text fits on its lines. The narrow
    // layout follows a media query change, so it lands a frame or more after the resize.
    await waitUntil(
      () => page.locator(".network-card").boundingBox(),
      (box) => Boolean(box && box.width >= 280 && box.y > 300),
      { what: "the network card below the sidebar" },
    );
    await sidebarWidth(page, 600);
    await screenshot(page, "accessibility-network-600");

    // The unlock screen after a restart; unlocking puts the focus in the sidebar.
    await serve.stop();
    const restarted = await startServe(serve.dataDir, { relayUrl: relay.url, env: aliceEnv });
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.goto(restarted.url);
    await page.getByText("Enter your password to unlock your identity.").waitFor();
    await expectFocus(page, 'input "Password"', "the unlock screen");
    await checkScreen(page, "unlock", findings);
    await page.keyboard.type("alice a11y password");
    await page.keyboard.press("Enter");
    await expectFocus(page, 'button "Add contact"', "unlock");

    const failing = findings.filter(({ violations: found }) => found.length > 0);
    assert.deepEqual(failing, [], JSON.stringify(failing, null, 2));
    const screens = new Set(findings.map(({ screen }) => screen));
    assert.equal(screens.size, 19, [...screens].join(", "));
  },
);
