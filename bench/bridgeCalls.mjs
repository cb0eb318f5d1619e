/**
 * Runs in a page (serialised by Playwright, so it uses nothing from outside): counts the bridge
 * requests the page sends from now on, by command, in `window.benchBridgeCounts`.
 */
export function countBridgeCalls() {
  const counts = (window.benchBridgeCounts = {});
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === "string" && data.startsWith('{"id"')) {
      const { cmd } = JSON.parse(data);
      if (typeof cmd === "string") counts[cmd] = (counts[cmd] ?? 0) + 1;
    }
    return send.call(this, data);
  };
}
