/**
 * An init script (`addInitScript(connectionTap)`) that runs in the page before its own scripts:
 * every RTCPeerConnection the page makes is kept in `window.__peerConnections`, and every data
 * channel it opens or receives is handed to each function in `window.__channelTaps` (a later
 * init script pushes its own; channels that opened before it was pushed are not handed to it).
 * Tests read the connections' `getStats` and watch or cut the real channels through these.
 */
export function connectionTap() {
  const Native = window.RTCPeerConnection;
  const connections = [];
  const taps = [];
  window.__peerConnections = connections;
  window.__channelTaps = taps;
  const tap = (channel) => {
    for (const handle of taps) handle(channel);
  };
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      connections.push(this);
      this.addEventListener("datachannel", (event) => tap(event.channel));
    }
    createDataChannel(...args) {
      const channel = super.createDataChannel(...args);
      tap(channel);
      return channel;
    }
  };
}

/**
 * Adds `connectionTap` and then `channelTap` (a function of no arguments that pushes its
 * handler onto `window.__channelTaps`, when given) to a page or browser context.
 */
export async function tapConnections(target, channelTap) {
  await target.addInitScript(connectionTap);
  if (channelTap) await target.addInitScript(channelTap);
}
