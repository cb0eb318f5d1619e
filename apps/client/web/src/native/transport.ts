import type { CommandArgs } from "./bridgeMessages";

/** One way of reaching the native core: sends a command and resolves with its result. */
export interface BridgeTransport {
  call(cmd: string, args: CommandArgs): Promise<unknown>;
}
