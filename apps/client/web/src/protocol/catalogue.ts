import { peerForLog, type LogCategory } from "../base/logger";
import { isValidServerUrl } from "../relay/serverUrl";
import { checkChatMessage, maxBodyLength } from "./chatMessageCheck";
import {
  MAX_DISPLAY_NAME,
  MAX_EMOJI,
  MAX_GROUP_MEMBERS,
  MAX_ID_LIST,
  MAX_KNOWN_IDS,
  MAX_SERVER_URLS,
  MAX_SITE_VERSIONS,
  MAX_SYNCED_MESSAGES,
} from "./limits";
import type {
  ChatMessage,
  DirEntry,
  PeerMessageMap,
  RoutedType,
  SignatureVersion,
} from "./peerMessages";
import type { RateBucket } from "./rateLimiter";
import {
  isFiniteNumber,
  isIdList,
  isInteger,
  isKeyHex,
  isNonEmpty,
  isRecord,
  isSignatureHex,
} from "./valueChecks";

/** What a group check needs to know of a locally held group. */
export interface KnownGroup {
  members: readonly string[];
  creatorPeerId?: string;
}

/** The checks' view of the local state; later stores answer it, until then nothing is known. */
export interface CheckEnvironment {
  /** The peer the frame arrived from (its link's peer ID). */
  peerId: string;
  /** Own peer ID, or null before the identity is read. */
  localPeerId: string | null;
  /** A group of the local group store, or undefined when it holds none with that ID. */
  group(groupId: string): KnownGroup | undefined;
}

/** One line of the rejection path: its category and full text. */
export interface Rejection {
  category: LogCategory;
  line: string;
}

/** The outcome of a type's field checks: the typed message, a rejection, or a silent drop. */
export type Verdict<T> = { ok: true; message: T } | { ok: false; rejection: Rejection | null };

interface CatalogueEntry<T extends RoutedType> {
  bucket?: RateBucket;
  check(raw: Record<string, unknown>, env: CheckEnvironment): Verdict<PeerMessageMap[T]>;
}

export type Catalogue = { [T in RoutedType]: CatalogueEntry<T> };

const pass = <T>(message: T): Verdict<T> => ({ ok: true, message });
const silent: Verdict<never> = { ok: false, rejection: null };

/** The rejection whose text ends in "from", followed by the sending peer. */
function rejectFrom(text: string, env: CheckEnvironment, category: LogCategory = "webrtc") {
  return { ok: false, rejection: { category, line: `${text} ${peerForLog(env.peerId)}` } } as const;
}

function rejectLine(line: string, category: LogCategory = "webrtc") {
  return { ok: false, rejection: { category, line } } as const;
}

function idList(raw: Record<string, unknown>): Verdict<{ messageIds: string[] }> {
  return isIdList(raw.messageIds, MAX_ID_LIST) ? pass({ messageIds: raw.messageIds }) : silent;
}

function isDirEntry(value: unknown): value is DirEntry {
  return isRecord(value) && isNonEmpty(value.name) && isFiniteNumber(value.size) && value.size >= 0;
}

/** A message's `sigv`: absent, 1 or 2 pass (as absent or the version); anything else fails. */
function signatureVersion(raw: Record<string, unknown>): { sigv?: SignatureVersion } | null {
  if (!("sigv" in raw)) return {};
  return raw.sigv === 1 || raw.sigv === 2 ? { sigv: raw.sigv } : null;
}

function optionalString(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** A request's feed positions: at most 64 entries of a site ID and a whole number ≥ 0, or none. */
function siteVersions(value: unknown): Record<string, number> | undefined {
  if (!isRecord(value)) return undefined;
  const entries = Object.entries(value);
  if (entries.length > MAX_SITE_VERSIONS) return undefined;
  const versions: Record<string, number> = {};
  for (const [siteId, version] of entries) {
    if (siteId === "" || !isInteger(version) || version < 0) return undefined;
    versions[siteId] = version;
  }
  return versions;
}

/**
 * The field checks of every routed type, with its rate-limit bucket. A check answers the message
 * in its typed form, the rejection line to log, or a silent drop.
 */
export const CATALOGUE: Catalogue = {
  chat: {
    /**
     * Taken only from its author, and only when sent to the local user or to a held group that
     * lists both the author and the local user (never for a group left or never held).
     */
    check(raw, env) {
      const message = checkChatMessage(raw.message);
      const invalid = rejectFrom("rejected invalid chat message from", env);
      if (!message || message.senderPeerId !== env.peerId || env.localPeerId === null) {
        return invalid;
      }
      if (message.recipientPeerId === env.localPeerId) return pass({ message });
      const members = env.group(message.recipientPeerId)?.members;
      const listed = members?.includes(message.senderPeerId) && members.includes(env.localPeerId);
      return listed === true ? pass({ message }) : invalid;
    },
  },
  "message-delivered": { bucket: "message-delivered", check: idList },
  "message-read": { bucket: "message-read", check: idList },
  "sync-request": {
    check(raw, env) {
      const { conversationWith, knownIds } = raw;
      if (!isNonEmpty(conversationWith) || conversationWith !== env.peerId) {
        return rejectFrom("rejected invalid sync-request from", env);
      }
      if (!isIdList(knownIds, MAX_KNOWN_IDS)) {
        return rejectFrom("rejected invalid sync-request from", env);
      }
      const fromId = optionalString(raw.fromId);
      const toId = optionalString(raw.toId);
      return pass({
        conversationWith,
        knownIds,
        ...(fromId === undefined ? {} : { fromId }),
        ...(toId === undefined ? {} : { toId }),
      });
    },
  },
  "sync-response": {
    check(raw, env) {
      const { messages } = raw;
      if (!Array.isArray(messages) || messages.length > MAX_SYNCED_MESSAGES) {
        return rejectFrom("rejected invalid sync-response from", env);
      }
      const checked = (messages as unknown[])
        .map(checkChatMessage)
        .filter((entry): entry is ChatMessage => entry !== undefined);
      return pass({ messages: checked });
    },
  },
  "cr-sync-request": {
    check(raw, env) {
      const { siteId, sinceVersion } = raw;
      if (!isNonEmpty(siteId) || !isInteger(sinceVersion)) {
        return rejectFrom("rejected invalid cr-sync-request from", env);
      }
      const versions = siteVersions(raw.versions);
      return pass({ siteId, sinceVersion, ...(versions ? { versions } : {}) });
    },
  },
  "cr-sync-response": {
    check(raw, env) {
      const { changes, dbVersion } = raw;
      if (!Array.isArray(changes) || env.localPeerId === null || env.peerId !== env.localPeerId) {
        return rejectFrom("rejected invalid cr-sync-response from", env);
      }
      const siteId = isNonEmpty(raw.siteId) ? raw.siteId : undefined;
      return pass({ changes: changes as unknown[], dbVersion, ...(siteId ? { siteId } : {}) });
    },
  },
  "cr-sync-push": { check: () => pass({}) },
  "key-exchange": {
    check(raw, env) {
      const { x25519PublicKey, signature, appVersion } = raw;
      const version = signatureVersion(raw);
      if (!isKeyHex(x25519PublicKey) || !isNonEmpty(signature) || version === null) {
        return rejectFrom("rejected invalid key-exchange from", env);
      }
      return pass({
        x25519PublicKey,
        signature,
        ...version,
        ...(isNonEmpty(appVersion) ? { appVersion } : {}),
      });
    },
  },
  "key-rotated": {
    check(raw, env) {
      const { oldPublicKey, newPublicKey, signature } = raw;
      const version = signatureVersion(raw);
      const valid =
        isKeyHex(oldPublicKey) && isKeyHex(newPublicKey) && isNonEmpty(signature) && version;
      if (!valid) return rejectFrom("rejected invalid key-rotated from", env);
      if (oldPublicKey !== env.peerId) {
        return rejectLine(
          `rejected key-rotated: sender ${env.peerId.slice(0, 8)} does not match oldPublicKey ${oldPublicKey.slice(0, 8)}`,
          "crypto",
        );
      }
      return pass({ oldPublicKey, newPublicKey, signature, ...version });
    },
  },
  "link-proof": {
    bucket: "link-proof",
    check(raw, env) {
      const { nonce, signature } = raw;
      if (!isKeyHex(nonce) || (signature !== undefined && !isSignatureHex(signature))) {
        return rejectFrom("rejected invalid link-proof from", env);
      }
      return pass({
        nonce: nonce.toLowerCase(),
        ...(signature === undefined ? {} : { signature }),
      });
    },
  },
  "file-offer": {
    check(raw, env) {
      const { fileId, fileName, fileSize, sha256, fileHash } = raw;
      if (!isNonEmpty(fileId) || !isNonEmpty(fileName) || !isFiniteNumber(fileSize)) {
        return rejectFrom("rejected invalid file-offer from", env);
      }
      if (fileSize <= 0) return rejectFrom("rejected invalid file-offer from", env);
      const badHash =
        (sha256 !== undefined && !isKeyHex(sha256)) ||
        (fileHash !== undefined && (typeof fileHash !== "string" || fileHash.length > 64));
      if (badHash) return rejectFrom("rejected invalid file-offer from", env);
      return pass({
        fileId,
        fileName,
        fileSize,
        ...(sha256 === undefined ? {} : { sha256: sha256.toLowerCase() }),
        ...(fileHash === undefined ? {} : { fileHash }),
      });
    },
  },
  "file-accept": {
    check(raw, env) {
      const { fileId } = raw;
      if (!isNonEmpty(fileId)) return rejectFrom("rejected invalid file-accept from", env);
      return pass({ fileId });
    },
  },
  "file-chunk": {
    check(raw, env) {
      const { fileId, chunkIndex, totalChunks, data } = raw;
      if (
        !isNonEmpty(fileId) ||
        !isInteger(chunkIndex) ||
        !isInteger(totalChunks) ||
        typeof data !== "string"
      ) {
        return rejectFrom("rejected invalid file-chunk from", env);
      }
      return pass({ fileId, chunkIndex, totalChunks, data });
    },
  },
  "dir-offer": {
    check(raw, env) {
      const { dirId, dirName, files } = raw;
      if (!isNonEmpty(dirId) || !isNonEmpty(dirName) || !Array.isArray(files)) {
        return rejectFrom("rejected invalid dir-offer from", env);
      }
      const entries = files as unknown[];
      if (!entries.every(isDirEntry)) return rejectFrom("rejected invalid dir-offer from", env);
      return pass({ dirId, dirName, files: entries.map(({ name, size }) => ({ name, size })) });
    },
  },
  "file-request": {
    check(raw, env) {
      const { dirId, fileName } = raw;
      if (!isNonEmpty(dirId) || !isNonEmpty(fileName)) {
        return rejectFrom("rejected invalid file-request from", env);
      }
      return pass({ dirId, fileName });
    },
  },
  "resume-transfer": {
    check(raw, env) {
      const { fileId, fileName, fileSize, fileHash, receivedChunks, totalChunks } = raw;
      const valid =
        isNonEmpty(fileId) &&
        isNonEmpty(fileName) &&
        isFiniteNumber(fileSize) &&
        fileSize > 0 &&
        typeof fileHash === "string" &&
        isInteger(receivedChunks) &&
        receivedChunks >= 0 &&
        isInteger(totalChunks) &&
        totalChunks > 0;
      if (!valid) return rejectFrom("rejected invalid resume-transfer from", env);
      return pass({ fileId, fileName, fileSize, fileHash, receivedChunks, totalChunks });
    },
  },
  "resume-accept": {
    check(raw, env) {
      const { fileId, startChunk } = raw;
      if (!isNonEmpty(fileId) || !isInteger(startChunk)) {
        return rejectFrom("rejected invalid resume-accept from", env);
      }
      return pass({ fileId, startChunk });
    },
  },
  "resume-reject": {
    check(raw, env) {
      const { fileId, reason } = raw;
      if (!isNonEmpty(fileId)) return rejectFrom("rejected invalid resume-reject from", env);
      return pass({
        fileId,
        reason: reason === "file-modified" || reason === "no-state" ? reason : "unknown",
      });
    },
  },
  typing: {
    bucket: "typing",
    check(raw) {
      return typeof raw.isTyping === "boolean" ? pass({ isTyping: raw.isTyping }) : silent;
    },
  },
  "group-invite": {
    /** A key given in plain form is checked here; a sealed one once its owner opened it. */
    check(raw, env) {
      const { group } = raw;
      const invalid = rejectFrom("rejected invalid group invite from", env);
      if (!isRecord(group) || !isNonEmpty(group.id) || !isNonEmpty(group.name)) return invalid;
      if (!isIdList(group.members, MAX_GROUP_MEMBERS)) return invalid;
      const creatorPeerId = isNonEmpty(group.creatorPeerId) ? group.creatorPeerId : undefined;
      const encryptedGroupKey = optionalString(raw.encryptedGroupKey);
      const groupKey = optionalString(raw.groupKey);
      if (groupKey !== undefined && !isKeyHex(groupKey)) {
        return rejectFrom("rejected invalid group key format from", env, "crypto");
      }
      return pass({
        group: {
          id: group.id,
          name: group.name,
          members: group.members,
          ...(creatorPeerId === undefined ? {} : { creatorPeerId }),
        },
        ...(encryptedGroupKey === undefined ? {} : { encryptedGroupKey }),
        ...(groupKey === undefined ? {} : { groupKey }),
      });
    },
  },
  "group-member-removed": {
    check(raw, env) {
      const { groupId, removedPeerId } = raw;
      if (!isNonEmpty(groupId) || !isNonEmpty(removedPeerId)) {
        return rejectFrom("rejected invalid group-member-removed from", env);
      }
      const creator = env.group(groupId)?.creatorPeerId;
      if (creator && creator !== env.peerId) {
        return rejectLine(
          `rejected group-member-removed from ${peerForLog(env.peerId)} — not the group creator`,
        );
      }
      return pass({ groupId, removedPeerId });
    },
  },
  "message-reaction": {
    bucket: "message-reaction",
    check(raw) {
      const { messageId, emoji } = raw;
      if (!isNonEmpty(messageId) || !isNonEmpty(emoji) || emoji.length > MAX_EMOJI) return silent;
      return pass({ messageId, emoji, action: raw.action === "remove" ? "remove" : "add" });
    },
  },
  "message-edit": {
    check(raw) {
      const { messageId, newBody } = raw;
      const encrypted = raw.encrypted === true;
      if (!isNonEmpty(messageId) || typeof newBody !== "string") return silent;
      if (newBody.length > maxBodyLength(encrypted)) return silent;
      return pass({ messageId, newBody, encrypted });
    },
  },
  "message-deleted": { check: idList },
  "set-disappearing-timer": {
    bucket: "set-disappearing-timer",
    check(raw, env) {
      const { duration } = raw;
      if (!isFiniteNumber(duration) || duration < 0) {
        return rejectFrom("rejected invalid set-disappearing-timer from", env);
      }
      return pass({ duration });
    },
  },
  "group-leave": {
    check(raw, env) {
      const { groupId } = raw;
      if (!isNonEmpty(groupId)) return rejectFrom("rejected invalid group-leave from", env);
      return pass({ groupId });
    },
  },
  "known-servers": {
    check(raw) {
      const { urls } = raw;
      if (!isIdList(urls, MAX_SERVER_URLS)) return silent;
      return pass({ urls: urls.filter(isValidServerUrl) });
    },
  },
  "contact-request": {
    check(raw, env) {
      const { displayName } = raw;
      if (!isNonEmpty(displayName) || displayName.length > MAX_DISPLAY_NAME) {
        return rejectFrom("rejected contact-request with empty displayName from", env);
      }
      return pass({ displayName });
    },
  },
  "contact-response": {
    check(raw, env) {
      const { accepted, displayName } = raw;
      if (typeof displayName !== "string" || displayName.length > MAX_DISPLAY_NAME) {
        return rejectFrom("rejected contact-response with invalid displayName from", env);
      }
      return pass({ displayName, ...(typeof accepted === "boolean" ? { accepted } : {}) });
    },
  },
  presence: {
    bucket: "presence",
    check(raw) {
      const { status } = raw;
      return pass({
        ...(status === "online" || status === "away" ? { status } : {}),
        ...("isBot" in raw ? { isBot: raw.isBot } : {}),
      });
    },
  },
};

export function isRoutedType(type: string): type is RoutedType {
  return Object.hasOwn(CATALOGUE, type);
}
