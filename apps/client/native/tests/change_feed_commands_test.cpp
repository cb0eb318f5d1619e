// The five change-feed commands through the command registry, JSON in and out, on real
// database files opened by Database::open with and without the extension.

#include "db/change_feed_commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "bridge/command_registry.h"
#include "db/database.h"
#include "db/message_commands.h"
#include "test_support.h"

namespace hushlane::db {
namespace {

using hushlane::testing::TempDir;

// One installation: its database and the commands over it.
class Installation {
 public:
  // Opens the file with the test extension unless extension is false, and registers the
  // change-feed and message commands on this installation's own registry.
  Installation(const std::filesystem::path& file, bool extension = true) {
    std::ostringstream ignored;
    // Start-up messages go to a stream that is never read.
    auto opened = Database::open(
        file,
        extension ? std::optional<std::filesystem::path>(HUSHLANE_TEST_EXTENSION) : std::nullopt,
        ignored);
    // Failing to open throws, so the test stops at construction.
    if (!opened) throw std::runtime_error(opened.error());
    db_ = std::make_unique<Database>(std::move(opened).value());
    register_change_feed_commands(registry_, *db_);
    register_message_commands(registry_, *db_);
  }

  Result<Json> call(std::string_view name, const Json& args = Json::object()) {
    return registry_.call(name, args);
  }

  // A command that must succeed.
  Json ok(std::string_view name, const Json& args = Json::object()) {
    auto result = call(name, args);
    if (!result) throw std::runtime_error(std::string(name) + ": " + result.error());
    return *result;
  }

  void exec(const std::string& sql) {
    // The connection is used only while the lock guard lives.
    auto conn = db_->lock();
    if (auto s = (*conn)->exec(sql); !s) throw std::runtime_error(sql + ": " + s.error());
  }

  void add_message(const std::string& id, const std::string& body) {
    ok("db_add_message", {{"message",
                           {{"id", id},
                            {"senderPeerId", "alice"},
                            {"senderName", "Alice"},
                            {"recipientPeerId", "bob"},
                            {"body", body},
                            {"timestamp", 1700000000123}}}});
  }

  // Everything this installation has that `peer` did not send, merged into `peer`.
  Json send_to(Installation& peer, std::int64_t since = 0) {
    // Asks for the changes after `since` while naming peer's site, so changes that came from peer
    // are left out, then merges them into peer; the result is what db_apply_changes returns.
    Json changes = ok("db_get_changes_since",
                      {{"peerSiteId", peer.ok("db_get_site_id")}, {"sinceVersion", since}});
    return peer.ok("db_apply_changes", {{"changes", changes}});
  }

 private:
  bridge::CommandRegistry registry_;
  // Held by pointer so the Database the commands were registered against keeps one address for the
  // installation's lifetime.
  std::unique_ptr<Database> db_;
};

TEST(ChangeFeedCommands, SiteIdIsUpperCaseHexAndStable) {
  TempDir dir;
  std::string site;
  {
    Installation a(dir / "a.db");
    site = a.ok("db_get_site_id").get<std::string>();
    // 32 upper-case hex digits, checked to be stable across reopening the same file.
    EXPECT_EQ(site.size(), 32u);
    EXPECT_EQ(site.find_first_not_of("0123456789ABCDEF"), std::string::npos) << site;
  }
  Installation again(dir / "a.db");
  EXPECT_EQ(again.ok("db_get_site_id"), site);
}

TEST(ChangeFeedCommands, ChangesComeAsCrChangeObjectsWithTextValues) {
  TempDir dir;
  Installation a(dir / "a.db");
  a.add_message("01HX", "hello");
  a.ok("db_mark_delivered", {{"id", "01HX"}, {"status", 2}});

  // '00' matches no installation's 32-digit site id, so no change is left out by origin.
  Json changes = a.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  ASSERT_TRUE(changes.is_array());
  ASSERT_FALSE(changes.empty());
  const Json& first = changes[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // Keys are compared in order, so the reply's objects keep this exact key order.
  EXPECT_EQ(keys, (std::vector<std::string>{"table", "pk", "cid", "val", "colVersion", "dbVersion",
                                            "siteId", "cl", "seq"}));
  const Json site = a.ok("db_get_site_id");
  std::int64_t last_version = 0;
  bool saw_delivered = false;
  for (const auto& c : changes) {
    EXPECT_EQ(c["table"], "messages");
    // The primary key comes SQL-quoted and values come as text, as the timestamp check below
    // shows.
    EXPECT_EQ(c["pk"], "'01HX'");
    EXPECT_TRUE(c["val"].is_null() || c["val"].is_string()) << c.dump();
    EXPECT_EQ(c["siteId"], site);
    EXPECT_GE(c["dbVersion"].get<std::int64_t>(), last_version);
    last_version = c["dbVersion"].get<std::int64_t>();
    if (c["cid"] == "timestamp") {
      EXPECT_EQ(c["val"], "1700000000123");
    }
    if (c["cid"] == "delivered") {
      saw_delivered = true;
      EXPECT_EQ(c["val"], "2");
      // colVersion 2: the column was written by the insert and once more by the mark.
      EXPECT_EQ(c["colVersion"], 2);
    }
  }
  EXPECT_TRUE(saw_delivered);
  // Nothing newer than the newest version.
  EXPECT_EQ(a.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", last_version}}),
            Json::array());
}

// Pages resumed from the last change of the previous one, whatever the page size, give the
// whole feed in order, each change once, and never more rows than asked for.
TEST(ChangeFeedCommands, PagesResumeAfterTheLastChangeAndAddUpToTheWholeFeed) {
  TempDir dir;
  Installation a(dir / "a.db");
  for (int i = 0; i < 5; ++i) a.add_message("01P" + std::to_string(i), "body " + std::to_string(i));
  a.ok("db_mark_delivered_batch", {{"ids", {"01P1", "01P3"}}, {"status", 2}});
  const Json whole = a.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  ASSERT_GT(whole.size(), 20u);
  // Sizes 1, 3 and 7 split versions across pages; 1000 fits the whole feed in one page.
  for (std::int64_t size : {1, 3, 7, 1000}) {
    Json joined = Json::array();
    std::int64_t since = 0;
    std::optional<std::int64_t> after;
    // The guard bounds the loop if pages never come back empty.
    for (int guard = 0; guard < 1000; ++guard) {
      Json args = {{"peerSiteId", "00"}, {"sinceVersion", since}, {"limit", size}};
      // afterSeq resumes inside the same dbVersion; without it, a page ending part-way through a
      // version would lose the rest of that version.
      if (after) args["afterSeq"] = *after;
      Json page = a.ok("db_get_changes_since", args);
      ASSERT_LE(page.size(), static_cast<std::size_t>(size));
      if (page.empty()) break;
      for (const auto& change : page) joined.push_back(change);
      since = page.back()["dbVersion"].get<std::int64_t>();
      after = page.back()["seq"].get<std::int64_t>();
    }
    EXPECT_EQ(joined, whole) << "page size " << size;
  }
  // A limit alone starts past the version, as the whole feed does.
  const std::int64_t first = whole[0]["dbVersion"].get<std::int64_t>();
  // Without afterSeq a limit still skips everything at sinceVersion itself, matching the unlimited
  // call.
  Json rest = a.ok("db_get_changes_since",
                   {{"peerSiteId", "00"}, {"sinceVersion", first}, {"limit", 1000}});
  EXPECT_EQ(rest, a.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", first}}));
}

TEST(ChangeFeedCommands, TwoInstallationsConvergeThroughTheCommands) {
  TempDir dir;
  Installation a(dir / "a.db");
  Installation b(dir / "b.db");
  a.add_message("01A", "from a");
  b.add_message("01B", "from b");
  const Json version = a.send_to(b);
  // Applying nothing returns the same value as the previous merge, so the returned version only
  // moves when changes land.
  EXPECT_EQ(version, b.ok("db_apply_changes", {{"changes", Json::array()}}));
  b.send_to(a);

  a.ok("db_edit_message",
       {{"id", "01B"}, {"newBody", "edited by a"}, {"encrypted", false}, {"editedAt", 9}});
  b.ok("db_mark_delivered", {{"id", "01A"}, {"status", 3}});
  // Three exchanges carry a's edit to b, b's mark back to a, and anything a merged back to b
  // again.
  a.send_to(b);
  b.send_to(a);
  a.send_to(b);
  EXPECT_EQ(a.ok("db_get_all_messages"), b.ok("db_get_all_messages"));
  const Json all = a.ok("db_get_all_messages");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["deliveryStatus"], 3);
  EXPECT_EQ(all[1]["body"], "edited by a");
  EXPECT_EQ(all[1]["edited"], true);

  // What b merged from a is never offered back to a.
  for (const auto& c : b.ok("db_get_changes_since",
                            {{"peerSiteId", a.ok("db_get_site_id")}, {"sinceVersion", 0}})) {
    // Changes whose origin is a are filtered out when a's own site id is given.
    EXPECT_NE(c["siteId"], a.ok("db_get_site_id")) << c.dump();
  }
  // Lower-case hex names the same site.
  const std::string lower = [&] {
    std::string s = a.ok("db_get_site_id").get<std::string>();
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }();
  for (const auto& c : b.ok("db_get_changes_since", {{"peerSiteId", lower}, {"sinceVersion", 0}})) {
    EXPECT_NE(c["siteId"], a.ok("db_get_site_id"));
  }
  // A site id that is not hex gives an empty array, not an error.
  EXPECT_EQ(b.ok("db_get_changes_since", {{"peerSiteId", "not-hex"}, {"sinceVersion", 0}}),
            Json::array());
}

TEST(ChangeFeedCommands, MergedMessageRememberedAsDeletedLeavesNoRow) {
  TempDir dir;
  Installation a(dir / "a.db");
  Installation b(dir / "b.db");
  a.add_message("01GONE", "deleted on b before it arrived");
  a.add_message("01KEEP", "kept");
  // b deletes a message it has never had, and that delete is remembered.
  b.ok("db_delete_single_message", {{"id", "01GONE"}});

  a.send_to(b);
  const Json ids = [&] {
    Json out = Json::array();
    for (const auto& m : b.ok("db_get_all_messages")) out.push_back(m["id"]);
    return out;
  }();
  // Merging the insert of a remembered-deleted id leaves no row, and merging it again still leaves
  // none.
  EXPECT_EQ(ids, Json::array({"01KEEP"}));
  // The same batch again still leaves no row.
  a.send_to(b);
  EXPECT_EQ(b.ok("db_get_all_messages").size(), 1u);
}

TEST(ChangeFeedCommands, ApplyStopsAtTheFirstBadChangeKeepingTheOnesBefore) {
  TempDir dir;
  Installation a(dir / "a.db");
  Installation b(dir / "b.db");
  a.add_message("01A", "first");
  a.add_message("01B", "second");
  b.ok("db_delete_single_message", {{"id", "01A"}});
  Json changes =
      a.ok("db_get_changes_since", {{"peerSiteId", b.ok("db_get_site_id")}, {"sinceVersion", 0}});
  Json bad = changes.back();
  // An unquoted key makes this change fail after the rest of the batch has merged.
  bad["pk"] = "01B";  // not a quoted key
  Json batch = changes;
  batch.push_back(bad);

  auto result = b.call("db_apply_changes", {{"changes", batch}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("failed to apply change: ")) << result.error();
  // The earlier changes stayed merged and the cleanup did not run: 01A is back for now.
  EXPECT_EQ(b.ok("db_get_all_messages").size(), 2u);
}

TEST(ChangeFeedCommands, ArgumentsAreCheckedBeforeTheDatabase) {
  TempDir dir;
  Installation a(dir / "a.db");
  Json change = {
      {"table", "messages"}, {"pk", "'x'"},    {"cid", "body"}, {"val", 5}, {"colVersion", 1},
      {"dbVersion", 1},      {"siteId", "00"}, {"cl", 1},       {"seq", 0}};
  // A number in val is refused before the database is touched; val must be a string or null.
  auto wrong_val = a.call("db_apply_changes", {{"changes", Json::array({change})}});
  ASSERT_FALSE(wrong_val);
  EXPECT_NE(wrong_val.error().find("`val`"), std::string::npos) << wrong_val.error();
  // val is reset to null so the only remaining fault is the missing cl.
  change.erase("cl");
  change["val"] = nullptr;
  auto missing = a.call("db_apply_changes", {{"changes", Json::array({change})}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("`cl`"), std::string::npos) << missing.error();
  // A request without sinceVersion fails.
  EXPECT_FALSE(a.call("db_get_changes_since", {{"peerSiteId", "00"}}));
}

TEST(ChangeFeedCommands, ValuesThatAreNotTextFailTheRead) {
  TempDir dir;
  Installation a(dir / "a.db");
  a.add_message("01A", "fine");
  // A blob body cannot be sent as text, so the whole read fails.
  a.exec("UPDATE messages SET body = X'00FF' WHERE id = '01A'");
  auto blob = a.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  ASSERT_FALSE(blob);
  EXPECT_TRUE(blob.error().starts_with("row read failed: ")) << blob.error();

  // Text that is not valid UTF-8 fails the read the same way.
  a.exec("UPDATE messages SET body = CAST(X'C328' AS TEXT) WHERE id = '01A'");
  auto bad_utf8 = a.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  ASSERT_FALSE(bad_utf8);
  EXPECT_TRUE(bad_utf8.error().starts_with("row read failed: ")) << bad_utf8.error();
}

TEST(ChangeFeedCommands, WatermarksAreKeptPerPeer) {
  TempDir dir;
  Installation a(dir / "a.db");
  EXPECT_EQ(a.ok("db_get_cr_sync_states"), Json::array());
  // Saving returns null; the later save for peer-1 replaces this one, keeping one state per peer.
  EXPECT_EQ(
      a.ok("db_save_cr_sync_state", {{"peerId", "peer-1"}, {"siteId", ""}, {"lastSeenVersion", 3}}),
      nullptr);
  a.ok("db_save_cr_sync_state", {{"peerId", "peer-1"}, {"siteId", "ABCD"}, {"lastSeenVersion", 9}});
  a.ok("db_save_cr_sync_state", {{"peerId", "peer-2"}, {"siteId", "EF"}, {"lastSeenVersion", 1}});
  Json states = a.ok("db_get_cr_sync_states");
  ASSERT_EQ(states.size(), 2u);
  const Json expected1 = {{"peerId", "peer-1"}, {"siteId", "ABCD"}, {"lastSeenVersion", 9}};
  const Json expected2 = {{"peerId", "peer-2"}, {"siteId", "EF"}, {"lastSeenVersion", 1}};
  // The order of the returned states is not fixed, so either order passes.
  EXPECT_TRUE((states[0] == expected1 && states[1] == expected2) ||
              (states[0] == expected2 && states[1] == expected1))
      << states.dump();
}

TEST(ChangeFeedCommands, WithoutTheExtensionOnlyTheWatermarksWork) {
  TempDir dir;
  Installation plain(dir / "a.db", false);
  struct Expectation {
    const char* command;
    Json args;
    const char* prefix;
  };
  // Without the extension each of these commands fails while preparing its statement, each with
  // its own prefix.
  const Expectation failing[] = {
      {"db_get_site_id", Json::object(), "failed to prepare site_id query: "},
      {"db_get_changes_since",
       {{"peerSiteId", "00"}, {"sinceVersion", 0}},
       "failed to prepare changes query: "},
      {"db_apply_changes", {{"changes", Json::array()}}, "failed to prepare apply changes: "},
  };
  for (const auto& e : failing) {
    auto result = plain.call(e.command, e.args);
    ASSERT_FALSE(result) << e.command;
    EXPECT_TRUE(result.error().starts_with(e.prefix)) << result.error();
  }
  // The sync-state table works without the extension.
  plain.ok("db_save_cr_sync_state", {{"peerId", "p"}, {"siteId", ""}, {"lastSeenVersion", 0}});
  EXPECT_EQ(plain.ok("db_get_cr_sync_states").size(), 1u);
}

}  // namespace
}  // namespace hushlane::db
