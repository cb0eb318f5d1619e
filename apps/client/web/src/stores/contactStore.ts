import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";

export type ContactStatus = "pending" | "accepted";
export type ContactDirection = "incoming" | "outgoing";

export interface ContactRecord {
  peerId: string;
  displayName: string;
  /** When this client last stored the record, ms since 1970. */
  addedAt: number;
  status: ContactStatus;
  direction: ContactDirection;
}

/** A stored contact as `db_get_contacts` answers it (`addedAt` in Unix seconds). */
export interface ContactRow {
  peerId: string;
  displayName: string;
  addedAt: number;
  status: string;
  direction: string;
}

/**
 * Who is a contact or asked to be one, one record per peer ID in insertion order. Memory changes
 * first and notifies; the database write follows and a failure is only logged.
 */
export class ContactStore {
  readonly changes = new ChangeNotifier();
  private readonly records = new Map<string, ContactRecord>();

  constructor(
    private readonly invoke: Invoke,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** Stores (or replaces) the record with the current time, then persists it. */
  async addContact(
    peerId: string,
    displayName: string,
    status: ContactStatus = "accepted",
    direction: ContactDirection = "outgoing",
  ): Promise<void> {
    this.records.set(peerId, { peerId, displayName, addedAt: this.now(), status, direction });
    this.changes.notify();
    try {
      await this.invoke("db_add_contact", { peerId, displayName, status, direction });
    } catch (error) {
      log.db.error("failed to persist contact:", errorText(error));
    }
  }

  /** Changes a held record's status; the database is asked in any case. */
  async updateContactStatus(peerId: string, status: ContactStatus): Promise<void> {
    const record = this.records.get(peerId);
    if (record) {
      this.records.set(peerId, { ...record, status });
      this.changes.notify();
    }
    try {
      await this.invoke("db_update_contact_status", { peerId, status });
    } catch (error) {
      log.db.error("failed to update contact status:", errorText(error));
    }
  }

  async removeContact(peerId: string): Promise<void> {
    this.records.delete(peerId);
    this.changes.notify();
    try {
      await this.invoke("db_remove_contact", { peerId });
    } catch (error) {
      log.db.error("failed to remove contact:", errorText(error));
    }
  }

  getContact(peerId: string): ContactRecord | undefined {
    return this.records.get(peerId);
  }

  contactState(peerId: string): Pick<ContactRecord, "status" | "direction"> | undefined {
    const record = this.records.get(peerId);
    return record ? { status: record.status, direction: record.direction } : undefined;
  }

  listAcceptedContacts(): ContactRecord[] {
    return [...this.records.values()].filter((record) => record.status === "accepted");
  }

  listIncomingRequests(): ContactRecord[] {
    return [...this.records.values()].filter(
      (record) => record.status === "pending" && record.direction === "incoming",
    );
  }

  isAccepted(peerId: string): boolean {
    return this.records.get(peerId)?.status === "accepted";
  }

  /** Start-up load: every stored row becomes the record of its peer. */
  async loadContacts(): Promise<void> {
    let rows: ContactRow[];
    try {
      rows = await this.invoke<ContactRow[]>("db_get_contacts");
    } catch (error) {
      log.db.warn("failed to load contacts:", errorText(error));
      return;
    }
    for (const row of rows) this.records.set(row.peerId, recordFromRow(row));
    if (rows.length > 0) this.changes.notify();
    log.db.info(`loaded ${rows.length} contacts`);
  }

  /** Holds a record without persisting it (the one-time migration persists on its own). */
  hold(record: ContactRecord): void {
    this.records.set(record.peerId, record);
  }

  notify(): void {
    this.changes.notify();
  }
}

/**
 * A stored row as a record. Rows hold whatever text was stored; anything but "pending" reads as
 * accepted and anything but "incoming" as outgoing, the defaults of rows from before the handshake.
 */
function recordFromRow(row: ContactRow): ContactRecord {
  return {
    peerId: row.peerId,
    displayName: row.displayName,
    addedAt: row.addedAt * 1000,
    status: row.status === "pending" ? "pending" : "accepted",
    direction: row.direction === "incoming" ? "incoming" : "outgoing",
  };
}
