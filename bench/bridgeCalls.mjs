/**
 * Runs in a page (serialised by Playwright, so it uses nothing from outside): counts the bridge
 * requests the page sends from now on, by command, in `window.benchBridgeCounts`. The command is
 * read from a text request's head ({"id":N,"cmd":"..."), so a chunk's text is not parsed again,
 * or from a binary chunk frame's command code (bytes 4-5, little-endian).
 */
export function countBridgeCalls() {
  const counts = (window.benchBridgeCounts = {});
  const chunkCommands = { 1: "read_file_chunk", 2: "write_part_file" };
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const cmd =
      typeof data === "string"
        ? /^\{"id":\d+,"cmd":"([^"\\]+)"/.exec(data.slice(0, 200))?.[1]
        : data instanceof Uint8Array && data.length >= 6
          ? chunkCommands[data[4] | (data[5] << 8)]
          : undefined;
    if (cmd) counts[cmd] = (counts[cmd] ?? 0) + 1;
    return send.call(this, data);
  };
}
