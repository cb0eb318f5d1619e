/*
 * Brings a database's schema up to the newest version by running the ordered migration list
 * against SQLite's user_version. Each entry either holds one SQL batch, run by apply_sql, or a
 * function that manages its own transaction; the two functions here both go through
 * alter_messages, which wraps changes to the messages table in the cr-sqlite alter bracket when
 * that table is replicated. Every migration commits its schema change together with its version
 * number. So a failure stops the run with the earlier ones kept, and the next run resumes after
 * the last one recorded. run_migrations reads the version once, skips entries at or below it, and
 * reports progress to the given stream.
 */
#include "db/migrations.h"

#include <string>

#include "db/transaction.h"

namespace hushlane::db {

namespace {

// Prefix for every failure text, so the message names the version that failed.
std::string v(std::uint32_t version) { return "migration v" + std::to_string(version); }

Status set_version(Connection& conn, std::uint32_t version) {
  return conn.exec("PRAGMA user_version = " + std::to_string(version) + ";");
}

// The batch may hold several statements; they and the new user_version are committed in one
// transaction, so a version is recorded only together with its schema change.
Status apply_sql(Connection& conn, const Migration& m) {
  Transaction tx(conn);
  if (auto s = tx.begin(); !s)
    return fail(v(m.version) + " failed to begin transaction: " + s.error());
  if (auto s = conn.exec(m.sql); !s) return fail(v(m.version) + " failed: " + s.error());
  if (auto s = set_version(conn, m.version); !s) {
    return fail(v(m.version) + " failed to set user_version: " + s.error());
  }
  if (auto s = tx.commit(); !s) return fail(v(m.version) + " failed to commit: " + s.error());
  return {};
}

// Change tracking counts as on only when _crr_meta says so; any error means off.
bool messages_replicated(Connection& conn) {
  // When _crr_meta does not exist yet, prepare fails and the table counts as not replicated.
  auto stmt = conn.prepare("SELECT enabled FROM _crr_meta WHERE table_name = 'messages'");
  if (!stmt) return false;
  auto row = stmt->step();
  // A row must exist and its enabled column be nonzero; no row, a step error or a zero all give
  // false.
  return row.ok() && *row && stmt->column_int(0) != 0;
}

// Runs `sql` on the messages table in one transaction with the version; when the table is
// replicated, inside the extension's alter bracket, so that it tracks the table as it is after.
Status alter_messages(Connection& conn, std::uint32_t version, const char* sql) {
  // Read once before the transaction, and this one flag decides both the begin and the commit
  // call, so the two bracket calls always come as a pair.
  const bool replicated = messages_replicated(conn);
  Transaction tx(conn);
  if (auto s = tx.begin(); !s)
    return fail(v(version) + " failed to begin transaction: " + s.error());
  if (replicated) {
    if (auto s = conn.exec("SELECT crsql_begin_alter('messages');"); !s) {
      return fail(v(version) + " crsql_begin_alter failed: " + s.error());
    }
  }
  // The version is set only after the alter bracket closes, still inside the same transaction.
  if (auto s = conn.exec(sql); !s) return fail(v(version) + " failed: " + s.error());
  if (replicated) {
    if (auto s = conn.exec("SELECT crsql_commit_alter('messages');"); !s) {
      return fail(v(version) + " crsql_commit_alter failed: " + s.error());
    }
  }
  if (auto s = set_version(conn, version); !s) {
    return fail(v(version) + " failed to set user_version: " + s.error());
  }
  if (auto s = tx.commit(); !s) return fail(v(version) + " failed to commit: " + s.error());
  return {};
}

// Rows already stored are marked delivered (1) while later inserts take the default 0, so only
// rows added after this migration can show as undelivered, for example in db_get_pending_messages.
Status add_delivered_column(Connection& conn) {
  return alter_messages(conn, 17,
                        "ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0;"
                        "UPDATE messages SET delivered = 1;");
}

// The conversation index gains the id, so that a direction's newest rows and its count are read
// from the index alone (the conversation summaries at start, the pages of a conversation).
Status extend_conversation_index(Connection& conn) {
  // An index's columns cannot be changed in place, so it is dropped and created again; IF EXISTS
  // keeps the drop from failing where the index is absent.
  return alter_messages(conn, 26,
                        "DROP INDEX IF EXISTS idx_messages_conversation;"
                        "CREATE INDEX idx_messages_conversation"
                        " ON messages (sender_peer_id, recipient_peer_id, id);");
}

std::vector<Migration> build_list() {
  // Entries must stay in ascending version order, since run_migrations applies them in list order.
  // Version 7 copies with SELECT *, so messages_new must list its eight columns in the order
  // messages had by then: the six of version 1, then encrypted (3), then message_type (5).
  return {
      {1, "create_messages_table",
       "CREATE TABLE IF NOT EXISTS messages ("
       " id TEXT PRIMARY KEY,"
       " sender_peer_id TEXT NOT NULL DEFAULT '',"
       " sender_name TEXT NOT NULL DEFAULT '',"
       " recipient_peer_id TEXT NOT NULL DEFAULT '',"
       " body TEXT NOT NULL DEFAULT '',"
       " timestamp INTEGER NOT NULL DEFAULT 0);"
       "CREATE INDEX IF NOT EXISTS idx_messages_conversation"
       " ON messages (sender_peer_id, recipient_peer_id);",
       nullptr},
      {3, "add_encrypted_column",
       "ALTER TABLE messages ADD COLUMN encrypted INTEGER NOT NULL DEFAULT 0;", nullptr},
      {4, "create_known_keys_table",
       "CREATE TABLE IF NOT EXISTS known_keys ("
       " peer_id TEXT PRIMARY KEY,"
       " x25519_public TEXT NOT NULL,"
       " first_seen INTEGER NOT NULL,"
       " last_seen INTEGER NOT NULL);",
       nullptr},
      {5, "add_message_type_column",
       "ALTER TABLE messages ADD COLUMN message_type TEXT NOT NULL DEFAULT 'text';", nullptr},
      {7, "recreate_messages_for_crr",
       "CREATE TABLE IF NOT EXISTS messages_new ("
       " id TEXT NOT NULL PRIMARY KEY,"
       " sender_peer_id TEXT NOT NULL DEFAULT '',"
       " sender_name TEXT NOT NULL DEFAULT '',"
       " recipient_peer_id TEXT NOT NULL DEFAULT '',"
       " body TEXT NOT NULL DEFAULT '',"
       " timestamp INTEGER NOT NULL DEFAULT 0,"
       " encrypted INTEGER NOT NULL DEFAULT 0,"
       " message_type TEXT NOT NULL DEFAULT 'text');"
       "INSERT OR IGNORE INTO messages_new SELECT * FROM messages;"
       "DROP TABLE messages;"
       "ALTER TABLE messages_new RENAME TO messages;"
       "CREATE INDEX IF NOT EXISTS idx_messages_conversation"
       " ON messages (sender_peer_id, recipient_peer_id);",
       nullptr},
      {8, "add_reply_to_column",
       "ALTER TABLE messages ADD COLUMN reply_to TEXT NOT NULL DEFAULT '';", nullptr},
      {9, "create_deleted_messages_table",
       "CREATE TABLE IF NOT EXISTS deleted_messages (id TEXT NOT NULL PRIMARY KEY);", nullptr},
      {10, "create_groups_tables",
       "CREATE TABLE IF NOT EXISTS groups ("
       " id TEXT NOT NULL PRIMARY KEY,"
       " name TEXT NOT NULL DEFAULT '',"
       " created_at INTEGER NOT NULL DEFAULT 0);"
       "CREATE TABLE IF NOT EXISTS group_members ("
       " group_id TEXT NOT NULL DEFAULT '',"
       " peer_id TEXT NOT NULL DEFAULT '',"
       " PRIMARY KEY (group_id, peer_id));",
       nullptr},
      {11, "create_group_keys_table",
       "CREATE TABLE IF NOT EXISTS group_keys ("
       " group_id TEXT NOT NULL PRIMARY KEY,"
       " symmetric_key TEXT NOT NULL DEFAULT '');",
       nullptr},
      {12, "create_reactions_and_edited_columns",
       "CREATE TABLE IF NOT EXISTS message_reactions ("
       " message_id TEXT NOT NULL DEFAULT '',"
       " peer_id TEXT NOT NULL DEFAULT '',"
       " emoji TEXT NOT NULL DEFAULT '',"
       " PRIMARY KEY (message_id, peer_id, emoji));"
       "ALTER TABLE messages ADD COLUMN edited INTEGER NOT NULL DEFAULT 0;"
       "ALTER TABLE messages ADD COLUMN edited_at INTEGER NOT NULL DEFAULT 0;",
       nullptr},
      {13, "create_contacts_table",
       "CREATE TABLE IF NOT EXISTS contacts ("
       " peer_id TEXT NOT NULL PRIMARY KEY,"
       " display_name TEXT NOT NULL DEFAULT '',"
       " added_at INTEGER NOT NULL DEFAULT 0);",
       nullptr},
      {14, "create_cr_sync_state_table",
       "CREATE TABLE IF NOT EXISTS cr_sync_state ("
       " peer_id TEXT NOT NULL PRIMARY KEY,"
       " site_id TEXT NOT NULL DEFAULT '',"
       " last_seen_version INTEGER NOT NULL DEFAULT 0);",
       nullptr},
      {15, "add_contact_status_direction",
       "ALTER TABLE contacts ADD COLUMN status TEXT NOT NULL DEFAULT 'accepted';"
       "ALTER TABLE contacts ADD COLUMN direction TEXT NOT NULL DEFAULT 'outgoing';",
       nullptr},
      {16, "add_deleted_at_column",
       "ALTER TABLE deleted_messages ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;"
       "UPDATE deleted_messages SET deleted_at = CAST(strftime('%s', 'now') AS INTEGER)"
       " WHERE deleted_at = 0;",
       nullptr},
      {17, "add_delivered_column", nullptr, add_delivered_column},
      {18, "add_group_creator_column",
       "ALTER TABLE groups ADD COLUMN creator_peer_id TEXT NOT NULL DEFAULT '';", nullptr},
      {19, "add_known_keys_display_name",
       "ALTER TABLE known_keys ADD COLUMN display_name TEXT NOT NULL DEFAULT '';", nullptr},
      {20, "add_expires_at_column",
       "ALTER TABLE messages ADD COLUMN expires_at INTEGER NOT NULL DEFAULT 0;", nullptr},
      {21, "create_fts5_table",
       "CREATE VIRTUAL TABLE IF NOT EXISTS message_fts USING fts5("
       " message_id UNINDEXED, plaintext_body, sender_name, timestamp UNINDEXED);",
       nullptr},
      {22, "create_crash_reports_and_settings",
       "CREATE TABLE IF NOT EXISTS crash_reports ("
       " id TEXT NOT NULL PRIMARY KEY,"
       " timestamp INTEGER NOT NULL DEFAULT 0,"
       " error TEXT NOT NULL DEFAULT '',"
       " stack TEXT NOT NULL DEFAULT '',"
       " app_version TEXT NOT NULL DEFAULT '',"
       " os TEXT NOT NULL DEFAULT '',"
       " source TEXT NOT NULL DEFAULT '');"
       "CREATE TABLE IF NOT EXISTS app_settings ("
       " key TEXT NOT NULL PRIMARY KEY,"
       " value TEXT NOT NULL DEFAULT '');",
       nullptr},
      {23, "add_encrypted_contact_storage",
       "ALTER TABLE contacts ADD COLUMN encrypted_data BLOB NOT NULL DEFAULT '';"
       "ALTER TABLE contacts ADD COLUMN is_encrypted INTEGER NOT NULL DEFAULT 0;",
       nullptr},
      {24, "create_group_history_tables",
       "CREATE TABLE IF NOT EXISTS group_earlier_keys ("
       " group_id TEXT NOT NULL DEFAULT '',"
       " symmetric_key TEXT NOT NULL DEFAULT '',"
       " kept_at INTEGER NOT NULL DEFAULT 0,"
       " PRIMARY KEY (group_id, symmetric_key));"
       "CREATE TABLE IF NOT EXISTS groups_left ("
       " group_id TEXT NOT NULL PRIMARY KEY,"
       " left_at INTEGER NOT NULL DEFAULT 0);",
       nullptr},
      // FTS5 keeps the unindexed `message_id` column as `c0` of its content table; without an
      // index there, replacing one search entry scans every entry (quadratic over a history).
      {25, "index_search_entry_ids",
       "CREATE INDEX IF NOT EXISTS idx_message_fts_message_id ON message_fts_content (c0);",
       nullptr},
      {26, "extend_conversation_index", nullptr, extend_conversation_index},
  };
}

}  // namespace

const std::vector<Migration>& migrations() {
  // Built on the first call only; C++ runs a function-local static's initialization once, even
  // with several threads calling.
  static const std::vector<Migration> list = build_list();
  return list;
}

Status run_migrations(Connection& conn, std::ostream& out) {
  // Read once; every skip decision below compares against this starting value, not against the
  // version each migration sets.
  auto start = get_version(conn);
  if (!start) return fail("failed to read user_version: " + start.error());
  for (const auto& m : migrations()) {
    // Already applied. On a new database the stored version is 0, so all 24 entries run.
    if (*start >= m.version) continue;
    out << "[db] applying migration v" << m.version << ": " << m.name << "\n";
    // Entries with a run function (17 and 26) manage their own transaction; the rest go through
    // apply_sql with their sql.
    auto applied = m.run ? m.run(conn) : apply_sql(conn, m);
    if (!applied) {
      // Flushed so that the progress line of the failing migration reaches the stream before the
      // error is returned. Migrations committed before it stay in place.
      out.flush();
      return applied;
    }
  }
  // Read again rather than taken from the last entry, so the report shows what the database
  // actually holds.
  auto final_version = get_version(conn);
  if (!final_version) return fail("failed to read user_version: " + final_version.error());
  // Equal versions mean no migration ran.
  if (*final_version == *start) {
    out << "[db] schema up to date at v" << kLatestSchemaVersion << "\n";
  } else {
    // Entries are counted rather than versions subtracted, because the list has gaps. From v5 to
    // v26 the difference is 21, but only the 20 entries 7 through 26 ran, and the line reads "v5
    // -> v26 (20 applied)".
    int applied = 0;
    for (const auto& m : migrations()) {
      if (m.version > *start && m.version <= *final_version) ++applied;
    }
    out << "[db] migrations complete: v" << *start << " -> v" << *final_version << " (" << applied
        << " applied)\n";
  }
  out.flush();
  return {};
}

}  // namespace hushlane::db
