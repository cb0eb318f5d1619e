import { base64ToBytes } from "./base64";
import type { BridgeRequest } from "./bridgeMessages";

/**
 * Serve mode's binary bridge frames for the file chunk commands (layout in docs/files.md, checked
 * natively in serve/chunk_frame.h): the chunk's bytes travel raw instead of as base64 in JSON.
 * `write_part_file` takes its data as bytes or as base64 text; `read_file_chunk` resolves with
 * the bytes here (base64 text on the JSON path; `FileAccess` takes either).
 */

const READ_CODE = 1;
const WRITE_CODE = 2;
const COMMAND_CODES = new Map([
  ["read_file_chunk", READ_CODE],
  ["write_part_file", WRITE_CODE],
]);
const REQUEST_HEADER_BYTES = 20;
const REPLY_HEADER_BYTES = 10;
/** Bounds the core enforces; a call outside them goes as JSON and gets the core's own answer. */
const MAX_PATH_BYTES = 4096;
const MAX_CHUNK_BYTES = 262_144;
const MAX_ID = 0xffff_ffff;

const encoder = new TextEncoder();

function isOffset(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

function frame(
  id: number,
  code: number,
  path: unknown,
  offset: unknown,
  length: number,
  data?: Uint8Array,
): Uint8Array | undefined {
  if (typeof path !== "string" || !isOffset(offset)) return undefined;
  if (path.includes("\0") || length > MAX_CHUNK_BYTES) return undefined;
  const pathBytes = encoder.encode(path);
  if (pathBytes.length === 0 || pathBytes.length > MAX_PATH_BYTES) return undefined;
  const out = new Uint8Array(REQUEST_HEADER_BYTES + pathBytes.length + (data?.length ?? 0));
  const view = new DataView(out.buffer);
  view.setUint32(0, id, true);
  view.setUint16(4, code, true);
  view.setUint16(6, pathBytes.length, true);
  view.setBigUint64(8, BigInt(offset), true);
  view.setUint32(16, length, true);
  out.set(pathBytes, REQUEST_HEADER_BYTES);
  if (data) out.set(data, REQUEST_HEADER_BYTES + pathBytes.length);
  return out;
}

/** The binary frame of a chunk command, or undefined when it goes as JSON. */
export function encodeChunkRequest(request: BridgeRequest): Uint8Array | undefined {
  const code = COMMAND_CODES.get(request.cmd);
  if (code === undefined || !Number.isInteger(request.id) || request.id < 0) return undefined;
  if (request.id > MAX_ID) return undefined;
  const { args } = request;
  if (code === READ_CODE) {
    if (!isOffset(args.length)) return undefined;
    return frame(request.id, code, args.path, args.offset, args.length);
  }
  const data =
    args.data instanceof Uint8Array
      ? args.data
      : typeof args.data === "string"
        ? base64ToBytes(args.data)
        : undefined;
  if (!data) return undefined;
  return frame(request.id, code, args.partPath, args.offset, data.length, data);
}

export interface ChunkReply {
  id: number;
  cmd: string;
  /** What the command resolves with: the bytes read, null for a write. */
  result: Uint8Array | null;
}

/** Decodes a binary reply; undefined when it is not a well-formed one. */
export function decodeChunkReply(data: ArrayBuffer): ChunkReply | undefined {
  if (data.byteLength < REPLY_HEADER_BYTES) return undefined;
  const view = new DataView(data);
  const code = view.getUint16(4, true);
  const cmd = code === READ_CODE ? "read_file_chunk" : code === WRITE_CODE ? "write_part_file" : "";
  const length = view.getUint32(6, true);
  if (!cmd || data.byteLength !== REPLY_HEADER_BYTES + length) return undefined;
  const id = view.getUint32(0, true);
  if (cmd === "write_part_file") return length === 0 ? { id, cmd, result: null } : undefined;
  return { id, cmd, result: new Uint8Array(data, REPLY_HEADER_BYTES) };
}
