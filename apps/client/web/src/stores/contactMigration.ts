import type { Invoke } from "../native/bridgeMessages";
import type { KnownKeyRow } from "./knownKeyRow";
import { errorText } from "../base/errorText";
import type { ContactRecord, ContactStore } from "./contactStore";
import { log } from "../base/logger";

export const CONTACT_MIGRATION_SETTING = "contacts_migration_v1_completed";

/**
 * The one-time move of installations from before contacts existed: every pinned peer with
 * message history becomes an accepted outgoing contact. The setting is written only after every
 * record went in, so a failure lets the migration run again at the next start.
 */
export async function migrateKnownPeersToContacts(
  invoke: Invoke,
  contacts: ContactStore,
  now: () => number = () => Date.now(),
): Promise<void> {
  let done: string | null = null;
  try {
    done = await invoke<string | null>("db_get_app_setting", { key: CONTACT_MIGRATION_SETTING });
  } catch {
    done = null;
  }
  if (done === "true") {
    log.db.debug("contact migration already completed, skipping");
    return;
  }
  try {
    const keys = await invoke<KnownKeyRow[]>("db_get_all_known_keys");
    const withMessages = new Set(await invoke<string[]>("db_get_peer_ids_with_messages"));
    let migrated = 0;
    for (const row of keys) {
      if (contacts.getContact(row.peerId) || !withMessages.has(row.peerId)) continue;
      const record: ContactRecord = {
        peerId: row.peerId,
        displayName: row.displayName !== "" ? row.displayName : row.peerId.slice(0, 8),
        addedAt: now(),
        status: "accepted",
        direction: "outgoing",
      };
      contacts.hold(record);
      await invoke("db_add_contact", {
        peerId: record.peerId,
        displayName: record.displayName,
        status: record.status,
        direction: record.direction,
      });
      migrated += 1;
    }
    await invoke("db_set_app_setting", { key: CONTACT_MIGRATION_SETTING, value: "true" });
    if (migrated > 0) {
      contacts.notify();
      log.db.info(`migrated ${migrated} known peers with message history to contacts`);
    } else {
      log.db.debug("no known peers with message history to migrate");
    }
  } catch (error) {
    log.db.warn("failed to migrate known peers to contacts:", errorText(error));
  }
}
