import assert from "node:assert/strict";

/** Reads the peer ID and the fingerprint the page shows once the identity is loaded. */
export async function shownIdentity(page) {
  const peerId = (await page.getByLabel("Peer ID").textContent({ timeout: 30_000 })).trim();
  const fingerprint = (await page.getByLabel("Fingerprint").textContent()).trim();
  const displayName = (await page.getByLabel("Display name").textContent()).trim();
  assert.match(peerId, /^[0-9a-f]{64}$/);
  assert.equal(fingerprint, peerId.slice(-6));
  return { peerId, fingerprint, displayName };
}

/** Goes from the landing screen through the form to a created identity. */
export async function createIdentity(page, username, password) {
  await page.getByRole("button", { name: "Enter" }).click();
  await page.getByLabel("Username").fill(username);
  await page.getByLabel("Password (min 8 characters)").fill(password);
  await page.getByLabel("Confirm password").fill(password);
  await page.getByRole("button", { name: "Create Identity" }).click();
  return shownIdentity(page);
}
