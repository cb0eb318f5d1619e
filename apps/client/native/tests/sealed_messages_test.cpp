// db_add_sealed_messages: a round of sends sealed and stored in one call, all or nothing.

#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "app/sealed_message_commands.h"
#include "identity/crypto_commands.h"
#include "store_fixture.h"

namespace hushlane::app {
namespace {

using db::testing::StoreTest;

// Alice's store with the crypto and sealed-message commands, and Bob's key to seal for.
class SealedMessages : public StoreTest {
 protected:
  // The base setup runs first because the sealed-message commands need the store's `db_`. Bob's
  // registry gets only the crypto commands, which is all he needs to open what Alice sealed.
  void SetUp() override {
    StoreTest::SetUp();
    crypto::register_crypto_commands(registry_, alice_);
    register_sealed_message_commands(registry_, alice_, *db_);
    crypto::register_crypto_commands(bob_registry_, bob_);
  }
  void load(identity::IdentityState& state, std::uint8_t first_seed_byte) {
    // The seed bytes count up from `first_seed_byte`: 1..32 for Alice, 101..132 for Bob, so the
    // two identities differ.
    std::array<std::uint8_t, 32> seed{};
    std::iota(seed.begin(), seed.end(), first_seed_byte);
    auto lock = state.lock();
    (**lock).emplace(identity::Identity::from_secret_bytes(seed));
  }
  static std::string peer_id_of(identity::IdentityState& state) {
    auto lock = state.lock();
    // Dereferences the loaded identity, so it must only be called after `load`.
    return (**lock)->peer_id();
  }
  Json to_bob(const std::vector<std::string>& ids) {
    Json messages = Json::array();
    for (const auto& id : ids) messages.push_back(message(id, "alice", "bob", "text " + id));
    return {
        {"remoteX25519PublicHex", bob_key_}, {"remotePeerId", bob_peer_}, {"messages", messages}};
  }
  // What Bob reads from a body Alice sealed for him.
  std::string opened_by_bob(const std::string& ciphertext_hex) {
    // Bob opens the body with Alice's public key and peer id, just as a real recipient would.
    auto key = registry_.call("get_x25519_public_key", Json::object());
    auto opened =
        bob_registry_.call("decrypt_from_peer", {{"remoteX25519PublicHex", key->get<std::string>()},
                                                 {"remotePeerId", peer_id_of(alice_)},
                                                 {"ciphertextHex", ciphertext_hex}});
    // A failure comes back as text, so the assertion shows why opening failed.
    return opened.ok() ? opened->get<std::string>() : "(failed: " + opened.error() + ")";
  }
  void load_both() {
    load(alice_, 1);
    load(bob_, 101);
    // Bob's key is only available once his identity is loaded, hence this order.
    bob_key_ = bob_registry_.call("get_x25519_public_key", Json::object())->get<std::string>();
    bob_peer_ = peer_id_of(bob_);
  }

  identity::IdentityState alice_;
  identity::IdentityState bob_;
  bridge::CommandRegistry bob_registry_;
  std::string bob_key_;
  std::string bob_peer_;
};

TEST_F(SealedMessages, StoresEachRowSealedWithItsSearchEntryAndAnswersTheBodies) {
  load_both();
  // The reply holds one ciphertext hex per message, in the order given.
  const Json sealed = ok("db_add_sealed_messages", to_bob({"01", "02"}));
  ASSERT_EQ(sealed.size(), 2u);
  const Json rows = ok("db_get_all_messages");
  ASSERT_EQ(ids_of(rows), (std::vector<std::string>{"01", "02"}));
  for (std::size_t i = 0; i < 2; ++i) {
    // Each stored body is exactly the ciphertext returned, and the row is marked encrypted.
    EXPECT_EQ(rows[i].at("body"), sealed[i]);
    EXPECT_EQ(rows[i].at("encrypted"), true);
    EXPECT_EQ(opened_by_bob(sealed[i].get<std::string>()), "text " + ids_of(rows)[i]);
  }
  // The search finds the plain text in both rows, so the index holds the words, not the
  // ciphertext. An empty list gives an empty reply.
  EXPECT_EQ(ok("db_search_messages", {{"query", "text"}}).size(), 2u);
  EXPECT_EQ(ok("db_add_sealed_messages", to_bob({})), Json::array());
}

TEST_F(SealedMessages, AFailureLeavesNoRowNorSearchEntryOfTheCall) {
  // No identity: nothing is sealed, nothing written.
  EXPECT_EQ(error("db_add_sealed_messages", to_bob({"01"})), "No identity loaded");
  load_both();
  Json bad_key = to_bob({"01"});
  // Two bytes instead of 32, refused before anything is stored.
  bad_key["remoteX25519PublicHex"] = "abcd";
  EXPECT_EQ(error("db_add_sealed_messages", bad_key), "remote public key must be 32 bytes");

  // A row refused half-way: the rows before it and every search entry go with it.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = '03' "
      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  // Rows 01 and 02 are inserted before 03 is refused. The check at the end shows they were rolled
  // back.
  EXPECT_EQ(error("db_add_sealed_messages", to_bob({"01", "02", "03", "04"})),
            "insert failed: refused for the test");
  // A search entry refused after every row went in: the rows go too.
  sql("DROP TRIGGER refuse");
  // This one refuses the search entry whose first content column is '02', after every row went in.
  sql("CREATE TRIGGER refuse_entry BEFORE INSERT ON message_fts_content WHEN NEW.c0 = '02' "
      "BEGIN SELECT RAISE(ABORT, 'entry refused for the test'); END;");
  EXPECT_EQ(error("db_add_sealed_messages", to_bob({"01", "02"})),
            "fts index failed: constraint failed");
  // Neither failed call left a row or a search entry behind.
  EXPECT_EQ(ok("db_get_all_messages"), Json::array());
  EXPECT_EQ(scalar("SELECT count(*) FROM message_fts_content"), 0);

  std::vector<std::string> ids(1001);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = std::to_string(i);
  // The count is checked against the 1000 limit before anything is sealed or stored.
  EXPECT_EQ(error("db_add_sealed_messages", to_bob(ids)),
            "too many messages: 1001 (at most 1000 per call)");
  EXPECT_EQ(ok("db_get_all_messages"), Json::array());
}

}  // namespace
}  // namespace hushlane::app
