/** Version of the peer protocol this client speaks and writes into every message it builds. */
export const PROTOCOL_VERSION = 1;

/** Largest received frame, counted in UTF-8 bytes. */
export const MAX_PEER_MESSAGE_BYTES = 524_288;

/** Largest plaintext body of a message or an edit, in characters (UTF-16 code units). */
export const MAX_MESSAGE_BODY = 5000;

/**
 * Largest encrypted body or edit a receiver accepts: the hex of a sealed 5000-character text in
 * the worst case (3 UTF-8 bytes per character, plus the 12-byte nonce and the 16-byte tag).
 */
export const MAX_ENCRYPTED_BODY = 2 * (3 * MAX_MESSAGE_BODY + 12 + 16);

export const MAX_ID_LIST = 1000;
export const MAX_KNOWN_IDS = 5000;
export const MAX_SYNCED_MESSAGES = 2000;
export const MAX_SERVER_URLS = 100;
export const MAX_GROUP_MEMBERS = 256;
export const MAX_DISPLAY_NAME = 50;
export const MAX_EMOJI = 32;

/** Most changes a "cr-sync-response" may hold. */
export const MAX_CHANGES = 10_000;
/** Longest `val` of a received change: the longest body a message may carry (a sealed one). */
export const MAX_CHANGE_VAL = MAX_ENCRYPTED_BODY;
/** Estimated bytes of the changes of one "cr-sync-response" that are merged. */
export const CHANGE_BATCH_BUDGET = 1_048_576;
/** Estimate added per change on top of the lengths of its texts. */
export const CHANGE_ESTIMATE_OVERHEAD = 20;
/** Most own-device feed positions a "cr-sync-request" names in `versions`. */
export const MAX_SITE_VERSIONS = 64;
