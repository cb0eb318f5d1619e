// Partial reads of the archive: conversation summaries, pages newest first, pending own rows.

#include <map>

#include "db/migrations.h"
#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

using MessageListing = StoreTest;

// A group row for the given id, in the form db_create_group takes.
Json group(const std::string& id) {
  return {{"id", id}, {"name", "g"}, {"members", {"alice", "bob"}}, {"creatorPeerId", "alice"}};
}

// The summaries keyed by their conversation ("a:b" or "group:G").
std::map<std::string, Json> by_conversation(const Json& summaries) {
  std::map<std::string, Json> out;
  for (const auto& s : summaries) {
    // Pair summaries carry an empty groupId, and group summaries are keyed by their group alone.
    const std::string group_id = s["groupId"];
    out[group_id.empty() ? s["peerId1"].get<std::string>() + ":" + s["peerId2"].get<std::string>()
                         : "group:" + group_id] = s;
  }
  return out;
}

// Messages to G1 count as one group conversation because G1 is stored, while G2 has no group row.
// This gives four conversations: alice:bob, alice:carol, group:G1 and G2:alice.
TEST_F(MessageListing, SummariesGiveEachConversationItsNewestRowAndCount) {
  ok("db_create_group", group("G1"));
  add(message("01", "bob", "alice", "x", 100));
  add(message("04", "alice", "bob", "x", 400));
  add(message("02", "carol", "alice", "x", 200));
  add(message("03", "bob", "G1", "x", 300));
  add(message("05", "alice", "G1", "x", 500));
  // A group that is not stored (left, or never known here) counts as a pair conversation.
  add(message("06", "alice", "G2", "x", 600));

  const auto summaries = by_conversation(ok("db_get_conversation_summaries"));
  ASSERT_EQ(summaries.size(), 4u);
  const Json& pair = summaries.at("alice:bob");
  // Of the two rows between alice and bob, 04 at timestamp 400 is newer than 01 at 100, so it
  // names the last message and sender.
  EXPECT_EQ(pair["lastMessageId"], "04");
  EXPECT_EQ(pair["lastTimestamp"], 400);
  EXPECT_EQ(pair["lastSenderPeerId"], "alice");
  EXPECT_EQ(pair["lastSenderName"], "name-alice");
  EXPECT_EQ(pair["messageCount"], 2);
  EXPECT_EQ(summaries.at("alice:carol")["lastMessageId"], "02");
  const Json& g1 = summaries.at("group:G1");
  EXPECT_EQ(g1["lastMessageId"], "05");
  EXPECT_EQ(g1["messageCount"], 2);
  // A group summary leaves the pair fields empty.
  EXPECT_EQ(g1["peerId1"], "");
  // The pair is keyed G2:alice. As with alice:carol, the lower of the two ids in byte order comes
  // first, and upper-case G sorts before lower-case a.
  EXPECT_EQ(summaries.at("G2:alice")["messageCount"], 1);

  // Deleting the newest row makes the summary fall back to 01, the row before it.
  ok("db_delete_single_message", {{"id", "04"}});
  EXPECT_EQ(by_conversation(ok("db_get_conversation_summaries")).at("alice:bob")["lastMessageId"],
            "01");
  ok("db_clear_messages");
  EXPECT_EQ(ok("db_get_conversation_summaries"), Json::array());
}

// Each side of a pair is named from the newest row it sent with a name, even when the other
// side wrote everything since: a partner whose last word is long past still has a name.
TEST_F(MessageListing, SummariesNameEachSideOfAPairFromItsOwnNewestRow) {
  ok("db_create_group", group("G1"));
  // Every row here keeps the default timestamp 1000. 02 renames bob, 03 carries an empty name, and
  // alice then writes 04 to 06. Bob's name must therefore come from 02, not from 03 and not from
  // the pair's last row.
  Json renamed = message("02", "bob", "alice");
  renamed["senderName"] = "bob the second";
  Json nameless = message("03", "bob", "alice");
  nameless["senderName"] = "";
  add(message("01", "bob", "alice"));
  add(renamed);
  add(nameless);
  for (const char* id : {"04", "05", "06"}) add(message(id, "alice", "bob"));
  add(message("07", "alice", "carol"));
  add(message("08", "dave", "G1"));

  const auto summaries = by_conversation(ok("db_get_conversation_summaries"));
  const Json& bob = summaries.at("alice:bob");
  EXPECT_EQ(bob["lastSenderPeerId"], "alice");
  EXPECT_EQ(bob["peer1Name"], "name-alice");
  EXPECT_EQ(bob["peer2Name"], "bob the second");
  // All six rows between alice and bob, from both directions, are counted.
  EXPECT_EQ(bob["messageCount"], 6);
  // carol never wrote: no name; a group's summary names no side.
  EXPECT_EQ(summaries.at("alice:carol")["peer2Name"], "");
  EXPECT_EQ(summaries.at("group:G1")["peer1Name"], "");
  // A group summary still names the sender of its newest row.
  EXPECT_EQ(summaries.at("group:G1")["lastSenderName"], "name-dave");
}

// A file of the schema before the conversation index held the id: its rows are kept as they
// were, the index is rebuilt with the id, and the summaries read the same conversations.
TEST(MessageListingMigration, OldConversationIndexIsRebuiltKeepingRowsAndSummaries) {
  // Builds a file at schema version 25 by hand and fills it with rows. It then lets Database::open
  // migrate the file and compares the rows and summaries.
  hushlane::testing::TempDir dir;
  const auto path = dir / "hushlane.db";
  // Joins every column of every row, in id order, into one string, so the rows before and after
  // the migration compare in a single equality.
  const char* dump_sql =
      "SELECT group_concat(id || '|' || sender_peer_id || '|' || sender_name || '|' ||"
      " recipient_peer_id || '|' || body || '|' || timestamp || '|' || delivered, ';')"
      " FROM (SELECT * FROM messages ORDER BY id)";
  // Reads the text of the first column of the first row of a query.
  const auto text_of = [](Connection& conn, const char* sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return stmt->column_text(0);
  };
  std::string rows_before;
  {
    auto conn = Connection::open(path.string());
    ASSERT_TRUE(conn.ok());
    for (const auto& m : migrations()) {
      // Stops after version 25, which relies on migrations() listing them in ascending version
      // order.
      if (m.version > 25) break;
      // A migration is either a function run on the connection or plain SQL executed on it.
      ASSERT_TRUE(m.run ? m.run(*conn).ok() : conn->exec(m.sql).ok()) << m.name;
      // Recording the version after each step leaves the file marked as 25, so opening it applies
      // v26 onwards.
      ASSERT_TRUE(conn->exec("PRAGMA user_version = " + std::to_string(m.version)).ok());
    }
    // Rows go straight into the version-25 tables with SQL. G1 gets a group row so that 03
    // summarizes as a group.
    ASSERT_TRUE(conn->exec("INSERT INTO groups (id, name) VALUES ('G1', 'g');"
                           "INSERT INTO messages (id, sender_peer_id, sender_name,"
                           " recipient_peer_id, body, timestamp, delivered) VALUES"
                           " ('01', 'bob', 'Bob', 'alice', 'a', 1, 2),"
                           " ('02', 'alice', 'Alice', 'bob', 'b', 2, 3),"
                           " ('03', 'carol', 'Carol', 'G1', 'c', 3, 0),"
                           " ('04', 'alice', 'Alice', 'carol', 'd', 4, 1)")
                    .ok());
    // The closing brace below ends this connection before Database::open reopens the same file.
    rows_before = text_of(*conn, dump_sql);
  }
  // The open's log is captured to show that the v26 migration ran.
  std::ostringstream out;
  auto db = Database::open(path, std::nullopt, out);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_NE(out.str().find("[db] applying migration v26: extend_conversation_index\n"),
            std::string::npos);
  {
    auto conn = db->lock();
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(text_of(**conn, dump_sql), rows_before);
    EXPECT_EQ(text_of(**conn,
                      "SELECT group_concat(name, ',') FROM"
                      " pragma_index_info('idx_messages_conversation')"),
              "sender_peer_id,recipient_peer_id,id");
  }
  bridge::CommandRegistry registry;
  register_message_commands(registry, *db);
  const auto summaries = registry.call("db_get_conversation_summaries", Json::object());
  ASSERT_TRUE(summaries.ok()) << summaries.error();
  const auto by_key = by_conversation(*summaries);
  ASSERT_EQ(by_key.size(), 3u);
  // 02 at timestamp 2 is newer than 01 at 1, and bob's name is the stored sender_name Bob.
  EXPECT_EQ(by_key.at("alice:bob")["lastMessageId"], "02");
  EXPECT_EQ(by_key.at("alice:bob")["messageCount"], 2);
  EXPECT_EQ(by_key.at("alice:bob")["peer2Name"], "Bob");
  EXPECT_EQ(by_key.at("group:G1")["lastSenderName"], "Carol");
  EXPECT_EQ(by_key.at("alice:carol")["lastTimestamp"], 4);
}

TEST_F(MessageListing, PagesRunNewestFirstAndAnswerInIdOrder) {
  ok("db_create_group", group("G1"));
  for (const char* id : {"01", "02", "03", "04", "05"}) {
    // id[1] is the last digit. Even digits send from alice to bob and odd ones from bob to alice,
    // so 02 and 04 go one way and 01, 03, 05 the other; 06 to 08 belong to other conversations.
    add(message(id, id[1] % 2 == 0 ? "alice" : "bob", id[1] % 2 == 0 ? "bob" : "alice"));
  }
  add(message("06", "alice", "carol"));
  add(message("07", "bob", "G1"));
  add(message("08", "alice", "G1"));

  // The peers are passed as bob then alice, so rows in both directions must be found whatever
  // order the peers are named in.
  const auto pair_page = [&](const char* before, int limit) {
    return ids_of(
        ok("db_get_conversation_page",
           {{"peerId1", "bob"}, {"peerId2", "alice"}, {"beforeId", before}, {"limit", limit}}));
  };
  using Ids = std::vector<std::string>;
  // An empty beforeId starts at the newest row: the two newest are 04 and 05, returned oldest
  // first.
  EXPECT_EQ(pair_page("", 2), (Ids{"04", "05"}));
  EXPECT_EQ(pair_page("04", 2), (Ids{"02", "03"}));
  // Each page starts below the lowest id of the one before it, until 01 leaves one row and then
  // nothing.
  EXPECT_EQ(pair_page("02", 2), (Ids{"01"}));
  EXPECT_EQ(pair_page("01", 2), Ids{});
  // A limit above the row count returns every row.
  EXPECT_EQ(pair_page("", 100), (Ids{"01", "02", "03", "04", "05"}));
  // A note to oneself is one direction: each row once.
  add(message("09", "alice", "alice"));
  add(message("10", "alice", "alice"));
  EXPECT_EQ(
      ids_of(ok("db_get_conversation_page",
                {{"peerId1", "alice"}, {"peerId2", "alice"}, {"beforeId", ""}, {"limit", 5}})),
      (Ids{"09", "10"}));
  EXPECT_EQ(ids_of(ok("db_get_group_page", {{"groupId", "G1"}, {"beforeId", ""}, {"limit", 1}})),
            Ids{"08"});
  EXPECT_EQ(ids_of(ok("db_get_group_page", {{"groupId", "G1"}, {"beforeId", "08"}, {"limit", 9}})),
            Ids{"07"});
  // Arguments are values, never SQL.
  EXPECT_EQ(ok("db_get_conversation_page", {{"peerId1", "alice' OR '1'='1"},
                                            {"peerId2", "x' OR 1=1 --"},
                                            {"beforeId", "9') OR (1=1"},
                                            {"limit", 10}}),
            Json::array());

  // The accepted limit range includes 5000 and excludes 0, -1 and 5001, and each refusal must say
  // the limit is out of range.
  for (const int limit : {0, -1, 5001}) {
    SCOPED_TRACE(limit);
    EXPECT_NE(error("db_get_group_page", {{"groupId", "G1"}, {"beforeId", ""}, {"limit", limit}})
                  .find("limit out of range"),
              std::string::npos);
  }
  EXPECT_EQ(ids_of(ok("db_get_group_page", {{"groupId", "G1"}, {"beforeId", ""}, {"limit", 5000}})),
            (Ids{"07", "08"}));
}

TEST_F(MessageListing, PendingRowsAreOwnUnsentOnesAndAnyThatExpire) {
  add(message("01", "alice", "bob"));  // own, queued
  add(message("02", "alice", "bob"));  // own, sent
  add(message("03", "bob", "alice"));  // received
  Json expiring = message("04", "bob", "alice");
  expiring["expiresAt"] = 1700000000000;
  add(expiring);
  add(message("05", "alice", "G1"));  // own, queued, to a group
  ok("db_mark_delivered", {{"id", "02"}, {"status", 1}});

  // For alice, 01 and 05 are hers and never marked, 02 drops out once marked 1, and 04 is bob's
  // but carries an expiresAt. For bob, 03 is his unmarked row and 04 his expiring one.
  EXPECT_EQ(ids_of(ok("db_get_pending_messages", {{"senderPeerId", "alice"}})),
            (std::vector<std::string>{"01", "04", "05"}));
  EXPECT_EQ(ids_of(ok("db_get_pending_messages", {{"senderPeerId", "bob"}})),
            (std::vector<std::string>{"03", "04"}));
}

}  // namespace
}  // namespace hushlane::db::testing
