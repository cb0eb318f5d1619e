// The change-tracking extension on its own: versions, site id, value forms, what happens
// to writes made without it, the ALTER bracket, and the errors of a bad merge.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "change_tracking_replica.h"
#include "test_support.h"

namespace hushlane::testing {
namespace {

// Builds an INSERT for the messages table by pasting id and body between single quotes, so neither
// may contain a quote; every message gets the same timestamp and the other columns take their
// defaults.
std::string insert_message(const std::string& id, const std::string& body) {
  return "INSERT INTO messages (id, body, timestamp) VALUES ('" + id + "', '" + body +
         "', 1700000000000)";
}

// With since = 0 the whole feed comes back, because changes_since keeps only rows whose db_version
// is above since.
std::vector<Change> changes_of(Replica& r, std::int64_t since = 0) {
  return r.changes_since("00", since);  // "00" is nobody's site: every change
}

TEST(ChangeTrackingExtension, DbVersionRisesOncePerTransactionAndSeqOrdersWithinIt) {
  TempDir dir;
  Replica r(dir / "a.db");
  // A fresh replica has no changes, and max_version's COALESCE turns the empty MAX into 0.
  EXPECT_EQ(r.max_version(), 0);

  // The three writes share one transaction, so all of their changes must carry db_version 1 and
  // differ only by seq.
  r.exec("BEGIN");
  r.exec(insert_message("m1", "one"));
  r.exec(insert_message("m2", "two"));
  r.exec("UPDATE messages SET delivered = 1 WHERE id = 'm1'");
  r.exec("COMMIT");
  auto changes = changes_of(r);
  ASSERT_FALSE(changes.empty());
  std::set<std::int64_t> seqs;
  for (const auto& c : changes) {
    EXPECT_EQ(c.db_version, 1);
    seqs.insert(c.seq);
  }
  EXPECT_EQ(seqs.size(), changes.size()) << "seq must be unique within a transaction";
  // changes_since orders by db_version and then seq; since every version here is 1, this checks
  // that the rows came out in seq order.
  EXPECT_TRUE(std::is_sorted(changes.begin(), changes.end(),
                             [](const Change& x, const Change& y) { return x.seq < y.seq; }));

  // Outside BEGIN this statement commits on its own and opens version 2; m2's body got col_version
  // 1 from the insert, and this edit raises it to 2.
  r.exec("UPDATE messages SET body = 'two, edited' WHERE id = 'm2'");
  EXPECT_EQ(r.max_version(), 2);
  const auto latest = changes_of(r, 1);
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0].cid, "body");
  EXPECT_EQ(latest[0].col_version, 2);

  // A write that changes no value records nothing; a rolled-back one leaves no trace.
  r.exec("UPDATE messages SET delivered = MAX(delivered, 1) WHERE id = 'm1'");
  r.exec("BEGIN");
  r.exec(insert_message("m3", "never"));
  r.exec("ROLLBACK");
  // m1's delivered is already 1, so MAX(1, 1) writes the same value and records nothing; the
  // rollback drops m3, so the version stays at 2.
  EXPECT_EQ(r.max_version(), 2);
  r.exec(insert_message("m4", "four"));
  // The next committed write takes version 3, so the rolled-back transaction used up no version.
  EXPECT_EQ(r.max_version(), 3);
}

TEST(ChangeTrackingExtension, SiteIdIsRandomPerDatabaseAndKeptInIt) {
  TempDir dir;
  std::string first;
  {
    Replica a(dir / "a.db");
    first = a.site();
    Replica b(dir / "b.db");
    // Two files in the same directory still get different site ids.
    EXPECT_NE(first, b.site());
    // crsql_site_id() is a 16-byte blob, and its length() renders as the integer 16.
    EXPECT_EQ(a.value("SELECT length(crsql_site_id())"), "16");
  }
  // Reopened with the extension but with replicate = false, so the site id read back is the one
  // stored in the file.
  Replica again(dir / "a.db", true, false);
  EXPECT_EQ(again.site(), first);
  // hex() writes each of the 16 bytes as two characters: 16 × 2 = 32.
  EXPECT_EQ(first.size(), 32u);
}

TEST(ChangeTrackingExtension, ValuesTravelAsTextAndTakeTheColumnAffinityBack) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  const char* table =
      "CREATE TABLE samples (id INTEGER PRIMARY KEY, r REAL NOT NULL DEFAULT 0, t TEXT, n REAL)";
  for (Replica* r : {&a, &b}) {
    r->exec(table);
    r->exec("SELECT crsql_as_crr('samples')");
  }
  a.exec(insert_message("m1", "hello"));
  a.exec("UPDATE messages SET encrypted = 1, expires_at = -5 WHERE id = 'm1'");
  // 0.1 + 0.2 is a real that is not exactly 0.3, '0042' would lose its leading zeros if it were
  // read as a number, and 1e300 * 10 overflows to infinity.
  a.exec("INSERT INTO samples (id, r, t, n) VALUES (7, 0.1 + 0.2, '0042', 1e300 * 10)");

  for (const auto& c : changes_of(a)) {
    // cid "-1" marks a change to the row as a whole, which comes through as an empty optional.
    if (c.cid == "-1") {
      EXPECT_FALSE(c.val) << "a row change carries no value";
    } else if (c.cid != "t" && c.cid != "n") {
      EXPECT_TRUE(c.val) << c.cid;
    }
    // quote() renders the integer key 7 with no quote marks, unlike a text key such as 'm1'.
    if (c.table == "samples") {
      EXPECT_EQ(c.pk, "7");
    }
  }
  b.pull(a);
  EXPECT_EQ(a.messages(), b.messages());
  // render() wraps the whole concatenated text in single quotes; the two typeof names show that
  // the text values went back into the INTEGER columns as integers.
  EXPECT_EQ(b.value("SELECT typeof(timestamp) || typeof(encrypted) || expires_at FROM messages"),
            "'integerinteger-5'");
  // The real comes back bit for bit, text stays text, infinity stays infinity.
  EXPECT_EQ(b.value("SELECT r = 0.1 + 0.2 AND typeof(r) = 'real' FROM samples WHERE id = 7"), "1");
  EXPECT_EQ(b.value("SELECT t FROM samples WHERE id = 7"), "'0042'");
  // The comparison is made in SQL because render() goes through std::to_string, which would not
  // show the value exactly.
  EXPECT_EQ(b.value("SELECT n = 1e300 * 10 FROM samples WHERE id = 7"), "1");
}

TEST(ChangeTrackingExtension, WritesMadeWithoutTheExtensionAreRecordedWhenItIsLoadedAgain) {
  TempDir dir;
  std::int64_t version = 0;
  {
    Replica a(dir / "a.db");
    a.exec(insert_message("m1", "one"));
    a.exec(insert_message("m2", "two"));
    a.exec(insert_message("m3", "three"));
    version = a.max_version();
  }
  {
    // The database stays writable without the extension; nothing records these writes.
    Replica plain(dir / "a.db", false, false);
    plain.exec(insert_message("m4", "added while away"));
    plain.exec("UPDATE messages SET body = 'edited while away' WHERE id = 'm1'");
    plain.exec("DELETE FROM messages WHERE id = 'm2'");
  }
  // Reopening with the extension loaded makes the writes done without it appear after the version
  // saved before.
  Replica a(dir / "a.db", true, false);
  const auto recorded = changes_of(a, version);
  auto has = [&](const std::string& pk, const std::string& cid) {
    return std::any_of(recorded.begin(), recorded.end(),
                       [&](const Change& c) { return c.pk == pk && c.cid == cid; });
  };
  // The row added while away shows as both a row change and a body change, and the deleted m2
  // shows as a row change.
  EXPECT_TRUE(has("'m4'", "-1") && has("'m4'", "body"));
  EXPECT_TRUE(has("'m1'", "body"));
  EXPECT_TRUE(has("'m2'", "-1"));
  // m3 was not touched while away, so its body is not recorded a second time.
  EXPECT_FALSE(has("'m3'", "body"));

  Replica b(dir / "b.db");
  b.pull(a);
  EXPECT_EQ(a.messages(), b.messages());
  EXPECT_EQ(b.value("SELECT body FROM messages WHERE id = 'm1'"), "'edited while away'");

  // Loading again with nothing new writes nothing.
  const std::int64_t settled = a.max_version();
  // A third open with nothing written in between leaves the version where the second open settled
  // it.
  Replica again(dir / "a.db", true, false);
  EXPECT_EQ(again.max_version(), settled);
}

TEST(ChangeTrackingExtension, AlterBracketTracksTheAddedColumn) {
  TempDir dir;
  // With replicate = false the test builds its own messages table without delivered and makes it
  // replicated itself.
  Replica a(dir / "a.db", true, false);
  a.exec(
      "CREATE TABLE messages (id TEXT NOT NULL PRIMARY KEY, body TEXT NOT NULL DEFAULT '',"
      " timestamp INTEGER NOT NULL DEFAULT 0)");
  a.exec("SELECT crsql_as_crr('messages')");
  a.exec(insert_message("m1", "one"));
  a.exec(insert_message("m2", "two"));
  const std::int64_t before = a.max_version();

  // The bracket runs inside one transaction: begin_alter before ALTER TABLE, commit_alter after
  // the updates, then COMMIT.
  a.exec("BEGIN");
  a.exec("SELECT crsql_begin_alter('messages')");
  a.exec("ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0");
  // This sets delivered on both rows inside the bracket, so there must be one delivered change per
  // row, hence the count of 2 below.
  a.exec("UPDATE messages SET delivered = 1");
  a.exec("UPDATE messages SET body = 'fixed during the alter' WHERE id = 'm2'");
  a.exec("SELECT crsql_commit_alter('messages')");
  a.exec("COMMIT");

  const auto altered = changes_of(a, before);
  int delivered = 0;
  for (const auto& c : altered) {
    if (c.cid == "delivered") {
      ++delivered;
      EXPECT_EQ(c.val, "1");
    }
  }
  EXPECT_EQ(delivered, 2);
  EXPECT_TRUE(std::any_of(altered.begin(), altered.end(), [](const Change& c) {
    return c.pk == "'m2'" && c.cid == "body" && c.val == "fixed during the alter";
  }));

  // From now on the new column is recorded like any other.
  const std::int64_t after = a.max_version();
  a.exec("UPDATE messages SET delivered = 3 WHERE id = 'm1'");
  const auto raised = changes_of(a, after);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].cid, "delivered");
  EXPECT_EQ(raised[0].val, "3");
  // The write made in the bracket gave m1's delivered col_version 1, and this update raises it to
  // 2.
  EXPECT_EQ(raised[0].col_version, 2);

  // b is created with delivered already in its schema, so the pulled delivered values have a
  // column to land in.
  Replica b(dir / "b.db", true, false);
  b.exec(
      "CREATE TABLE messages (id TEXT NOT NULL PRIMARY KEY, body TEXT NOT NULL DEFAULT '',"
      " timestamp INTEGER NOT NULL DEFAULT 0, delivered INTEGER NOT NULL DEFAULT 0)");
  b.exec("SELECT crsql_as_crr('messages')");
  b.pull(a);
  EXPECT_EQ(a.messages(), b.messages());
}

TEST(ChangeTrackingExtension, ChangingTheKeyDeletesTheOldRowEverywhere) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  a.exec(insert_message("m1", "one"));
  b.pull(a);
  // This rewrites the primary key; after the pull b must hold only m9 with the old body, and no m1
  // beside it.
  a.exec("UPDATE messages SET id = 'm9' WHERE id = 'm1'");
  b.pull(a);
  EXPECT_EQ(b.rows("SELECT id, body FROM messages"),
            (std::vector<std::vector<std::string>>{{"'m9'", "'one'"}}));
}

// One refused-merge case: name labels the test, spoil breaks a valid change in place, and error is
// text that the merge error must contain.
struct BadChange {
  const char* name;
  void (*spoil)(Change&);
  const char* error;
};

// gtest prints a parameter through this overload, so a failure shows the case name instead of the
// raw struct.
void PrintTo(const BadChange& c, std::ostream* os) { *os << c.name; }

class ChangeTrackingMergeErrors : public ::testing::TestWithParam<BadChange> {};

TEST_P(ChangeTrackingMergeErrors, RefusesTheChangeAndWritesNothing) {
  TempDir dir;
  Replica a(dir / "a.db");
  Replica b(dir / "b.db");
  a.exec(insert_message("m1", "one"));
  // Asking with b's site id still returns all of a's changes, because each one carries a's site.
  auto changes = a.changes_since(b.site(), 0);
  auto body =
      std::find_if(changes.begin(), changes.end(), [](const Change& c) { return c.cid == "body"; });
  ASSERT_NE(body, changes.end());
  // A copy of the body change is spoiled and applied alone, so a's feed stays untouched.
  Change bad = *body;
  GetParam().spoil(bad);
  auto error = b.apply({bad});
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(GetParam().error), std::string::npos) << *error;
  // A refused change must leave b with no message and no recorded version.
  EXPECT_TRUE(b.messages().empty());
  EXPECT_EQ(b.max_version(), 0);
}

// The final lambda turns each case's name into the test name; NullIntoNotNull sends NULL for body,
// which is NOT NULL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeTrackingMergeErrors,
    ::testing::Values(
        BadChange{"UnknownTable", [](Change& c) { c.table = "contacts"; }, "is not replicated"},
        BadChange{"UnquotedKey", [](Change& c) { c.pk = "m1"; }, "pk is not a quoted key literal"},
        BadChange{"HalfQuotedKey", [](Change& c) { c.pk = "'m1'x'"; },
                  "pk is not a quoted key literal"},
        BadChange{"InvalidHexSite", [](Change& c) { c.site_id = "zz"; },
                  "site_id must be a 16-byte blob"},
        BadChange{"ShortSite", [](Change& c) { c.site_id = "ABCD"; },
                  "site_id must be a 16-byte blob"},
        BadChange{"ZeroCausalLength", [](Change& c) { c.cl = 0; }, "cl must be at least 1"},
        BadChange{"ZeroColumnVersion", [](Change& c) { c.col_version = 0; },
                  "col_version must be at least 1"},
        BadChange{"NullIntoNotNull", [](Change& c) { c.val.reset(); },
                  "NOT NULL constraint failed"}),
    [](const ::testing::TestParamInfo<BadChange>& info) { return info.param.name; });

TEST(ChangeTrackingExtension, ChangesTableAcceptsOnlyInsertsAndIgnoresUnknownColumns) {
  TempDir dir;
  Replica a(dir / "a.db");
  a.exec(insert_message("m1", "one"));
  // value_or("") turns a statement that succeeds into empty text, so find returns npos and the
  // check fails.
  EXPECT_NE(a.try_exec("UPDATE crsql_changes SET cl = 3")
                .value_or("")
                .find("crsql_changes accepts only inserts"),
            std::string::npos);
  EXPECT_NE(a.try_exec("DELETE FROM crsql_changes")
                .value_or("")
                .find("crsql_changes accepts only inserts"),
            std::string::npos);

  // A column this schema does not have (a newer peer's) is skipped, not an error.
  Replica b(dir / "b.db");
  Change future{"messages", "'m7'", "colour", "blue", 1, 1, a.site(), 1, 0};
  EXPECT_FALSE(b.apply({future}));
  // The unknown colour column is skipped, but the row for m7 is still created.
  EXPECT_EQ(b.value("SELECT count(*) FROM messages WHERE id = 'm7'"), "1");
}

struct Refusal {
  const char* name;
  const char* schema;
  const char* table;
  const char* error;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ChangeTrackingAsCrr : public ::testing::TestWithParam<Refusal> {};

TEST_P(ChangeTrackingAsCrr, RefusesTablesItCannotReplicate) {
  TempDir dir;
  Replica r(dir / "a.db", true, false);
  // An empty schema means no table is created before crsql_as_crr is called.
  if (*GetParam().schema != '\0') r.exec(GetParam().schema);
  auto error = r.try_exec(std::string("SELECT crsql_as_crr('") + GetParam().table + "')");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(GetParam().error), std::string::npos) << *error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeTrackingAsCrr,
    ::testing::Values(
        Refusal{"Missing", "", "nothing", "no such table"},
        Refusal{"TwoKeyColumns", "CREATE TABLE r (a TEXT, b TEXT, PRIMARY KEY (a, b))", "r",
                "exactly one primary-key column"},
        Refusal{"NoKey", "CREATE TABLE r (a TEXT)", "r", "exactly one primary-key column"},
        Refusal{"NotNullWithoutDefault", "CREATE TABLE r (id TEXT PRIMARY KEY, v TEXT NOT NULL)",
                "r", "NOT NULL without a default"},
        Refusal{"OwnTable", "", "crsql_sites", "belongs to the change tracking"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(ChangeTrackingExtension, ConnectionClosesCleanlyWithAndWithoutFinalize) {
  TempDir dir;
  Replica a(dir / "a.db");
  a.exec(insert_message("m1", "one"));
  {
    Replica b(dir / "b.db");
    b.pull(a);
    // close() uses sqlite3_close, which answers SQLITE_BUSY while a statement is open, so
    // SQLITE_OK shows that pull finalized its statements; db_ becomes null, and the destructor
    // then does nothing.
    EXPECT_EQ(b.close(), SQLITE_OK);
  }
  {
    Replica writer(dir / "w.db");
    writer.exec(insert_message("m1", "one"));
    EXPECT_EQ(writer.close(), SQLITE_OK);
  }
  Replica c(dir / "c.db");
  c.pull(a);
  // crsql_finalize is called while the replica is still in use, and the next pull must still merge
  // m2; it is called again before close.
  c.exec("SELECT crsql_finalize()");
  a.exec(insert_message("m2", "two"));
  c.pull(a);  // still works after finalize
  EXPECT_EQ(a.messages(), c.messages());
  c.exec("SELECT crsql_finalize()");
  EXPECT_EQ(c.close(), SQLITE_OK);
}

}  // namespace
}  // namespace hushlane::testing
