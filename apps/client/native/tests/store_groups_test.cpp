// Groups, members, group keys and reactions.

#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

using Groups = StoreTest;

// Sorted so the comparisons below hold whatever order the store lists a group's members in.
std::vector<std::string> members_of(const Json& group) {
  auto members = group.at("members").get<std::vector<std::string>>();
  std::sort(members.begin(), members.end());
  return members;
}

// Creating an existing id again keeps the stored name, creation time and creator, and merges the
// member lists. alice and bob from the first call plus carol from the second give three members,
// while the name stays First and the creator stays alice rather than mallory.
TEST_F(Groups, CreatingAgainKeepsTheFirstNameAndAddsNewMembers) {
  ok("db_create_group", {{"id", "group-1"},
                         {"name", "First"},
                         {"members", {"alice", "bob"}},
                         {"creatorPeerId", "alice"}});
  // Moves the creation time to a known value, so a second create that rewrote it would show as
  // something other than 100.
  sql("UPDATE groups SET created_at = 100");
  ok("db_create_group", {{"id", "group-1"},
                         {"name", "Second"},
                         {"members", {"alice", "bob", "carol"}},
                         {"creatorPeerId", "mallory"}});
  const Json groups = ok("db_get_groups");
  ASSERT_EQ(groups.size(), 1u);
  const Json& g = groups[0];
  std::vector<std::string> keys;
  // Collecting the keys in iteration order checks both which fields a group row carries and the
  // order they come in.
  for (const auto& [key, value] : g.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "createdAt", "members", "creatorPeerId"}));
  EXPECT_EQ(g["name"], "First");
  EXPECT_EQ(g["createdAt"], 100);
  EXPECT_EQ(g["creatorPeerId"], "alice");
  EXPECT_EQ(members_of(g), (std::vector<std::string>{"alice", "bob", "carol"}));
}

TEST_F(Groups, ListedByCreationTimeWithAnEmptyCreatorByDefault) {
  ok("db_create_group", {{"id", "g-late"}, {"name", "Late"}, {"members", Json::array()}});
  ok("db_create_group", {{"id", "g-early"}, {"name", "Early"}, {"members", {"x"}}});
  // g-early is created after g-late but gets the lower created_at, so the expected order can only
  // come from sorting on creation time, not from insertion order.
  sql("UPDATE groups SET created_at = CASE id WHEN 'g-early' THEN 1 ELSE 2 END");
  const Json groups = ok("db_get_groups");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["id"], "g-early");
  EXPECT_EQ(groups[1]["id"], "g-late");
  // g-late was created without creatorPeerId and with an empty member array, and both come back as
  // empty values rather than missing keys.
  EXPECT_EQ(groups[1]["creatorPeerId"], "");
  EXPECT_EQ(groups[1]["members"], Json::array());
}

// Two groups with a key each and one message addressed to group-1, so the delete can be checked
// for reaching only group-1's members and key and no message.
TEST_F(Groups, DeletingAGroupRemovesMembersAndKeyButNotMessages) {
  ok("db_create_group", {{"id", "group-1"}, {"name", "G"}, {"members", {"alice", "bob"}}});
  ok("db_create_group", {{"id", "group-2"}, {"name", "H"}, {"members", {"alice"}}});
  ok("db_save_group_key", {{"groupId", "group-1"}, {"symmetricKey", "k1"}});
  ok("db_save_group_key", {{"groupId", "group-2"}, {"symmetricKey", "k2"}});
  add(message("01", "alice", "group-1"));

  ok("db_delete_group", {{"id", "group-1"}});
  const Json groups = ok("db_get_groups");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["id"], "group-2");
  // Checked on the table itself because a deleted group is no longer listed, so its member rows
  // cannot be seen through db_get_groups.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_members WHERE group_id = 'group-1'"), 0);
  EXPECT_EQ(ok("db_get_all_group_keys"),
            Json::parse(R"([{"groupId":"group-2","symmetricKey":"k2"}])"));
  EXPECT_EQ(ids_of(ok("db_get_all_messages")), std::vector<std::string>{"01"});
}

TEST_F(Groups, MembersLeaveOneByOneAndTheLastKeyWins) {
  ok("db_create_group", {{"id", "g"}, {"name", "G"}, {"members", {"alice", "bob"}}});
  ok("db_remove_group_member", {{"groupId", "g"}, {"peerId", "bob"}});
  // Removing a peer who was never a member is accepted and changes nothing.
  ok("db_remove_group_member", {{"groupId", "g"}, {"peerId", "nobody"}});
  EXPECT_EQ(members_of(ok("db_get_groups")[0]), std::vector<std::string>{"alice"});

  ok("db_save_group_key", {{"groupId", "g"}, {"symmetricKey", "old"}});
  // Saving again for the same group replaces the key: one row remains, holding the newest value.
  ok("db_save_group_key", {{"groupId", "g"}, {"symmetricKey", "new"}});
  EXPECT_EQ(ok("db_get_all_group_keys"), Json::parse(R"([{"groupId":"g","symmetricKey":"new"}])"));
}

// The keys go in as first, other, second, then first again. The answer second, other, first is
// newest first by first keeping, so the repeat neither adds a row nor moves first forward. Earlier
// keys may be kept for h, which has no current key.
TEST_F(Groups, EarlierKeysAreKeptOnceNewestFirstBesideAnUnchangedCurrentKey) {
  ok("db_save_group_key", {{"groupId", "g"}, {"symmetricKey", "current"}});
  ok("db_keep_earlier_group_key", {{"groupId", "g"}, {"symmetricKey", "first"}});
  ok("db_keep_earlier_group_key", {{"groupId", "h"}, {"symmetricKey", "other"}});
  ok("db_keep_earlier_group_key", {{"groupId", "g"}, {"symmetricKey", "second"}});
  ok("db_keep_earlier_group_key", {{"groupId", "g"}, {"symmetricKey", "first"}});
  EXPECT_EQ(ok("db_get_earlier_group_keys"), Json::parse(R"([
    {"groupId":"g","symmetricKey":"second"},
    {"groupId":"h","symmetricKey":"other"},
    {"groupId":"g","symmetricKey":"first"}])"));
  EXPECT_EQ(ok("db_get_all_group_keys"),
            Json::parse(R"([{"groupId":"g","symmetricKey":"current"}])"));

  // Forgetting a group forgets every key it had.
  ok("db_delete_group", {{"id", "g"}});
  EXPECT_EQ(ok("db_get_earlier_group_keys"),
            Json::parse(R"([{"groupId":"h","symmetricKey":"other"}])"));
  EXPECT_EQ(ok("db_get_all_group_keys"), Json::array());
}

TEST_F(Groups, GroupsLeftAreRememberedAfterTheGroupIsDeleted) {
  EXPECT_EQ(ok("db_get_left_groups"), Json::array());
  ok("db_create_group", {{"id", "g2"}, {"name", "G"}, {"members", {"alice"}}});
  ok("db_mark_group_left", {{"groupId", "g2"}});
  // g1 was never created here, and marking it left is still accepted and remembered; the repeat
  // for g2 keeps a single entry.
  ok("db_mark_group_left", {{"groupId", "g1"}});
  ok("db_mark_group_left", {{"groupId", "g2"}});
  // With every left_at equal, the answer g1 then g2 comes in id order, not in the order the groups
  // were marked.
  sql("UPDATE groups_left SET left_at = 7");
  ok("db_delete_group", {{"id", "g2"}});
  EXPECT_EQ(ok("db_get_left_groups"), Json::parse(R"(["g1","g2"])"));
  EXPECT_EQ(ok("db_get_groups"), Json::array());
}

using Reactions = StoreTest;

// The triple of message, emoji and peer identifies a reaction. The second identical add keeps one
// row, while another emoji from the same peer on the same message is a row of its own.
TEST_F(Reactions, EachTripleExistsOnce) {
  const Json thumbs = {{"messageId", "m1"}, {"emoji", "👍"}, {"peerId", "alice"}};
  const Json heart = {{"messageId", "m1"}, {"emoji", "❤️"}, {"peerId", "alice"}};
  ok("db_add_reaction", thumbs);
  ok("db_add_reaction", thumbs);
  ok("db_add_reaction", heart);
  Json rows = ok("db_get_all_reactions");
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> emoji;
  for (const auto& r : rows) {
    EXPECT_EQ(r["messageId"], "m1");
    EXPECT_EQ(r["peerId"], "alice");
    emoji.push_back(r["emoji"]);
  }
  // Both sides are sorted because the test does not fix the order reactions are listed in.
  EXPECT_EQ(sorted(emoji), sorted({"👍", "❤️"}));

  ok("db_remove_reaction", thumbs);
  rows = ok("db_get_all_reactions");
  ASSERT_EQ(rows.size(), 1u);
  // The dump fixes the field order of a reaction row, which differs from the order the arguments
  // were given in.
  EXPECT_EQ(rows[0].dump(), R"({"messageId":"m1","peerId":"alice","emoji":"❤️"})");
}

}  // namespace
}  // namespace hushlane::db::testing
