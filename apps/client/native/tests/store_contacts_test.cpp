// Sealed contacts and pinned keys.

#include <array>

#include "crypto/contact_data.h"
#include "db/contact_commands.h"
#include "identity/identity.h"
#include "identity/identity_state.h"
#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

// Registers the contact commands against the same database and the fixture's IdentityState, so the
// helpers below control whether those commands see an unlocked identity.
class Contacts : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    register_contact_commands(registry_, *db_, identity_);
  }

  // Builds an identity from a 32-byte seed with every byte set to seed_byte, replacing whatever
  // the slot held. A different byte gives a different identity, which cannot open rows sealed
  // under the first one.
  void unlock(std::uint8_t seed_byte) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    auto slot = identity_.lock();
    ASSERT_TRUE(slot.ok());
    *slot.value() = identity::Identity::from_secret_bytes(seed);
  }

  void lock_identity() {
    auto slot = identity_.lock();
    ASSERT_TRUE(slot.ok());
    // Empties the slot, so commands that need the identity answer "Identity not unlocked".
    slot.value()->reset();
  }

  // The sealed record of a row, opened with the identity's seed.
  std::string stored_record(const std::string& peer_id) {
    std::string blob;
    {
      auto lock = db_->lock();
      auto stmt = (*lock.value()).prepare("SELECT encrypted_data FROM contacts WHERE peer_id = ?1");
      stmt->bind(1, peer_id);
      EXPECT_TRUE(*stmt->step());
      blob = stmt->column_blob(0);
    }
    auto slot = identity_.lock();
    auto opened = crypto::decrypt_contact_data(
        (*slot.value())->seed(), {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()});
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened.ok() ? *opened : "";
  }

  identity::IdentityState identity_;
};

TEST_F(Contacts, AddSealsTheRecordWithDefaultsAndEmptyPlainColumns) {
  unlock(7);
  ok("db_add_contact", {{"peerId", "p1"}, {"displayName", "Alice \"A\""}});
  // The sealed record holds its keys in sorted order, and a missing status and direction default
  // to accepted and outgoing.
  EXPECT_EQ(stored_record("p1"),
            R"({"direction":"outgoing","display_name":"Alice \"A\"","peer_id":"p1",)"
            R"("status":"accepted"})");
  // The plain columns are emptied and is_encrypted is set to 1, so the names only exist inside the
  // sealed record.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE peer_id = 'p1' AND display_name = '' AND "
                   "status = '' AND direction = '' AND is_encrypted = 1"),
            1);
  const Json rows = ok("db_get_contacts");
  ASSERT_EQ(rows.size(), 1u);
  const std::int64_t added_at = rows[0]["addedAt"];
  // addedAt is set when the row is added and counted in seconds, so it is expected to be greater
  // than 1600000000.
  EXPECT_GT(added_at, 1600000000);
  // The listing emits its keys in a fixed order: peerId, displayName, addedAt, status, direction.
  EXPECT_EQ(rows[0].dump(), R"({"peerId":"p1","displayName":"Alice \"A\"","addedAt":)" +
                                std::to_string(added_at) +
                                R"(,"status":"accepted","direction":"outgoing"})");
}

TEST_F(Contacts, AddingAgainReplacesTheRowAndTime) {
  unlock(7);
  ok("db_add_contact", {{"peerId", "p1"}, {"displayName", "Old"}, {"status", "pending"}});
  // Setting added_at to 5 by hand shows that the second add writes a new time instead of keeping
  // the old one.
  sql("UPDATE contacts SET added_at = 5");
  ok("db_add_contact",
     {{"peerId", "p1"}, {"displayName", "New"}, {"status", "accepted"}, {"direction", "incoming"}});
  const Json rows = ok("db_get_contacts");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["displayName"], "New");
  EXPECT_EQ(rows[0]["status"], "accepted");
  EXPECT_EQ(rows[0]["direction"], "incoming");
  EXPECT_NE(rows[0]["addedAt"], 5);
}

TEST_F(Contacts, WithoutAnUnlockedIdentityOnlyRemovalWorks) {
  unlock(7);
  ok("db_add_contact", {{"peerId", "p1"}, {"displayName", "A"}});
  lock_identity();
  EXPECT_EQ(error("db_get_contacts"), "Identity not unlocked");
  EXPECT_EQ(error("db_add_contact", {{"peerId", "p2"}, {"displayName", "B"}}),
            "Identity not unlocked");
  EXPECT_EQ(error("db_update_contact_status", {{"peerId", "p1"}, {"status", "pending"}}),
            "Identity not unlocked");
  // Removal is the only one of these commands that works while the identity is locked.
  EXPECT_EQ(ok("db_remove_contact", {{"peerId", "p1"}}), Json(nullptr));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts"), 0);
}

TEST_F(Contacts, APlainRowIsReadAsItIsAndSealedOnItsFirstStatusChange) {
  unlock(7);
  // A row inserted with plain columns only is returned as it stands by the listing.
  sql("INSERT INTO contacts (peer_id, display_name, added_at, status, direction) "
      "VALUES ('old-peer', 'Legacy Name', 42, 'pending', 'incoming')");
  EXPECT_EQ(ok("db_get_contacts").dump(),
            R"([{"peerId":"old-peer","displayName":"Legacy Name","addedAt":42,)"
            R"("status":"pending","direction":"incoming"}])");

  ok("db_update_contact_status", {{"peerId", "old-peer"}, {"status", "accepted"}});
  // After the status change the row is sealed: display_name and status are emptied, while
  // direction and added_at stay in their plain columns.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE is_encrypted = 1 AND display_name = '' "
                   "AND status = '' AND direction = 'incoming' AND added_at = 42"),
            1);
  EXPECT_EQ(stored_record("old-peer"),
            R"({"direction":"incoming","display_name":"Legacy Name","peer_id":"old-peer",)"
            R"("status":"accepted"})");
  EXPECT_EQ(ok("db_get_contacts").dump(),
            R"([{"peerId":"old-peer","displayName":"Legacy Name","addedAt":42,)"
            R"("status":"accepted","direction":"incoming"}])");
}

TEST_F(Contacts, ListedByTimeOfAdding) {
  unlock(7);
  for (const char* peer : {"late", "early", "middle"}) {
    ok("db_add_contact", {{"peerId", peer}, {"displayName", peer}});
  }
  // The times are set by hand so that the listing order (early, middle, late) differs from the
  // order in which the contacts were added.
  sql("UPDATE contacts SET added_at = CASE peer_id WHEN 'early' THEN 1 WHEN 'middle' THEN 2 "
      "ELSE 3 END");
  std::vector<std::string> order;
  for (const auto& c : ok("db_get_contacts")) order.push_back(c["peerId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"early", "middle", "late"}));
}

TEST_F(Contacts, FailuresOfStatusChangeAndOfOpening) {
  unlock(7);
  // A status change for an unknown peer fails while fetching the row, with the prefix "get contact
  // failed: ".
  EXPECT_EQ(error("db_update_contact_status", {{"peerId", "ghost"}, {"status", "accepted"}})
                .rfind("get contact failed: ", 0),
            0u);

  ok("db_add_contact", {{"peerId", "p1"}, {"displayName", "A"}});
  unlock(8);  // another identity cannot open the row
  const std::string text = error("db_get_contacts");
  // Each layer adds its own prefix to the decryption error, so the listing and the status change
  // report the same failure under different leading text.
  EXPECT_EQ(text.rfind("row read failed: Failed to decrypt contact: ", 0), 0u) << text;
  const std::string update = error("db_update_contact_status", {{"peerId", "p1"}, {"status", "x"}});
  EXPECT_EQ(update.rfind("get contact failed: Failed to decrypt contact: ", 0), 0u) << update;

  // A sealed record that is not JSON.
  unlock(7);
  // "not json" is sealed with the right seed, so decryption succeeds and only JSON parsing fails.
  auto sealed = [&] {
    auto slot = identity_.lock();
    return crypto::encrypt_contact_data((*slot.value())->seed(), "not json");
  }();
  ASSERT_TRUE(sealed.ok());
  {
    auto lock = db_->lock();
    // The UPDATE has no WHERE clause, so it rewrites every row; only p1 exists here.
    auto stmt = (*lock.value()).prepare("UPDATE contacts SET encrypted_data = ?1");
    stmt->bind_blob(1, sealed->data(), sealed->size());
    ASSERT_TRUE(stmt->run().ok());
  }
  EXPECT_EQ(error("db_get_contacts").rfind("row read failed: Invalid contact JSON: ", 0), 0u);
}

TEST_F(Contacts, APoisonedIdentityLockIsReportedAfterTheDatabaseLock) {
  // Throwing while the identity lock is held leaves it poisoned, and every later attempt to take
  // that lock reports the failure.
  try {
    auto slot = identity_.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error("db_get_contacts"),
            "identity lock failed: poisoned lock: another task failed inside");
  // With both locks poisoned, the database-lock error is the one reported, so the database lock is
  // taken before the identity lock.
  poison_database_lock();
  EXPECT_EQ(error("db_get_contacts"),
            "database lock failed: poisoned lock: another task failed inside");
}

using KnownKeys = StoreTest;

TEST_F(KnownKeys, SavingAgainKeepsFirstSeenAndTheStoredName) {
  // An unknown peer yields null rather than an error.
  EXPECT_EQ(ok("db_get_known_key", {{"peerId", "p1"}}), Json(nullptr));
  ok("db_save_known_key", {{"peerId", "p1"}, {"x25519Public", "aa"}});
  ok("db_update_known_key_display_name", {{"peerId", "p1"}, {"displayName", "Alice"}});
  sql("UPDATE known_keys SET first_seen = 10, last_seen = 20");
  // The second save replaces the key and refreshes lastSeen, but keeps first_seen (10) and the
  // display name stored earlier.
  ok("db_save_known_key", {{"peerId", "p1"}, {"x25519Public", "pending-key-exchange"}});

  const Json row = ok("db_get_known_key", {{"peerId", "p1"}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  // The row is expected to list its keys in this fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"peerId", "x25519Public", "firstSeen", "lastSeen",
                                            "displayName"}));
  EXPECT_EQ(row["x25519Public"], "pending-key-exchange");
  EXPECT_EQ(row["firstSeen"], 10);
  EXPECT_GT(row["lastSeen"].get<std::int64_t>(), 20);
  EXPECT_EQ(row["displayName"], "Alice");
}

TEST_F(KnownKeys, ListingRenamingAndClearing) {
  ok("db_save_known_key", {{"peerId", "p1"}, {"x25519Public", "aa"}});
  ok("db_save_known_key", {{"peerId", "p2"}, {"x25519Public", "bb"}});
  // Renaming a peer with no pinned key succeeds but creates no row.
  ok("db_update_known_key_display_name", {{"peerId", "unpinned"}, {"displayName", "Nobody"}});
  EXPECT_EQ(ok("db_get_known_key", {{"peerId", "unpinned"}}), Json(nullptr));
  std::vector<std::string> peers;
  for (const auto& row : ok("db_get_all_known_keys")) peers.push_back(row["peerId"]);
  // The peers are sorted before comparing, because this test does not fix the listing order.
  EXPECT_EQ(sorted(peers), (std::vector<std::string>{"p1", "p2"}));
  ok("db_clear_known_keys");
  EXPECT_EQ(ok("db_get_all_known_keys"), Json::array());
}

}  // namespace
}  // namespace hushlane::db::testing
