/*
 * These tests check how Database::open brings a file's schema to version 26: new files, files
 * built at older versions, files at or past 26, a migration that fails, and paths that cannot be
 * opened. Older files are built with make_file_at, which replays the migration list directly on a
 * plain Connection. A test then inserts rows and checks that they survive the migrations. The
 * tests read results through scalar and columns_of on the locked connection. Finally, finalize_crr
 * without the extension and the unhex SQL function are checked.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "db/migrations.h"
#include "test_support.h"

namespace hushlane::db {
namespace {

using hushlane::testing::TempDir;

// Builds a file at `version` by running the listed migrations up to it.
void make_file_at(const std::filesystem::path& path, std::uint32_t version) {
  // The break assumes migrations() is in ascending version order. An ASSERT failing here only
  // returns from this helper, not from the calling test.
  auto conn = Connection::open(path.string());
  ASSERT_TRUE(conn.ok());
  std::ostringstream ignored;
  for (const auto& m : migrations()) {
    if (m.version > version) break;
    // SQL migrations get their user_version written here after their batch. The run branch writes
    // no version in this helper.
    if (m.run) {
      ASSERT_TRUE(m.run(*conn).ok());
    } else {
      ASSERT_TRUE(conn->exec(m.sql).ok()) << m.name;
      ASSERT_TRUE(conn->exec("PRAGMA user_version = " + std::to_string(m.version)).ok());
    }
  }
}

std::int64_t scalar(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return stmt->column_int(0);
}

std::string columns_of(Connection& conn, const std::string& table) {
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  stmt->bind(1, table);
  std::string out;
  while (*stmt->step()) out += (out.empty() ? "" : ",") + stmt->column_text(0);
  return out;
}

TEST(DatabaseOpen, NewFileReachesLatestSchemaWithEveryTable) {
  TempDir dir;
  std::ostringstream out;
  auto db = Database::open(dir / "hushlane.db", std::nullopt, out);
  ASSERT_TRUE(db.ok()) << db.error();
  const std::string log = out.str();
  EXPECT_NE(log.find("[db] applying migration v1: create_messages_table\n"), std::string::npos);
  // A new file reports 24 applied for v0 to v26, because v2 and v6 write no "applying" line.
  EXPECT_EQ(log.find("migration v2:"), std::string::npos);
  EXPECT_EQ(log.find("migration v6:"), std::string::npos);
  EXPECT_TRUE(log.ends_with("[db] migrations complete: v0 -> v26 (24 applied)\n")) << log;

  auto conn = db->lock();
  ASSERT_TRUE(conn.ok());
  Connection& c = **conn;
  EXPECT_EQ(*get_version(c), 26u);
  EXPECT_EQ(columns_of(c, "messages"),
            "id,sender_peer_id,sender_name,recipient_peer_id,body,timestamp,encrypted,"
            "message_type,reply_to,edited,edited_at,delivered,expires_at");
  EXPECT_EQ(columns_of(c, "contacts"),
            "peer_id,display_name,added_at,status,direction,encrypted_data,is_encrypted");
  EXPECT_EQ(columns_of(c, "known_keys"), "peer_id,x25519_public,first_seen,last_seen,display_name");
  EXPECT_EQ(columns_of(c, "groups"), "id,name,created_at,creator_peer_id");
  // This lists twelve tables and indexes. A count of 12 means each of them exists.
  EXPECT_EQ(scalar(c,
                   "SELECT count(*) FROM sqlite_master WHERE name IN ('message_fts',"
                   "'crash_reports','app_settings','cr_sync_state','group_keys',"
                   "'message_reactions','group_members','deleted_messages',"
                   "'idx_messages_conversation','group_earlier_keys','groups_left',"
                   "'idx_message_fts_message_id')"),
            12);
  // open must leave foreign keys on and the journal in WAL mode.
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
  auto mode = c.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
}

TEST(DatabaseOpen, OlderFilesMigrateForwardKeepingTheirRows) {
  struct Case {
    std::uint32_t from;
    const char* first_applied;
    int applied;
  };
  // Case holds the starting version, the first "applying" line expected, and the applied count.
  // For example, from 1 there are 25 versions above it; minus the unlogged v2 and v6, that leaves
  // 23.
  for (const Case& c :
       {Case{1, "v3: add_encrypted_column", 23}, Case{5, "v7: recreate_messages_for_crr", 20},
        Case{16, "v17: add_delivered_column", 10},
        Case{22, "v23: add_encrypted_contact_storage", 4},
        Case{23, "v24: create_group_history_tables", 3}, Case{24, "v25: index_search_entry_ids", 2},
        Case{25, "v26: extend_conversation_index", 1}}) {
    SCOPED_TRACE(c.from);
    TempDir dir;
    const auto path = dir / "hushlane.db";
    make_file_at(path, c.from);
    {
      auto conn = Connection::open(path.string());
      ASSERT_TRUE(
          conn->exec("INSERT INTO messages (id, body, timestamp) VALUES ('m1', 'hi', 5)").ok());
      // Rows are inserted into deleted_messages only from version 9, the versions this test treats
      // as having that table.
      if (c.from >= 9) {
        ASSERT_TRUE(conn->exec("INSERT INTO deleted_messages (id) VALUES ('gone')").ok());
      }
    }
    std::ostringstream out;
    auto db = Database::open(path, std::nullopt, out);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_NE(out.str().find(std::string("[db] applying migration ") + c.first_applied),
              std::string::npos)
        << out.str();
    EXPECT_TRUE(out.str().ends_with("[db] migrations complete: v" + std::to_string(c.from) +
                                    " -> v26 (" + std::to_string(c.applied) + " applied)\n"))
        << out.str();
    auto conn = db->lock();
    Connection& k = **conn;
    EXPECT_EQ(scalar(k, "SELECT count(*) FROM messages WHERE id = 'm1' AND body = 'hi'"), 1);
    // Messages stored before the delivery column existed count as sent.
    const int expected_delivered = c.from < 17 ? 1 : 0;
    EXPECT_EQ(scalar(k, "SELECT delivered FROM messages WHERE id = 'm1'"), expected_delivered);
    // Ids deleted in files from v9 to v15 must come out of the upgrade with a positive deleted_at.
    if (c.from >= 9 && c.from < 16) {
      EXPECT_GT(scalar(k, "SELECT deleted_at FROM deleted_messages WHERE id = 'gone'"), 0);
    }
  }
}

TEST(DatabaseOpen, DeletedIdsPresentAtVersion16GetTheMigrationTime) {
  TempDir dir;
  const auto path = dir / "hushlane.db";
  make_file_at(path, 15);
  {
    auto conn = Connection::open(path.string());
    ASSERT_TRUE(conn->exec("INSERT INTO deleted_messages (id) VALUES ('gone')").ok());
  }
  std::ostringstream out;
  // The time is taken before open, so the migration's timestamp must be at least this value.
  const auto before = std::time(nullptr);
  auto db = Database::open(path, std::nullopt, out);
  ASSERT_TRUE(db.ok());
  auto conn = db->lock();
  EXPECT_GE(scalar(**conn, "SELECT deleted_at FROM deleted_messages WHERE id = 'gone'"), before);
}

TEST(DatabaseOpen, CurrentOrNewerFileAppliesNothing) {
  // A file claiming version 40 is neither rejected nor downgraded. The log still names v26 as
  // current.
  for (std::uint32_t version : {26u, 40u}) {
    TempDir dir;
    const auto path = dir / "hushlane.db";
    make_file_at(path, 26);
    if (version != 26) {
      auto conn = Connection::open(path.string());
      ASSERT_TRUE(conn->exec("PRAGMA user_version = " + std::to_string(version)).ok());
    }
    std::ostringstream out;
    auto db = Database::open(path, std::nullopt, out);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(out.str(), "[db] schema up to date at v26\n");
  }
}

TEST(DatabaseOpen, FailedBatchLeavesNoStatementAndKeepsTheVersion) {
  TempDir dir;
  const auto path = dir / "hushlane.db";
  make_file_at(path, 22);
  {
    // Migration 23 adds two columns; make its second statement fail.
    auto conn = Connection::open(path.string());
    // Once migration 23 fails, the version stays 22 and contacts lacks encrypted_data. This shows
    // that its first ALTER was rolled back with the batch. Only the manually added is_encrypted
    // remains.
    ASSERT_TRUE(conn->exec("ALTER TABLE contacts ADD COLUMN is_encrypted INTEGER").ok());
  }
  std::ostringstream out;
  auto db = Database::open(path, std::nullopt, out);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "migration v23 failed: duplicate column name: is_encrypted");
  auto conn = Connection::open(path.string());
  EXPECT_EQ(*get_version(*conn), 22u);
  EXPECT_EQ(columns_of(*conn, "contacts"),
            "peer_id,display_name,added_at,status,direction,is_encrypted");
}

TEST(DatabaseOpen, UnopenableAndBadExtensionPathsFailWithTheirTexts) {
  TempDir dir;
  std::ostringstream out;
  auto missing_dir = Database::open(dir / "no" / "such" / "hushlane.db", std::nullopt, out);
  ASSERT_FALSE(missing_dir.ok());
  // An unopenable path prefixes SQLite's own message. For the extension, only the prefix is
  // compared, because the loader's text varies.
  EXPECT_EQ(missing_dir.error(), "failed to open database: unable to open database file");

  auto bad_extension = Database::open(dir / "hushlane.db", dir / "missing.so", out);
  ASSERT_FALSE(bad_extension.ok());
  EXPECT_TRUE(bad_extension.error().starts_with("failed to load cr-sqlite extension: "))
      << bad_extension.error();
}

TEST(DatabaseOpen, FinalizeWithoutExtensionFails) {
  TempDir dir;
  std::ostringstream out;
  auto db = Database::open(dir / "hushlane.db", std::nullopt, out);
  ASSERT_TRUE(db.ok());
  // Without the cr-sqlite extension, crsql_finalize is unknown to SQLite. finalize_crr reports
  // that error behind its own prefix.
  auto s = db->finalize_crr();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "crsql_finalize failed: no such function: crsql_finalize");
}

TEST(DatabaseOpen, UnhexIsAvailableOnTheConnection) {
  TempDir dir;
  std::ostringstream out;
  auto db = Database::open(dir / "hushlane.db", std::nullopt, out);
  auto conn = db->lock();
  auto stmt =
      (*conn)->prepare("SELECT hex(unhex('0aFf')), unhex('abc') IS NULL, unhex('zz') IS NULL");
  ASSERT_TRUE(stmt.ok()) << stmt.error();
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), "0AFF");
  EXPECT_EQ(stmt->column_int(1), 1);
  EXPECT_EQ(stmt->column_int(2), 1);
}

}  // namespace
}  // namespace hushlane::db
