// Migrations 17 and 26 on a file whose messages table is already replicated: the delivered
// column is added and the conversation index rebuilt inside the alter bracket, and changes
// replicate from then on.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "bridge/command_registry.h"
#include "db/change_feed_commands.h"
#include "db/database.h"
#include "db/message_commands.h"
#include "db/migrations.h"
#include "test_support.h"

namespace hushlane::db {
namespace {

using hushlane::testing::TempDir;

// A file at version 16 whose messages table was made replicated by this extension, with two
// messages written while it was tracked.
void make_replicated_file_at_16(const std::filesystem::path& path) {
  auto conn = Connection::open(path.string());
  ASSERT_TRUE(conn.ok());
  for (const auto& m : migrations()) {
    if (m.version > 16) break;
    ASSERT_TRUE(m.sql != nullptr) << m.name;
    ASSERT_TRUE(conn->exec(m.sql).ok()) << m.name;
  }
  ASSERT_TRUE(conn->exec("PRAGMA user_version = 16").ok());
  sqlite3_db_config(conn->get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  ASSERT_EQ(sqlite3_load_extension(conn->get(), HUSHLANE_TEST_EXTENSION, nullptr, nullptr),
            SQLITE_OK);
  for (const char* sql :
       {"SELECT crsql_as_crr('messages')",
        "CREATE TABLE _crr_meta (table_name TEXT PRIMARY KEY, enabled INTEGER NOT NULL DEFAULT 0)",
        "INSERT INTO _crr_meta VALUES ('messages', 1)",
        "INSERT INTO messages (id, body, timestamp) VALUES ('01A', 'one', 1), ('01B', 'two', 2)",
        "SELECT crsql_finalize()"}) {
    ASSERT_TRUE(conn->exec(sql).ok()) << sql;
  }
}

struct Opened {
  std::unique_ptr<Database> db;
  bridge::CommandRegistry registry;
  std::string log;

  explicit Opened(const std::filesystem::path& path) {
    std::ostringstream out;
    auto opened = Database::open(path, std::filesystem::path(HUSHLANE_TEST_EXTENSION), out);
    if (!opened) throw std::runtime_error(opened.error());
    db = std::make_unique<Database>(std::move(opened).value());
    log = out.str();
    register_change_feed_commands(registry, *db);
    register_message_commands(registry, *db);
  }
  Json ok(std::string_view name, const Json& args = Json::object()) {
    auto result = registry.call(name, args);
    if (!result) throw std::runtime_error(std::string(name) + ": " + result.error());
    return *result;
  }
};

TEST(ChangeTrackingMigration, DeliveredIsAddedInsideTheBracketAndReplicates) {
  TempDir dir;
  make_replicated_file_at_16(dir / "a.db");
  Opened a(dir / "a.db");
  EXPECT_NE(a.log.find("[db] applying migration v17: add_delivered_column\n"), std::string::npos);
  // The conversation index is rebuilt inside the bracket as well; tracking carries on after it.
  EXPECT_NE(a.log.find("[db] applying migration v26: extend_conversation_index\n"),
            std::string::npos);

  // Every message stored before v17 counts as sent, and that value is in the feed.
  const Json all = a.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  int delivered = 0;
  for (const auto& c : all) {
    if (c["cid"] != "delivered") continue;
    ++delivered;
    EXPECT_EQ(c["val"], "1");
  }
  EXPECT_EQ(delivered, 2);

  const Json before = a.ok("db_apply_changes", {{"changes", Json::array()}});
  a.ok("db_mark_delivered", {{"id", "01A"}, {"status", 3}});
  const Json raised =
      a.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", before}});
  ASSERT_EQ(raised.size(), 1u) << raised.dump();
  EXPECT_EQ(raised[0]["cid"], "delivered");
  EXPECT_EQ(raised[0]["val"], "3");

  Opened b(dir / "b.db");
  b.ok("db_apply_changes",
       {{"changes", a.ok("db_get_changes_since",
                         {{"peerSiteId", b.ok("db_get_site_id")}, {"sinceVersion", 0}})}});
  const Json messages = b.ok("db_get_all_messages");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["deliveryStatus"], 3);
  EXPECT_EQ(messages[1]["deliveryStatus"], 1);
  EXPECT_EQ(messages, a.ok("db_get_all_messages"));
}

}  // namespace
}  // namespace hushlane::db
