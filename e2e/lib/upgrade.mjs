import { request } from "node:http";
import { randomBytes } from "node:crypto";

/**
 * Asks the loopback bridge for a WebSocket upgrade with the given path and headers and resolves
 * with the HTTP status it answers (101 when it upgrades). The connection is closed right after.
 */
export function upgradeStatus(port, pathWithQuery, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({
      host: "127.0.0.1",
      port,
      path: pathWithQuery,
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": randomBytes(16).toString("base64"),
        Host: `127.0.0.1:${port}`,
        ...headers,
      },
      timeout: 10_000,
    });
    req.on("upgrade", (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    req.on("response", (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    req.on("timeout", () => req.destroy(new Error("upgrade request timed out")));
    req.on("error", reject);
    req.end();
  });
}
