// Deleting messages and the memory of deleted ids, with its pruning rules.

#include <chrono>

#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

using DeletedMessages = StoreTest;

// Returns the current Unix time in seconds, the same unit as deleted_at.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(DeletedMessages, DeletingRemembersTheIdEvenWhenNothingIsStored) {
  add(message("01", "alice", "bob"));
  add(message("02", "alice", "bob"));
  ok("db_delete_single_message", {{"id", "01"}});
  // Deleting an id that was never stored still records it as deleted.
  ok("db_delete_single_message", {{"id", "never-stored"}});

  EXPECT_EQ(ids_of(ok("db_get_all_messages")), std::vector<std::string>{"02"});
  EXPECT_EQ(sorted(ok("db_get_deleted_message_ids").get<std::vector<std::string>>()),
            (std::vector<std::string>{"01", "never-stored"}));
  const std::int64_t when = scalar("SELECT deleted_at FROM deleted_messages WHERE id = '01'");
  // The recorded time is allowed to differ from now by up to 5 seconds.
  EXPECT_LE(std::abs(when - now_seconds()), 5);
}

TEST_F(DeletedMessages, AFailedDeletionRemembersNothing) {
  add(message("01", "alice", "bob"));
  add(message("02", "bob", "alice"));
  // The row deletion fails after the ids were remembered; the remembering must go too.
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON messages BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  struct Case {
    const char* command;
    Json args;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"db_delete_single_message", {{"id", "01"}}, "delete message failed: refused"},
      {"db_delete_messages_for_peer",
       {{"peerId1", "alice"}, {"peerId2", "bob"}},
       "delete peer messages failed: refused"},
      {"db_clear_messages", Json::object(), "clear messages failed: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(error(c.command, c.args), c.failure);
    EXPECT_EQ(ok("db_get_deleted_message_ids"), Json::array());
    EXPECT_EQ(ids_of(ok("db_get_all_messages")), (std::vector<std::string>{"01", "02"}));
  }
  // Nothing is left open: the next deletion works once the rows may go.
  sql("DROP TRIGGER refuse_delete");
  // This delete succeeds once the trigger is dropped, which shows that no earlier failure left a
  // transaction open.
  ok("db_delete_single_message", {{"id", "01"}});
  EXPECT_EQ(ok("db_get_deleted_message_ids"), Json::array({"01"}));
}

TEST_F(DeletedMessages, DeletingAConversationRemembersEachOfItsIds) {
  add(message("01", "alice", "bob"));
  add(message("02", "bob", "alice"));
  add(message("03", "alice", "carol"));
  // 02 is recorded here. The conversation delete below matches messages in both directions between
  // bob and alice, so it also takes 01 and 04 but leaves 03 (alice to carol), and 02 is listed
  // only once.
  ok("db_delete_single_message", {{"id", "02"}});  // already remembered: ignored
  add(message("04", "bob", "alice"));
  ok("db_delete_messages_for_peer", {{"peerId1", "bob"}, {"peerId2", "alice"}});

  EXPECT_EQ(ids_of(ok("db_get_all_messages")), std::vector<std::string>{"03"});
  EXPECT_EQ(sorted(ok("db_get_deleted_message_ids").get<std::vector<std::string>>()),
            (std::vector<std::string>{"01", "02", "04"}));
}

TEST_F(DeletedMessages, ClearingRemembersEveryIdAndKeepsTheSearchIndex) {
  for (const char* id : {"01", "02", "03"}) {
    add(message(id, "alice", "bob"));
    ok("db_index_message", {{"message",
                             {{"messageId", id},
                              {"plaintextBody", "lighthouse keeper"},
                              {"senderName", "alice"},
                              {"timestamp", 1}}}});
  }
  ok("db_clear_messages");
  EXPECT_EQ(ok("db_get_all_messages"), Json::array());
  EXPECT_EQ(sorted(ok("db_get_deleted_message_ids").get<std::vector<std::string>>()),
            (std::vector<std::string>{"01", "02", "03"}));
  // The search index still finds all three messages after the clear.
  EXPECT_EQ(ok("db_search_messages", {{"query", "lighthouse"}}).size(), 3u);

  ok("db_clear_deleted_messages");
  EXPECT_EQ(ok("db_get_deleted_message_ids"), Json::array());
}

TEST_F(DeletedMessages, PruningCapsTheCountByRemovingTheOldest) {
  const std::int64_t now = now_seconds();
  // 60000 ids, all younger than 30 days, each a second apart: "id0" is the oldest.
  sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59999) "
      "INSERT INTO deleted_messages (id, deleted_at) SELECT 'id' || i, " +
      std::to_string(now - 100000) + " + i FROM n");
  EXPECT_EQ(ok("db_prune_deleted_ids", {{"maxKeep", 50000}}), Json(10000));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM deleted_messages"), 50000);
  EXPECT_EQ(scalar("SELECT MIN(deleted_at) FROM deleted_messages"), now - 100000 + 10000);
  // Once the count is at the cap, a second prune removes nothing and returns 0.
  EXPECT_EQ(ok("db_prune_deleted_ids", {{"maxKeep", 50000}}), Json(0));
}

TEST_F(DeletedMessages, PruningByAgeSparesRowsWithoutATime) {
  const std::int64_t now = now_seconds();
  struct Row {
    const char* id;
    std::int64_t deleted_at;
  };
  // 2592000 seconds is 30 days. "old" is 60 seconds past that limit and "ancient" has time 1, so
  // both are removed, which makes the count of 2. "untimed" with time 0 is kept, and "recent" is
  // an hour inside the limit.
  const std::vector<Row> rows = {
      {"untimed", 0}, {"ancient", 1}, {"old", now - 2592000 - 60}, {"recent", now - 2592000 + 3600},
      {"fresh", now},
  };
  for (const auto& r : rows) {
    sql("INSERT INTO deleted_messages (id, deleted_at) VALUES ('" + std::string(r.id) + "', " +
        std::to_string(r.deleted_at) + ")");
  }
  EXPECT_EQ(ok("db_prune_deleted_ids", {{"maxKeep", 50000}}), Json(2));
  EXPECT_EQ(sorted(ok("db_get_deleted_message_ids").get<std::vector<std::string>>()),
            (std::vector<std::string>{"fresh", "recent", "untimed"}));
  // Over the cap, untimed rows go first.
  EXPECT_EQ(ok("db_prune_deleted_ids", {{"maxKeep", 2}}), Json(1));
  EXPECT_EQ(sorted(ok("db_get_deleted_message_ids").get<std::vector<std::string>>()),
            (std::vector<std::string>{"fresh", "recent"}));
  // A negative cap keeps nothing.
  EXPECT_EQ(ok("db_prune_deleted_ids", {{"maxKeep", -5}}), Json(2));
}

}  // namespace
}  // namespace hushlane::db::testing
