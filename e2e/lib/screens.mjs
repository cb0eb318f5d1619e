import assert from "node:assert/strict";

/**
 * Reads the peer ID, the fingerprint and the display name the main screen shows once the identity
 * is loaded: the sidebar footer names the user as "{display name} · {fingerprint}" and carries the
 * peer ID in its tooltip "Your Peer ID: {peer ID}".
 */
export async function shownIdentity(page) {
  const footer = page.getByTitle(/^Your Peer ID: /);
  const title = await footer.getAttribute("title", { timeout: 30_000 });
  const peerId = title.slice("Your Peer ID: ".length);
  const text = (await footer.textContent()).trim();
  const separator = text.lastIndexOf(" · ");
  const displayName = separator < 0 ? "" : text.slice(0, separator);
  const fingerprint = separator < 0 ? text : text.slice(separator + " · ".length);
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
