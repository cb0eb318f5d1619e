// Batch writes of the message archive: one transaction per call, all or nothing.

#include <string>
#include <vector>

#include "db/message_writes.h"
#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

class MessageBatches : public StoreTest {
 protected:
  // Messages from alice to bob with the given ids, as db_add_messages takes them.
  static Json many(const std::vector<std::string>& ids) {
    Json messages = Json::array();
    // Each body is b- plus the id. A repeated id in the list gives a repeated message, which is
    // how the tests feed duplicates within one batch.
    for (const auto& id : ids) messages.push_back(message(id, "alice", "bob", "b-" + id));
    return messages;
  }
};

TEST_F(MessageBatches, AddingManyAnswersPerRowWhetherItWasNew) {
  add(message("02", "alice", "bob", "kept"));
  // 02 is already stored and the second 01 was written earlier in the same call, so both answer
  // false; the first 01 and 03 answer true.
  EXPECT_EQ(ok("db_add_messages", {{"messages", many({"01", "02", "03", "01"})}}),
            Json({true, false, true, false}));
  EXPECT_EQ(ids_of(ok("db_get_all_messages")), (std::vector<std::string>{"01", "02", "03"}));
  // The stored 02 keeps its body, so a duplicate does not overwrite.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE body = 'kept'"), 1);
  EXPECT_EQ(ok("db_add_messages", {{"messages", Json::array()}}), Json::array());
}

TEST_F(MessageBatches, AFailureHalfWayLeavesNoRowOfTheBatch) {
  add(message("00", "alice", "bob"));
  // The trigger aborts only the insert of 03, after 01 and 02 have gone through in the same call,
  // so any of them left behind would show the batch was not undone.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = '03' "
      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  const std::string failure =
      error("db_add_messages", {{"messages", many({"01", "02", "03", "04"})}});
  // The failure text is the store's prefix followed by the trigger's message.
  EXPECT_EQ(failure, "insert failed: refused for the test");
  EXPECT_EQ(ids_of(ok("db_get_all_messages")), (std::vector<std::string>{"00"}));
  // The connection is usable again: the transaction was closed.
  EXPECT_EQ(ok("db_add_messages", {{"messages", many({"01", "02"})}}), Json({true, true}));
}

TEST_F(MessageBatches, MarkingAllRaisesEveryStateOrNone) {
  ok("db_add_messages", {{"messages", many({"a", "b", "c"})}});
  ok("db_mark_delivered", {{"id", "b"}, {"status", 3}});
  // missing is skipped without error, and b, already at 3, is not lowered to 2.
  EXPECT_EQ(ok("db_mark_delivered_all", {{"ids", {"a", "b", "missing"}}, {"status", 2}}),
            Json(nullptr));
  EXPECT_EQ(scalar("SELECT delivered FROM messages WHERE id = 'a'"), 2);
  EXPECT_EQ(scalar("SELECT delivered FROM messages WHERE id = 'b'"), 3);

  sql("CREATE TRIGGER refuse BEFORE UPDATE ON messages WHEN NEW.id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  // a comes before c in the list, so its update has run when the trigger aborts; a still reading 2
  // shows the whole call was undone.
  EXPECT_EQ(error("db_mark_delivered_all", {{"ids", {"a", "c"}}, {"status", 3}}),
            "mark delivered failed: refused for the test");
  EXPECT_EQ(scalar("SELECT delivered FROM messages WHERE id = 'a'"), 2);
}

TEST_F(MessageBatches, IndexingManyReplacesEachEntry) {
  const auto entry = [](const std::string& id, const std::string& text) {
    return Json{{"messageId", id}, {"plaintextBody", text}, {"senderName", "s"}, {"timestamp", 1}};
  };
  ok("db_index_message", {{"message", entry("m1", "walrus")}});
  // m1 is indexed again inside the batch with other text, and the old text must disappear rather
  // than sit beside the new.
  ok("db_index_messages", {{"messages", {entry("m1", "penguin"), entry("m2", "penguin")}}});
  EXPECT_EQ(ok("db_search_messages", {{"query", "walrus"}}).size(), 0u);
  EXPECT_EQ(ok("db_search_messages", {{"query", "penguin"}}).size(), 2u);
  EXPECT_EQ(scalar("SELECT count(*) FROM message_fts WHERE message_id = 'm1'"), 1);

  // The entry to replace is found through the index on its id, not by reading every entry:
  // a scan per entry made indexing a long history quadratic.
  auto lock = db_->lock();
  // Column 3 of an EXPLAIN QUERY PLAN row is SQLite's text describing each step of the plan.
  auto plan = (*lock.value()).prepare(std::string("EXPLAIN QUERY PLAN ") + kDeleteSearchEntry);
  ASSERT_TRUE(plan.ok()) << plan.error();
  std::string steps;
  while (*plan->step()) steps += plan->column_text(3) + "\n";
  EXPECT_NE(steps.find("INDEX idx_message_fts_message_id"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("SCAN message_fts_content"), std::string::npos) << steps;
}

TEST_F(MessageBatches, MoreThanTheCapFailsBeforeWriting) {
  std::vector<std::string> ids;
  // i runs from 0 to 1000 inclusive, which is one id over the cap of 1000.
  for (int i = 0; i <= 1000; ++i) ids.push_back("id" + std::to_string(i));
  EXPECT_EQ(error("db_add_messages", {{"messages", many(ids)}}),
            "too many messages: 1001 (at most 1000 per call)");
  // The refusal comes before any insert, so none of the 1001 rows was stored.
  EXPECT_EQ(ok("db_get_all_messages").size(), 0u);
  EXPECT_EQ(error("db_mark_delivered_all", {{"ids", ids}, {"status", 1}}),
            "too many ids: 1001 (at most 1000 per call)");
  ids.pop_back();
  // Exactly 1000 is accepted, with one answer per row.
  EXPECT_EQ(ok("db_add_messages", {{"messages", many(ids)}}).size(), 1000u);
}

}  // namespace
}  // namespace hushlane::db::testing
