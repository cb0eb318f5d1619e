import { log } from "../base/logger";
import type { IceServerEntry } from "../relay/relayMessages";

/**
 * The ICE servers the relay last announced, one list for the whole client layer. A link reads it
 * once, when it is created; later replacements do not reach existing links.
 */
export class IceServerList {
  private servers: IceServerEntry[] = [];

  replace(servers: IceServerEntry[]): void {
    this.servers = [...servers];
    log.webrtc.info(`ICE servers updated: ${servers.length} server(s)`);
  }

  /** The peer connection configuration for a new link: the servers, or none configured. */
  configuration(): RTCConfiguration {
    return this.servers.length > 0 ? { iceServers: this.servers as RTCIceServer[] } : {};
  }
}
