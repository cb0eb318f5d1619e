import { bytesToBase64 } from "./base64";

/**
 * The envelope every bridge transport carries: requests {id, cmd, args}, replies
 * {id, ok: true, result} or {id, ok: false, error} with one failure text.
 */
export type CommandArgs = Record<string, unknown>;

export interface BridgeRequest {
  id: number;
  cmd: string;
  args: CommandArgs;
}

export type BridgeReply =
  | { id: number | string; ok: true; result: unknown }
  | { id: number | string; ok: false; error: string };

/** A command's call: the command name and its arguments, decided before a transport is chosen. */
export type Invoke = <T = unknown>(name: string, args?: CommandArgs) => Promise<T>;

/** A failure of a native command or of the bridge; the message is the text to show or log. */
export class NativeError extends Error {
  constructor(
    message: string,
    readonly command: string,
  ) {
    super(message);
    this.name = "NativeError";
  }
}

export function bridgeUnavailable(command: string): NativeError {
  return new NativeError(`native bridge unavailable: ${command}`, command);
}

export function bridgeClosed(command: string): NativeError {
  return new NativeError(`native bridge closed: ${command}`, command);
}

/**
 * The JSON text of a request. An argument given as bytes (a `Uint8Array`, e.g. the data of
 * `write_part_file`) travels as its standard padded base64 text, as the commands take it.
 */
export function requestText(request: BridgeRequest): string {
  const { args } = request;
  const keys = Object.keys(args).filter((key) => args[key] instanceof Uint8Array);
  if (keys.length === 0) return JSON.stringify(request);
  const textArgs: CommandArgs = { ...args };
  for (const key of keys) textArgs[key] = bytesToBase64(args[key] as Uint8Array);
  return JSON.stringify({ ...request, args: textArgs });
}

/** Parses one reply text; anything that is not a well-formed reply yields undefined. */
export function parseBridgeReply(text: string): BridgeReply | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== "object" || value === null) return undefined;
  const reply = value as Record<string, unknown>;
  const id = reply.id;
  if (typeof id !== "number" && typeof id !== "string") return undefined;
  if (reply.ok === true) return { id, ok: true, result: reply.result ?? null };
  if (reply.ok === false && typeof reply.error === "string") {
    return { id, ok: false, error: reply.error };
  }
  return undefined;
}
