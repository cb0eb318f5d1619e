// Schema version and whole-database backup.

#include <fstream>

#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

using Maintenance = StoreTest;

// Prepares the SQL, steps once and returns column 0 of the first row as an integer. If the
// statement cannot be prepared, the test records a failure and the helper returns -1.
std::int64_t scalar_in(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
  if (!stmt.ok()) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return stmt->column_int(0);
}

TEST_F(Maintenance, MigrationVersionIsTheLatestSchema) {
  // The schema version reported after migration is expected to be 26.
  EXPECT_EQ(ok("db_get_migration_version"), Json(26));
}

TEST_F(Maintenance, BackupIsACompleteDatabaseAtTheSameVersion) {
  // About 240 pages: several 100-page steps.
  const std::string filler(16000, 'x');
  // The 60 messages of 16000 bytes each add up to 960,000 bytes of bodies, which makes the backup
  // run through several steps.
  for (int i = 0; i < 60; ++i) add(message("m" + std::to_string(i), "alice", "bob", filler));
  // Only m1 is indexed, under the word harbour, so the copy's full-text table should match exactly
  // one row.
  ok("db_index_message", {{"message",
                           {{"messageId", "m1"},
                            {"plaintextBody", "harbour"},
                            {"senderName", "alice"},
                            {"timestamp", 1}}}});
  const auto target = dir_ / "backup.db";
  {
    // An existing file at the path is overwritten.
    auto old = Connection::open(target.string());
    // The stale table is placed in the destination first; the check below shows it is gone, so the
    // backup replaces the whole file rather than adding to it.
    ASSERT_TRUE(old->exec("CREATE TABLE stale (x); INSERT INTO stale VALUES (1);").ok());
  }
  EXPECT_EQ(ok("db_backup", {{"path", target.string()}}), Json(nullptr));

  auto copy = Connection::open(target.string());
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(*get_version(*copy), 26u);
  EXPECT_EQ(scalar_in(*copy, "SELECT COUNT(*) FROM messages"), 60);
  EXPECT_EQ(scalar_in(*copy, "SELECT COUNT(*) FROM message_fts WHERE message_fts MATCH 'harbour'"),
            1);
  EXPECT_EQ(scalar_in(*copy, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'stale'"), 0);
  auto check = copy->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok() && *check->step());
  EXPECT_EQ(check->column_text(0), "ok");
}

TEST_F(Maintenance, BackupFailuresNameTheStep) {
  const std::string missing_dir = (dir_ / "no" / "such" / "dir" / "b.db").string();
  // rfind(prefix, 0) == 0 tests whether the error text starts with the prefix.
  EXPECT_EQ(
      error("db_backup", {{"path", missing_dir}}).rfind("failed to open backup destination: ", 0),
      0u);
  EXPECT_EQ(error("db_backup", {{"path", ""}}).rfind("failed to open backup destination: ", 0), 0u);
  // A file that is not a database.
  const auto junk = dir_ / "junk.db";
  {
    std::ofstream out(junk);
    // The 4096 bytes of 'j' do not form a database file, so the backup step itself fails with
    // "file is not a database".
    out << std::string(4096, 'j');
  }
  const std::string text = error("db_backup", {{"path", junk.string()}});
  EXPECT_EQ(text, "backup failed: file is not a database");
}

}  // namespace
}  // namespace hushlane::db::testing
