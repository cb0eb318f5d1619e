// Convergence of real database files through the change-tracking extension: whatever the
// writes on each side and whatever the order and repetition of the exchanges, replicas end
// with identical messages tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "change_tracking_replica.h"
#include "test_support.h"

namespace hushlane::testing {
namespace {

std::string insert_message(const std::string& id, const std::string& body,
                           std::int64_t timestamp = 1700000000000) {
  return "INSERT INTO messages (id, sender_peer_id, recipient_peer_id, body, timestamp) VALUES ('" +
         id + "', 'alice', 'bob', '" + body + "', " + std::to_string(timestamp) + ")";
}

struct ExchangeOrder {
  const char* name;
  // Applies everything each side lacks, in this order of (from, to) pulls.
  std::vector<std::pair<int, int>> pulls;
  bool reversed;  // apply each batch last change first
};

void PrintTo(const ExchangeOrder& order, std::ostream* os) { *os << order.name; }

class TwoReplicas : public ::testing::TestWithParam<ExchangeOrder> {};

void pull(Replica& to, Replica& from, bool reversed) {
  auto changes = from.changes_since(to.site(), 0);
  if (reversed) std::reverse(changes.begin(), changes.end());
  auto error = to.apply(changes);
  ASSERT_FALSE(error) << *error;
}

TEST_P(TwoReplicas, ConvergeWhateverTheExchangeOrder) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  Replica* replicas[] = {&a, &b};

  a.exec(insert_message("m1", "first from a"));
  a.exec(insert_message("m2", "second from a"));
  b.exec(insert_message("m3", "first from b"));
  pull(b, a, false);
  pull(a, b, false);

  // Concurrent work on both sides before the next exchange.
  a.exec("UPDATE messages SET body = 'edited by a', edited = 1, edited_at = 5 WHERE id = 'm3'");
  a.exec("UPDATE messages SET delivered = MAX(delivered, 2) WHERE id = 'm1'");
  a.exec(insert_message("m5", "short-lived"));
  a.exec("DELETE FROM messages WHERE id = 'm5'");
  b.exec("UPDATE messages SET delivered = MAX(delivered, 3) WHERE id = 'm1'");
  b.exec("DELETE FROM messages WHERE id = 'm2'");
  b.exec(insert_message("m4", "late from b"));

  for (auto [from, to] : GetParam().pulls) {
    pull(*replicas[to], *replicas[from], GetParam().reversed);
  }

  const auto rows = a.messages();
  EXPECT_EQ(rows, b.messages());
  EXPECT_EQ(a.rows("SELECT id FROM messages ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"'m1'"}, {"'m3'"}, {"'m4'"}}));
  EXPECT_EQ(a.value("SELECT body FROM messages WHERE id = 'm3'"), "'edited by a'");
  // Both sides raised delivered once (equal versions): the tie goes to the greater value.
  EXPECT_EQ(a.value("SELECT delivered FROM messages WHERE id = 'm1'"), "3");
  EXPECT_EQ(a.value("SELECT typeof(timestamp) FROM messages WHERE id = 'm4'"), "'integer'");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TwoReplicas,
    ::testing::Values(ExchangeOrder{"AtoBthenBtoA", {{0, 1}, {1, 0}}, false},
                      ExchangeOrder{"BtoAthenAtoB", {{1, 0}, {0, 1}}, false},
                      ExchangeOrder{"EachBatchReversed", {{0, 1}, {1, 0}}, true},
                      ExchangeOrder{"RepeatedTwice", {{1, 0}, {0, 1}, {1, 0}, {0, 1}}, false},
                      ExchangeOrder{
                          "BothWaysThenRepeatedReversed", {{0, 1}, {1, 0}, {0, 1}, {1, 0}}, true}),
    [](const ::testing::TestParamInfo<ExchangeOrder>& info) { return info.param.name; });

TEST(ChangeTrackingConvergence, ConcurrentEditsOfOneColumnResolveAlikeOnBothSides) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  a.exec(insert_message("m1", "original"));
  b.pull(a);

  // One edit each: equal column versions, the greater value wins on both sides.
  a.exec("UPDATE messages SET body = 'apple' WHERE id = 'm1'");
  b.exec("UPDATE messages SET body = 'zebra' WHERE id = 'm1'");
  a.pull(b);
  b.pull(a);
  EXPECT_EQ(a.value("SELECT body FROM messages"), "'zebra'");
  EXPECT_EQ(b.value("SELECT body FROM messages"), "'zebra'");

  // Two edits beat one, whatever the values.
  a.exec("UPDATE messages SET body = 'a1' WHERE id = 'm1'");
  a.exec("UPDATE messages SET body = 'a2' WHERE id = 'm1'");
  b.exec("UPDATE messages SET body = 'zz' WHERE id = 'm1'");
  b.pull(a);
  a.pull(b);
  EXPECT_EQ(a.value("SELECT body FROM messages"), "'a2'");
  EXPECT_EQ(a.messages(), b.messages());
}

TEST(ChangeTrackingConvergence, DeleteBeatsConcurrentEditAndReinsertBringsTheRowBack) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  a.exec(insert_message("m1", "original"));
  b.pull(a);

  a.exec("DELETE FROM messages WHERE id = 'm1'");
  b.exec("UPDATE messages SET body = 'edited', edited = 1 WHERE id = 'm1'");
  b.exec("UPDATE messages SET body = 'edited again' WHERE id = 'm1'");
  a.pull(b);
  b.pull(a);
  EXPECT_TRUE(a.messages().empty());
  EXPECT_TRUE(b.messages().empty());

  // A new life of the key starts over and wins over everything of the old one.
  b.exec(insert_message("m1", "second life"));
  a.pull(b);
  b.pull(a);
  EXPECT_EQ(a.value("SELECT body FROM messages WHERE id = 'm1'"), "'second life'");
  EXPECT_EQ(a.value("SELECT edited FROM messages WHERE id = 'm1'"), "0");
  EXPECT_EQ(a.messages(), b.messages());
}

TEST(ChangeTrackingConvergence, MergingTheSameChangesAgainChangesNothing) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  a.exec(insert_message("m1", "hello"));
  a.exec("UPDATE messages SET delivered = 2 WHERE id = 'm1'");
  a.exec(insert_message("m2", "bye"));
  a.exec("DELETE FROM messages WHERE id = 'm2'");
  const auto changes = a.changes_since(b.site(), 0);

  ASSERT_FALSE(b.apply(changes));
  const auto rows = b.messages();
  const auto version = b.max_version();
  const auto feed = b.changes_since("00", 0).size();
  ASSERT_FALSE(b.apply(changes));
  ASSERT_FALSE(b.apply(changes));
  EXPECT_EQ(b.messages(), rows);
  EXPECT_EQ(b.max_version(), version);
  EXPECT_EQ(b.changes_since("00", 0).size(), feed);
}

TEST(ChangeTrackingConvergence, MergedChangesKeepTheirOriginAndAreNotSentBack) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  a.exec(insert_message("m1", "from a"));
  b.exec(insert_message("m2", "from b"));
  b.pull(a);

  const auto for_a = b.changes_since(a.site(), 0);
  ASSERT_FALSE(for_a.empty());
  for (const auto& c : for_a) {
    EXPECT_EQ(c.site_id, b.site());
    EXPECT_EQ(c.pk, "'m2'");
  }
  // Asked by someone else, b passes a's changes on with a as their origin.
  const auto for_other = b.changes_since("00000000000000000000000000000000", 0);
  EXPECT_TRUE(std::any_of(for_other.begin(), for_other.end(), [&](const Change& c) {
    return c.pk == "'m1'" && c.site_id == a.site();
  }));
  // An invalid hex site id matches nothing, so nothing is returned.
  EXPECT_TRUE(b.changes_since("not hex", 0).empty());
  EXPECT_TRUE(b.changes_since("ABC", 0).empty());
}

TEST(ChangeTrackingConvergence, ThreeReplicasConvergeThroughAnIntermediary) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  Replica c(dir / "c.db");
  a.exec(insert_message("m1", "from a"));
  b.exec(insert_message("m2", "from b"));
  c.exec(insert_message("m3", "from c"));

  // a and c never talk directly at first: b carries everything.
  b.pull(a);
  c.pull(b);
  b.pull(c);
  a.pull(b);
  EXPECT_EQ(a.messages(), c.messages());
  EXPECT_EQ(a.messages().size(), 3u);

  // Concurrent edits on all three, exchanged in a ring, then directly.
  a.exec("UPDATE messages SET body = 'a says' WHERE id = 'm2'");
  b.exec("UPDATE messages SET body = 'b says' WHERE id = 'm2'");
  c.exec("DELETE FROM messages WHERE id = 'm1'");
  c.exec("UPDATE messages SET delivered = 3 WHERE id = 'm3'");
  b.pull(a);
  c.pull(b);
  a.pull(c);
  b.pull(c);
  a.pull(b);
  c.pull(a);
  EXPECT_EQ(a.messages(), b.messages());
  EXPECT_EQ(b.messages(), c.messages());
  EXPECT_EQ(a.value("SELECT body FROM messages WHERE id = 'm2'"), "'b says'");
  EXPECT_EQ(a.value("SELECT count(*) FROM messages WHERE id = 'm1'"), "0");

  // c's changes reached a through b; a never receives its own changes back from c.
  for (const auto& change : c.changes_since(a.site(), 0)) {
    EXPECT_NE(change.site_id, a.site());
  }
}

TEST(ChangeTrackingConvergence, WatermarkAsksOnlyForWhatIsNew) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  a.exec(insert_message("m1", "one"));
  auto first = a.changes_since(b.site(), 0);
  ASSERT_FALSE(b.apply(first));
  const std::int64_t watermark = first.back().db_version;

  a.exec(insert_message("m2", "two"));
  a.exec("UPDATE messages SET body = 'one, edited' WHERE id = 'm1'");
  auto next = a.changes_since(b.site(), watermark);
  ASSERT_FALSE(next.empty());
  for (const auto& c : next) {
    EXPECT_GT(c.db_version, watermark);
  }
  EXPECT_TRUE(std::none_of(next.begin(), next.end(),
                           [](const Change& c) { return c.pk == "'m1'" && c.cid == "timestamp"; }));
  ASSERT_FALSE(b.apply(next));
  EXPECT_EQ(a.messages(), b.messages());
}

}  // namespace
}  // namespace hushlane::testing
