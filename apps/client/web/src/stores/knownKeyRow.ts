/** A pinned peer key as `db_get_all_known_keys` answers it. */
export interface KnownKeyRow {
  peerId: string;
  x25519Public: string;
  firstSeen: number;
  lastSeen: number;
  displayName: string;
}
