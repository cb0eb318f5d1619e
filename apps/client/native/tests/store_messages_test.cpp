// Message rows: adding, listing, conversations, edits and delivery states.

#include <sqlite3.h>

#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

using Messages = StoreTest;

TEST_F(Messages, AddingTwiceAnswersTrueThenFalseAndKeepsTheFirstRow) {
  // Sets every optional field, so the one dump below checks that each is stored and read back.
  Json first = message("01A", "alice", "bob", "first body", 1700000000123);
  first["encrypted"] = true;
  first["messageType"] = "file-offer";
  first["replyTo"] = "00Z";
  first["expiresAt"] = 1700000099000;
  EXPECT_EQ(ok("db_add_message", {{"message", first}}), Json(true));
  // The same id with a different body answers false, and the first body stays stored, so a
  // duplicate is ignored, not merged.
  EXPECT_EQ(ok("db_add_message", {{"message", message("01A", "alice", "bob", "second body")}}),
            Json(false));

  const Json rows = ok("db_get_all_messages");
  ASSERT_EQ(rows.size(), 1u);
  // The full row, keys in their documented order.
  EXPECT_EQ(rows[0].dump(),
            R"({"id":"01A","senderPeerId":"alice","senderName":"name-alice",)"
            R"("recipientPeerId":"bob","body":"first body","timestamp":1700000000123,)"
            R"("encrypted":true,"messageType":"file-offer","replyTo":"00Z","edited":false,)"
            R"("editedAt":0,"deliveryStatus":0,"expiresAt":1700000099000})");
}

TEST_F(Messages, OptionalPayloadMembersTakeTheirDefaults) {
  Json m = message("01B", "alice", "bob");
  m["encrypted"] = nullptr;  // null counts as absent
  // An unknown key is accepted and dropped, not treated as an error.
  m["unknownKey"] = "ignored";
  add(m);
  const Json row = ok("db_get_all_messages")[0];
  EXPECT_EQ(row["encrypted"], false);
  EXPECT_EQ(row["messageType"], "text");
  EXPECT_EQ(row["replyTo"], "");
  EXPECT_EQ(row["expiresAt"], 0);
}

TEST_F(Messages, MalformedPayloadsFailBeforeTouchingTheDatabase) {
  struct Case {
    const char* key;
    Json value;  // null removes the key
    const char* problem;
  };
  // Each case breaks one field of an otherwise valid message, and a null value means the field is
  // removed.
  const std::vector<Case> cases = {
      {"senderName", nullptr, "missing field `senderName`"},
      {"timestamp", "soon", "field `timestamp`: expected an integer"},
      {"timestamp", 1.5, "field `timestamp`: expected an integer"},
      {"encrypted", "yes", "field `encrypted`: expected a boolean"},
      {"body", 7, "field `body`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Json m = message("01C", "alice", "bob");
    if (c.value.is_null()) {
      m.erase(c.key);
    } else {
      m[c.key] = c.value;
    }
    const std::string text = error("db_add_message", {{"message", m}});
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the argument prefix.
    EXPECT_EQ(text.rfind("invalid args `message` for command `db_add_message`: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.problem), std::string::npos) << text;
  }
  EXPECT_NE(error("db_add_message", {{"message", "not an object"}}).find("expected an object"),
            std::string::npos);
  // None of the failed calls stored a row.
  EXPECT_EQ(ok("db_get_all_messages"), Json::array());
}

TEST_F(Messages, ConversationQueriesCoverBothDirectionsInIdOrder) {
  // The rows are inserted out of id order and mixed with carol's rows. The expected 01, 02, 05
  // therefore shows both directions of alice and bob, sorted by id.
  add(message("05", "bob", "alice"));
  add(message("02", "alice", "bob"));
  add(message("03", "alice", "carol"));
  add(message("04", "carol", "bob"));
  add(message("01", "alice", "bob"));

  const std::vector<std::string> conversation = {"01", "02", "05"};
  EXPECT_EQ(ids_of(ok("db_get_messages", {{"peerId1", "alice"}, {"peerId2", "bob"}})),
            conversation);
  // Swapping the two peers makes no difference.
  EXPECT_EQ(ids_of(ok("db_get_messages", {{"peerId1", "bob"}, {"peerId2", "alice"}})),
            conversation);
  EXPECT_EQ(ids_of(ok("db_get_message_ids", {{"peerId1", "alice"}, {"peerId2", "bob"}})),
            conversation);
  // Arguments are values, never SQL.
  EXPECT_EQ(ok("db_get_messages", {{"peerId1", "alice' OR '1'='1"}, {"peerId2", "x' OR 1=1 --"}}),
            Json::array());

  struct Case {
    Json known;
    std::vector<std::string> missing;
  };
  // No known ids gives the whole conversation, an id that is not stored is ignored, and knowing
  // all three leaves nothing missing.
  for (const auto& c : {Case{Json::array(), conversation}, Case{{"02", "unknown"}, {"01", "05"}},
                        Case{{"05", "01", "02"}, {}}}) {
    SCOPED_TRACE(c.known.dump());
    EXPECT_EQ(ids_of(ok("db_get_missing_messages",
                        {{"peerId1", "alice"}, {"peerId2", "bob"}, {"knownIds", c.known}})),
              c.missing);
  }

  // An empty lastId lists every row of every conversation, while 03 lists only the ids after it.
  EXPECT_EQ(ids_of(ok("db_get_messages_since", {{"lastId", ""}})),
            (std::vector<std::string>{"01", "02", "03", "04", "05"}));
  EXPECT_EQ(ids_of(ok("db_get_messages_since", {{"lastId", "03"}})),
            (std::vector<std::string>{"04", "05"}));
}

TEST_F(Messages, MissingMessagesBeyondTheParameterLimitFailToPrepare) {
  // Reads SQLite's cap on bound variables through sqlite3_limit with -1, which queries the value
  // without changing it.
  int limit = 0;
  {
    // The block releases the lock before the command below, which takes it itself.
    auto lock = db_->lock();
    limit = sqlite3_limit((*lock.value()).get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  }
  Json known = Json::array();
  for (int i = 0; i < limit; ++i) known.push_back("id" + std::to_string(i));
  const std::string text =
      error("db_get_missing_messages", {{"peerId1", "a"}, {"peerId2", "b"}, {"knownIds", known}});
  // The failure must come from preparing the statement, not from a later step.
  EXPECT_EQ(text.rfind("prepare failed: ", 0), 0u) << text;
}

TEST_F(Messages, RowsByIdsComeInIdOrderWithoutTheIdsNotStored) {
  for (const char* id : {"03", "01", "02"}) add(message(id, "alice", "bob"));
  // zz is not stored and is left out, and the rest come in id order, not in the order asked for.
  EXPECT_EQ(ids_of(ok("db_get_messages_by_ids", {{"ids", {"03", "zz", "01"}}})),
            (std::vector<std::string>{"01", "03"}));
  EXPECT_EQ(ok("db_get_messages_by_ids", {{"ids", Json::array()}}), Json::array());
  Json many = Json::array();
  for (int i = 0; i < 1001; ++i) many.push_back(std::to_string(i));
  // 1001 ids are refused, and the text differs from the batch commands' cap message.
  EXPECT_EQ(error("db_get_messages_by_ids", {{"ids", many}}), "too many ids: at most 1000");
}

TEST_F(Messages, EditingRewritesOnlyTheNamedRow) {
  add(message("00", "alice", "bob", "before"));
  add(message("01", "alice", "bob", "original"));
  add(message("02", "bob", "alice", "after"));
  // A snapshot taken before the edit, to compare the rows around the edited one.
  const Json untouched = ok("db_get_all_messages");
  EXPECT_EQ(ok("db_edit_message",
               {{"id", "01"}, {"newBody", "cipher"}, {"encrypted", true}, {"editedAt", 4242}}),
            Json(nullptr));
  const Json rows = ok("db_get_all_messages");
  ASSERT_EQ(rows.size(), 3u);
  // Rows list in id order, so index 1 is 01.
  EXPECT_EQ(rows[1]["body"], "cipher");
  EXPECT_EQ(rows[1]["encrypted"], true);
  EXPECT_EQ(rows[1]["edited"], true);
  EXPECT_EQ(rows[1]["editedAt"], 4242);
  // The neighbours on both sides keep every column.
  EXPECT_EQ(rows[0], untouched[0]);
  EXPECT_EQ(rows[2], untouched[2]);
  // An id that is not stored changes nothing and is no error.
  EXPECT_EQ(ok("db_edit_message",
               {{"id", "nope"}, {"newBody", "x"}, {"encrypted", false}, {"editedAt", 1}}),
            Json(nullptr));
  EXPECT_EQ(ok("db_get_all_messages"), rows);
}

TEST_F(Messages, DeliveryStatusOnlyRises) {
  struct Case {
    std::vector<int> marks;
    int expected;
  };
  int n = 0;
  // Marks 3 then 2 stay at 3, 1 then 2 rise to 2, and 2, 1, 0 stay at 2. With no marks the row
  // keeps its starting 0.
  for (const auto& c : {Case{{3, 2}, 3}, Case{{1, 2}, 2}, Case{{2, 1, 0}, 2}, Case{{}, 0}}) {
    // A fresh id per case keeps the cases apart.
    const std::string id = "m" + std::to_string(n++);
    SCOPED_TRACE(id);
    add(message(id, "alice", "bob"));
    for (int status : c.marks) ok("db_mark_delivered", {{"id", id}, {"status", status}});
    EXPECT_EQ(scalar("SELECT delivered FROM messages WHERE id = '" + id + "'"), c.expected);
  }
  // Marking an id that is not stored is no error.
  EXPECT_EQ(ok("db_mark_delivered", {{"id", "not-stored"}, {"status", 3}}), Json(nullptr));

  add(message("b1", "alice", "bob"));
  add(message("b2", "alice", "bob"));
  ok("db_mark_delivered", {{"id", "b2"}, {"status", 3}});
  // The batch form keeps the same rule: missing is skipped, b1 rises to 2 and b2 stays at 3.
  EXPECT_EQ(ok("db_mark_delivered_batch", {{"ids", {"b1", "missing", "b2"}}, {"status", 2}}),
            Json(nullptr));
  EXPECT_EQ(scalar("SELECT delivered FROM messages WHERE id = 'b1'"), 2);
  EXPECT_EQ(scalar("SELECT delivered FROM messages WHERE id = 'b2'"), 3);
  // The status is a 32-bit integer argument.
  EXPECT_NE(error("db_mark_delivered", {{"id", "b1"}, {"status", 5000000000LL}})
                .find("invalid args `status`"),
            std::string::npos);
}

TEST_F(Messages, RowsThatDoNotConvertFailTheListing) {
  add(message("01", "alice", "bob"));
  struct Case {
    const char* update;
    const char* expected;
  };
  // The updates build on each other. Each later case first resets the column the earlier one
  // broke, so only one column fails at a time.
  for (const auto& c : {
           Case{"UPDATE messages SET delivered = 5000000000",
                "row read failed: column `delivered`: 5000000000 does not fit in a 32-bit integer"},
           Case{"UPDATE messages SET delivered = 0, body = CAST(x'ff' AS TEXT)",
                "row read failed: column `body`: text is not valid UTF-8"},
           Case{"UPDATE messages SET body = 'ok', timestamp = 'soon'",
                "row read failed: column `timestamp`: expected integer, found text"},
       }) {
    SCOPED_TRACE(c.update);
    sql(c.update);
    EXPECT_EQ(error("db_get_all_messages"), c.expected);
  }
}

TEST_F(Messages, PeerIdsWithMessagesSkipGroupRecipientsAndEmptyIds) {
  add(message("01", "alice", "bob"));
  add(message("02", "bob", "alice"));
  add(message("03", "alice", "group-1"));
  add(message("04", "alice", "GROUP-2"));
  add(message("05", "group-sender", "carol"));
  // A row with an empty sender and recipient adds no id.
  add(message("06", "", ""));
  // group-1 and GROUP-2 are skipped as recipients in either case, while a sender named
  // group-sender is still listed.
  EXPECT_EQ(sorted(ok("db_get_peer_ids_with_messages").get<std::vector<std::string>>()),
            (std::vector<std::string>{"alice", "bob", "carol", "group-sender"}));
}

// Group ids are bare ULIDs (Crockford's base 32, either case); rows from before carry
// "group-" ids. Neither form is a conversation partner; a peer ID (64 hex) always is.
TEST_F(Messages, PeerIdsWithMessagesSkipGroupIdsInEitherForm) {
  // Both ids are 64 hex characters: a repeated 64 times, and 63 zeros followed by f.
  const std::string me(64, 'a');
  const std::string peer = std::string(63, '0') + "f";
  struct Case {
    const char* what;
    std::string recipient;
    bool shown;
  };
  for (const auto& c : {
           Case{"peer ID", peer, true},
           Case{"bare ULID", "01HZX3K9QW8M5T2V7R4N6P0BCD", false},
           Case{"bare ULID in lower case", "01hzx3k9qw8m5t2v7r4n6p0bcd", false},
           Case{"stored group- id", "group-01HZX3K9QW8M5T2V7R4N6P0BCD", false},
       }) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty table, so only its own row is listed.
    sql("DELETE FROM messages");
    add(message("01", me, c.recipient));
    // A recipient that counts as a peer appears next to the sender, while a group id leaves only
    // the sender.
    const auto expected = c.shown ? sorted({me, c.recipient}) : std::vector<std::string>{me};
    EXPECT_EQ(sorted(ok("db_get_peer_ids_with_messages").get<std::vector<std::string>>()),
              expected);
  }
}

TEST_F(Messages, APoisonedLockFailsEveryCommand) {
  // Leaves the lock poisoned for the rest of this test, and every command must then fail instead
  // of running.
  poison_database_lock();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(error("db_get_all_messages"), "database lock failed: " + poisoned);
  EXPECT_EQ(error("db_add_message", {{"message", message("01", "a", "b")}}),
            "database lock failed: " + poisoned);
  EXPECT_EQ(error("db_get_crash_reporting_enabled"), "database lock failed: " + poisoned);
  // This command reports the same lock failure under a shorter prefix.
  EXPECT_EQ(error("db_get_migration_version"), "db lock failed: " + poisoned);
}

}  // namespace
}  // namespace hushlane::db::testing
