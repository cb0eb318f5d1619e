/**
 * Runs in a page (serialised by Playwright, so it uses nothing from outside): counts the bridge
 * requests the page sends from now on, by command, in `window.benchBridgeCounts`. The command is
 * read from the request's head ({"id":N,"cmd":"..."), so a chunk's text is not parsed again.
 */
export function countBridgeCalls() {
  const counts = (window.benchBridgeCounts = {});
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const cmd =
      typeof data === "string" &&
      /^\{"id":\d+,"cmd":"([^"\\]+)"/.exec(data.slice(0, 200))?.[1];
    if (cmd) counts[cmd] = (counts[cmd] ?? 0) + 1;
    return send.call(this, data);
  };
}
