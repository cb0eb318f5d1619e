// Presence bookkeeping: who is told that whom joined or left, with several devices per
// identity, peers on linked nodes and the per-client view limit.

#include "peer_directory.h"

#include <gtest/gtest.h>

#include <map>

namespace hushlane::relay {
namespace {

const std::string kAnn(64, 'a');
const std::string kBen(64, 'b');
const std::string kCat(64, 'c');

auto accept_all() {
  return [](const ListedPeer&) { return true; };
}

std::vector<SessionId> joined_to(const PresenceChange& change) {
  return change.joined.empty() ? std::vector<SessionId>{} : change.joined[0].recipients;
}
std::vector<SessionId> left_to(const PresenceChange& change) {
  return change.left.empty() ? std::vector<SessionId>{} : change.left[0].recipients;
}
std::vector<SessionId> sorted(std::vector<SessionId> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(PeerDirectory, DevicesOfOneIdentityAndLeaving) {
  PeerDirectory directory(100);
  directory.add_local(1, {kAnn, "Ann"}, std::nullopt, accept_all());
  auto ben = directory.add_local(2, {kBen, "Ben"}, std::nullopt, accept_all());
  EXPECT_EQ(joined_to(ben), std::vector<SessionId>{1});
  EXPECT_TRUE(ben.first_local);

  // Ann's second device: Ben already knows Ann, Ann's first device learns of it.
  std::vector<std::string> listed;
  auto second = directory.add_local(3, {kAnn, "Ann"}, std::nullopt, [&](const ListedPeer& entry) {
    listed.push_back(entry.card.peer_id);
    return true;
  });
  EXPECT_EQ(listed, (std::vector<std::string>{kAnn, kBen}));
  EXPECT_EQ(joined_to(second), std::vector<SessionId>{1});
  EXPECT_FALSE(second.first_local);

  // First device leaves: only the second device hears that Ann (its other device) left.
  auto gone = directory.remove_local(1);
  EXPECT_EQ(left_to(gone), std::vector<SessionId>{3});
  EXPECT_FALSE(gone.last_local);
  EXPECT_EQ(directory.local_sessions(kAnn), std::vector<SessionId>{3});

  auto last = directory.remove_local(3);
  EXPECT_EQ(left_to(last), std::vector<SessionId>{2});
  EXPECT_TRUE(last.last_local);
  EXPECT_EQ(directory.identity_count(), 1u);
}

TEST(PeerDirectory, RemotePeersAreListedAfterLocalOnesAndDropWithTheirNode) {
  PeerDirectory directory(100);
  directory.upsert_remote(9, {kCat, "Cat"}, std::nullopt);
  directory.add_local(1, {kAnn, "Ann"}, std::nullopt, accept_all());
  std::vector<std::string> listed;
  directory.add_local(2, {kBen, "Ben"}, std::nullopt, [&](const ListedPeer& entry) {
    listed.push_back(entry.card.peer_id);
    return true;
  });
  EXPECT_EQ(listed, (std::vector<std::string>{kAnn, kCat}));

  // Ann also on another node: only Ann's own device here learns of it (her other device);
  // Ben already knows Ann. When that node goes, Cat leaves for everyone and Ann only for her
  // own device here.
  auto ann_remote = directory.upsert_remote(9, {kAnn, "Ann"}, std::nullopt);
  EXPECT_EQ(joined_to(ann_remote), std::vector<SessionId>{1});
  auto dropped = directory.remove_node(9);
  std::map<std::string, std::vector<SessionId>> left;
  for (const auto& notice : dropped.left) left[notice.card.peer_id] = sorted(notice.recipients);
  EXPECT_EQ(left, (std::map<std::string, std::vector<SessionId>>{{kAnn, {1}}, {kCat, {1, 2}}}));
  EXPECT_EQ(directory.identity_count(), 2u);
  EXPECT_TRUE(directory.remote_nodes(kAnn).empty());
}

TEST(PeerDirectory, ViewLimitCapsWhatEachClientIsTold) {
  PeerDirectory directory(2);
  directory.add_local(1, {kAnn, "Ann"}, std::nullopt, accept_all());
  directory.add_local(2, {kBen, "Ben"}, std::nullopt, accept_all());
  directory.add_local(3, {kCat, "Cat"}, std::nullopt, accept_all());
  auto fourth = directory.add_local(4, {std::string(64, 'd'), "Dee"}, std::nullopt, accept_all());
  // Ann knows Ben and Cat: full. Ben knows Ann and Cat: full. Cat knows Ann and Ben: full.
  EXPECT_TRUE(joined_to(fourth).empty());
  EXPECT_EQ(directory.view_of(4).size(), 2u);
  // Someone Ann was never told about leaves: Ann is not told either.
  auto gone = directory.remove_local(4);
  EXPECT_TRUE(left_to(gone).empty());
  auto cat_gone = directory.remove_local(3);
  EXPECT_EQ(sorted(left_to(cat_gone)), (std::vector<SessionId>{1, 2}));
  // Ann and Ben have room again: the next newcomer is announced to both.
  auto fifth = directory.add_local(5, {std::string(64, 'e'), "Eve"}, std::nullopt, accept_all());
  EXPECT_EQ(sorted(joined_to(fifth)), (std::vector<SessionId>{1, 2}));
  // A view filled by an announcement takes no more: Fay is not announced to Ann or Ben.
  auto sixth = directory.add_local(6, {std::string(64, 'f'), "Fay"}, std::nullopt, accept_all());
  EXPECT_TRUE(joined_to(sixth).empty());
}

TEST(PeerDirectory, ListedCardTextFollowsTheNewestName) {
  PeerDirectory directory(100);
  directory.add_local(1, {kAnn, "Ann"}, std::nullopt, accept_all());
  // A second device of Ann's brings a new name (with a character JSON must escape).
  directory.add_local(2, {kAnn, "Ann \"A\" B"}, std::nullopt, accept_all());
  std::vector<std::string> texts;
  directory.add_local(3, {kBen, "Ben"}, std::nullopt, [&](const ListedPeer& entry) {
    EXPECT_EQ(entry.text, peer_card_text(entry.card));
    texts.emplace_back(entry.text);
    return true;
  });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            R"({"peerId":")" + kAnn + R"(","displayName":"Ann \"A\" B","fingerprint":"aaaaaa"})");
}

}  // namespace
}  // namespace hushlane::relay
