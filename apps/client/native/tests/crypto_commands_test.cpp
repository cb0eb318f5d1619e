// The crypto commands through the registry: identity check first, hex in either case,
// failure texts in their order, and the round trips the client layer relies on.

#include "identity/crypto_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <numeric>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/signing_context.h"
#include "bridge/command_registry.h"
#include "crypto/ed25519.h"
#include "crypto/keys.h"
#include "crypto/link_proof.h"
#include "crypto/sealing.h"

namespace hushlane::crypto {
namespace {

using identity::Identity;
using identity::IdentityState;

// Returns a copy with ASCII letters upper-cased. The tests use it to show that hex input is
// accepted in either case, and to build a peer ID that differs from the real one only in case.
// Each char goes through unsigned char before std::toupper, because bytes at or above 0x80, as in
// the UTF-8 test strings, would otherwise be negative and outside the range std::toupper accepts.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One installation with the crypto commands and, optionally, an identity from a fixed seed.
class Peer {
 public:
  // The commands are registered against state_ first. An identity placed there afterwards by load
  // is the one every later call works with, so a Peer built without a seed byte has no identity
  // until load runs.
  explicit Peer(std::optional<std::uint8_t> first_seed_byte = std::nullopt) {
    register_crypto_commands(registry_, state_);
    if (first_seed_byte) load(*first_seed_byte);
  }
  // Builds a 32-byte seed counting up from the given byte: 0x01 gives 0x01 through 0x20, 0x21
  // gives 0x21 through 0x40, and 0x41 gives 0x41 through 0x60, so the peers in these tests never
  // share a seed. The uint8_t counter wraps past 0xff when the first byte is high.
  void load(std::uint8_t first_seed_byte) {
    std::array<std::uint8_t, 32> seed{};
    std::iota(seed.begin(), seed.end(), first_seed_byte);
    // The lock is held while the identity is built into the state, and emplace replaces any
    // identity loaded before.
    auto lock = state_.lock();
    (**lock).emplace(Identity::from_secret_bytes(seed));
  }
  // Looks the command up by name. The Result carries either the command's JSON answer or its error
  // text, which the tests compare word for word.
  Result<Json> call(std::string_view name, const Json& args = Json::object()) {
    return registry_.call(name, args);
  }
  // For calls expected to succeed with a string answer. A failure is recorded with the command
  // name and error, and an empty string is returned so the test can go on and report further
  // mismatches.
  std::string text(std::string_view name, const Json& args = Json::object()) {
    auto result = call(name, args);
    EXPECT_TRUE(result.ok()) << name << ": " << result.error();
    return result.ok() ? result->get<std::string>() : "";
  }
  // For calls expected to fail. On success it returns a marked text holding the answer, which
  // never equals any expected error message, so the comparison fails and shows what came back.
  std::string error(std::string_view name, const Json& args = Json::object()) {
    auto result = call(name, args);
    return result.ok() ? "(succeeded: " + result->dump() + ")" : result.error();
  }
  // Reads the identity under the lock and requires one to be loaded; there is no check for an
  // empty state here.
  std::string peer_id() {
    auto lock = state_.lock();
    return (**lock)->peer_id();
  }
  // Fetched through the command rather than from the identity, so it is the exact text a remote
  // client would receive.
  std::string x25519() { return text("get_x25519_public_key"); }
  // A signature over the bare bytes, the form older clients made for key exchanges.
  std::string sign_bare(const std::string& hex) {
    // Signs the decoded bytes with no signing context, which is the bare form. The hex must be
    // valid, since value() is taken without a check.
    auto lock = state_.lock();
    return to_hex((**lock)->sign(from_hex(hex).value()));
  }

 private:
  // Declared before registry_, so it is constructed first and destroyed last.
  IdentityState state_;
  bridge::CommandRegistry registry_;
};

// Ten identity-bound commands must report the missing identity whatever the arguments: none, JSON
// null, or fields of the wrong type with broken hex. If any argument check ran first, one of these
// calls would answer with that check's error instead.
TEST(CryptoCommands, IdentityBoundCommandsAnswerNoIdentityBeforeLookingAtArguments) {
  Peer empty;
  // Every field is wrong in some way: a number, a boolean and null where strings belong, a non-hex
  // string and an odd-length one.
  const Json malformed = {{"remoteX25519PublicHex", 7},
                          {"remotePeerId", false},
                          {"x25519PublicHex", "zz"},
                          {"plaintextHex", "abc"},
                          {"ciphertextHex", nullptr}};
  for (const char* command :
       {"get_x25519_public_key", "encrypt_for_peer", "encrypt_batch_for_peer", "decrypt_from_peer",
        "decrypt_batch_from_peer", "sign_relay_challenge", "sign_key_exchange", "sign_link_proof",
        "encrypt_at_rest", "decrypt_at_rest"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(empty.error(command), "No identity loaded");
    EXPECT_EQ(empty.error(command, nullptr), "No identity loaded");
    EXPECT_EQ(empty.error(command, malformed), "No identity loaded");
  }
  // The others need no identity.
  EXPECT_EQ(empty.text("generate_group_key").size(), 64u);
}

TEST(CryptoCommands, PeersOpenEachOthersMessages) {
  Peer alice(0x01);
  Peer bob(0x21);
  const std::string sealed =
      alice.text("encrypt_for_peer",
                 {{"remoteX25519PublicHex", upper(bob.x25519())},  // upper-case hex is accepted
                  {"remotePeerId", bob.peer_id()},
                  {"plaintext", "h\xc3\xa9llo"}});
  // 68 hex characters: 12 nonce bytes, the 6 UTF-8 bytes of the text (h, two bytes for é, then
  // llo) and 16 more bytes added by the sealing.
  EXPECT_EQ(sealed.size(), 2 * (12 + 6 + 16));
  EXPECT_EQ(sealed, to_hex(from_hex(sealed).value()));  // written in lower case

  // Bob passes Alice's X25519 key and peer ID, and the blob in upper case. Both directions reach
  // the same plaintext, which shows the two sides derive one shared key for the pair.
  EXPECT_EQ(bob.text("decrypt_from_peer", {{"remoteX25519PublicHex", alice.x25519()},
                                           {"remotePeerId", alice.peer_id()},
                                           {"ciphertextHex", upper(sealed)}}),
            "h\xc3\xa9llo");
  // The sender opens its own stored message with the peer's keys.
  EXPECT_EQ(alice.text("decrypt_from_peer", {{"remoteX25519PublicHex", bob.x25519()},
                                             {"remotePeerId", bob.peer_id()},
                                             {"ciphertextHex", sealed}}),
            "h\xc3\xa9llo");
}

// The X25519 key hex is decoded, so its case does not matter, but the peer ID enters the key
// derivation as the text given. Sealing under an upper-cased ID therefore succeeds, and only the
// peer's attempt to open it fails, at authentication.
TEST(CryptoCommands, PeerIdEntersTheKeyAsText) {
  Peer alice(0x01);
  Peer bob(0x21);
  // Bob's ID written in upper case derives another key, which Bob (whose own ID is always
  // lower case) does not share.
  const std::string sealed =
      alice.text("encrypt_for_peer", {{"remoteX25519PublicHex", bob.x25519()},
                                      {"remotePeerId", upper(bob.peer_id())},
                                      {"plaintext", "hi"}});
  EXPECT_EQ(bob.error("decrypt_from_peer", {{"remoteX25519PublicHex", alice.x25519()},
                                            {"remotePeerId", alice.peer_id()},
                                            {"ciphertextHex", sealed}}),
            "decrypt failed: authentication failed");
}

// Each case gets one step further than the one before it, so the expected text fixes which check
// runs first. For instance, a bad key is reported even when the ciphertext hex is broken too. A
// wrongly typed remotePeerId is reported before the one-byte ciphertext "00" is found too short.
TEST(CryptoCommands, PeerCommandFailuresInTheirOrder) {
  Peer alice(0x01);
  Peer bob(0x21);
  const std::string good_key = bob.x25519();
  const std::string peer = bob.peer_id();
  // A blob holding bytes that are not UTF-8, sealed under the real conversation key.
  const std::string not_text = [&] {
    std::array<std::uint8_t, 32> seed{};
    std::iota(seed.begin(), seed.end(), 0x01);
    const auto self = Identity::from_secret_bytes(seed);
    const auto bob_key = from_hex(good_key).value();
    auto shared = x25519_shared_secret(self.x25519_secret(),
                                       std::span<const std::uint8_t, 32>(bob_key.data(), 32));
    const auto key = derive_key(*shared, self.peer_id(), peer);
    return to_hex(encrypt_with_key(key.span(), std::vector<std::uint8_t>{0xc3}).value());
  }();
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Ciphertext lengths: 22 hex characters are 11 bytes, one short of the 12-byte nonce. 24
  // characters are exactly a nonce with nothing after it, so that case fails at authentication
  // instead.
  const Case cases[] = {
      {"encrypt_for_peer",
       {{"remoteX25519PublicHex", "abc"}, {"remotePeerId", peer}, {"plaintext", "x"}},
       "invalid remote public key hex: Odd number of digits"},
      {"encrypt_for_peer",
       {{"remoteX25519PublicHex", good_key.substr(2)}, {"remotePeerId", peer}, {"plaintext", "x"}},
       "remote public key must be 32 bytes"},
      {"encrypt_for_peer",
       {{"remoteX25519PublicHex", std::string(64, '0')},
        {"remotePeerId", peer},
        {"plaintext", "x"}},
       "encrypt failed: peer public key has low order"},
      {"encrypt_for_peer",
       {{"remoteX25519PublicHex", good_key}, {"remotePeerId", peer}},
       bridge::argument_error("encrypt_for_peer", "plaintext", "missing required key")},
      {"decrypt_from_peer",
       {{"remoteX25519PublicHex", "0g"}, {"remotePeerId", peer}, {"ciphertextHex", "zz"}},
       "invalid remote public key hex: Invalid character 'g' at position 1"},
      {"decrypt_from_peer",
       {{"remoteX25519PublicHex", good_key + "00"},
        {"remotePeerId", peer},
        {"ciphertextHex", "zz"}},
       "remote public key must be 32 bytes"},
      {"decrypt_from_peer",
       {{"remoteX25519PublicHex", good_key}, {"remotePeerId", peer}, {"ciphertextHex", "zz"}},
       "invalid ciphertext hex: Invalid character 'z' at position 0"},
      {"decrypt_from_peer",
       {{"remoteX25519PublicHex", good_key},
        {"remotePeerId", peer},
        {"ciphertextHex", std::string(22, 'a')}},
       "ciphertext too short (missing nonce)"},
      {"decrypt_from_peer",
       {{"remoteX25519PublicHex", good_key},
        {"remotePeerId", peer},
        {"ciphertextHex", std::string(24, 'a')}},
       "decrypt failed: authentication failed"},
      {"decrypt_from_peer",
       {{"remoteX25519PublicHex", good_key}, {"remotePeerId", peer}, {"ciphertextHex", not_text}},
       "decrypted data is not valid UTF-8: incomplete utf-8 byte sequence from index 0"},
      {"decrypt_from_peer",
       {{"remoteX25519PublicHex", good_key}, {"remotePeerId", 3}, {"ciphertextHex", "00"}},
       bridge::argument_error("decrypt_from_peer", "remotePeerId", "expected a string")},
  };
  // Every case runs on Alice, who holds an identity, so the errors come from argument handling and
  // cryptography rather than from the identity check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(alice.error(c.command, c.args), c.error);
  }
}

// The batch answers one object per item, holding either plaintext or error. That object must match
// what decrypt_from_peer says for the same item on its own.
TEST(CryptoCommands, BatchDecryptAnswersEachItemAsDecryptFromPeerWould) {
  Peer alice(0x01);
  Peer bob(0x21);
  const auto sealed = [&](const std::string& text) {
    return alice.text("encrypt_for_peer", {{"remoteX25519PublicHex", bob.x25519()},
                                           {"remotePeerId", bob.peer_id()},
                                           {"plaintext", text}});
  };
  // Five items chosen to hit five outcomes: a good blob, bad hex, too short for a nonce, a bare
  // nonce that fails authentication, and a good blob in upper case.
  const std::vector<std::string> ciphertexts = {sealed("first"), "zz", std::string(22, 'a'),
                                                std::string(24, 'a'), upper(sealed("second"))};
  const Json base = {{"remoteX25519PublicHex", alice.x25519()}, {"remotePeerId", alice.peer_id()}};
  Json args = base;
  args["ciphertextHexes"] = ciphertexts;
  auto batch = bob.call("decrypt_batch_from_peer", args);
  ASSERT_TRUE(batch.ok()) << batch.error();
  ASSERT_EQ(batch->size(), ciphertexts.size());
  EXPECT_EQ((*batch)[0], Json({{"plaintext", "first"}}));
  EXPECT_EQ((*batch)[4], Json({{"plaintext", "second"}}));
  for (std::size_t i = 0; i < ciphertexts.size(); ++i) {
    SCOPED_TRACE(i);
    Json single = base;
    single["ciphertextHex"] = ciphertexts[i];
    auto alone = bob.call("decrypt_from_peer", single);
    if (alone.ok()) {
      EXPECT_EQ((*batch)[i], Json({{"plaintext", *alone}}));
    } else {
      EXPECT_EQ((*batch)[i], Json({{"error", alone.error()}}));
    }
  }

  // A key that derives nothing fails every item; a bad key or too many items fail the call.
  Json low_order = {{"remoteX25519PublicHex", std::string(64, '0')},
                    {"remotePeerId", alice.peer_id()},
                    {"ciphertextHexes", {ciphertexts[0], std::string(22, 'a')}}};
  // The key-agreement failure is reported per item, yet the 11-byte item still reports its length.
  // So each item's length is checked before the refused key is used on it.
  EXPECT_EQ(bob.call("decrypt_batch_from_peer", low_order).value(),
            Json({{{"error", "decrypt failed: peer public key has low order"}},
                  {{"error", "ciphertext too short (missing nonce)"}}}));
  // Broken key hex fails the whole call instead of each item.
  Json bad_key = low_order;
  bad_key["remoteX25519PublicHex"] = "abc";
  EXPECT_EQ(bob.error("decrypt_batch_from_peer", bad_key),
            "invalid remote public key hex: Odd number of digits");
  // One item past the limit of 1000 fails the call before any item is opened.
  Json too_many = base;
  too_many["ciphertextHexes"] = std::vector<std::string>(1001, ciphertexts[0]);
  EXPECT_EQ(bob.error("decrypt_batch_from_peer", too_many),
            "too many ciphertexts: 1001 (at most 1000 per call)");
}

// The plaintexts include an empty one, a repeated one and one of 5000 bytes. Each sealed item must
// open on Bob's side, through decrypt_from_peer, to exactly its own text.
TEST(CryptoCommands, BatchSealGivesEachItemItsOwnBlobThePeerOpens) {
  Peer alice(0x01);
  Peer bob(0x21);
  const std::vector<std::string> plaintexts = {"first", "", "first", std::string(5000, 'x')};
  const Json base = {{"remoteX25519PublicHex", bob.x25519()}, {"remotePeerId", bob.peer_id()}};
  Json args = base;
  args["plaintexts"] = plaintexts;
  auto batch = alice.call("encrypt_batch_for_peer", args);
  ASSERT_TRUE(batch.ok()) << batch.error();
  ASSERT_EQ(batch->size(), plaintexts.size());
  for (std::size_t i = 0; i < plaintexts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string sealed = (*batch)[i].at("ciphertextHex").get<std::string>();
    EXPECT_EQ(bob.text("decrypt_from_peer", {{"remoteX25519PublicHex", alice.x25519()},
                                             {"remotePeerId", alice.peer_id()},
                                             {"ciphertextHex", sealed}}),
              plaintexts[i]);
  }
  // Equal plaintexts never give equal blobs: every item has its own nonce.
  EXPECT_NE((*batch)[0], (*batch)[2]);

  // A key that derives nothing fails every item; a bad key or too many items fail the call.
  Json low_order = {{"remoteX25519PublicHex", std::string(64, '0')},
                    {"remotePeerId", bob.peer_id()},
                    {"plaintexts", {"a", "b"}}};
  // Sealing has no per-item input check that could come first, unlike decryption, so both items
  // carry the same key-agreement error.
  EXPECT_EQ(alice.call("encrypt_batch_for_peer", low_order).value(),
            Json({{{"error", "encrypt failed: peer public key has low order"}},
                  {{"error", "encrypt failed: peer public key has low order"}}}));
  Json bad_key = low_order;
  bad_key["remoteX25519PublicHex"] = "abc";
  EXPECT_EQ(alice.error("encrypt_batch_for_peer", bad_key),
            "invalid remote public key hex: Odd number of digits");
  Json too_many = base;
  too_many["plaintexts"] = std::vector<std::string>(1001, "a");
  EXPECT_EQ(alice.error("encrypt_batch_for_peer", too_many),
            "too many plaintexts: 1001 (at most 1000 per call)");
}

// A key exchange signature covers an X25519 key. verify_key_exchange answers true or false for a
// well-formed request, and an error only for malformed input or an unknown sigv.
TEST(CryptoCommands, KeyExchangeSignatures) {
  Peer alice(0x01);
  const std::string own_x25519 = alice.x25519();
  const std::string signature =
      alice.text("sign_key_exchange", {{"x25519PublicHex", upper(own_x25519)}});
  // 128 hex characters, a 64-byte Ed25519 signature.
  EXPECT_EQ(signature.size(), 128u);
  EXPECT_EQ(signature, to_hex(from_hex(signature).value()));

  Peer verifier;  // needs no identity
  // sigv defaults to 2. Passing null leaves the field out entirely, the form older peers send.
  auto verify = [&](const std::string& signer, const std::string& message, const std::string& sig,
                    Json sigv = 2) {
    Json args = {
        {"senderEd25519PubHex", signer}, {"x25519PublicHex", message}, {"signatureHex", sig}};
    if (!sigv.is_null()) args["sigv"] = sigv;
    return verifier.call("verify_key_exchange", args);
  };
  EXPECT_TRUE(verify(alice.peer_id(), own_x25519, signature)->get<bool>());
  EXPECT_TRUE(verify(upper(alice.peer_id()), upper(own_x25519), upper(signature))->get<bool>());
  std::string changed = own_x25519;
  // Flips one digit of the key, to '1' if it was '0' and to '0' otherwise, so the signed message
  // surely differs.
  changed[10] = changed[10] == '0' ? '1' : '0';
  EXPECT_FALSE(verify(alice.peer_id(), changed, signature)->get<bool>());  // false, not a failure
  Peer bob(0x21);
  // A valid signature checked against another signer's key is also just false.
  EXPECT_FALSE(verify(bob.peer_id(), own_x25519, signature)->get<bool>());

  // Peers that still send the old form (no sigv, or 1) are checked over the bare key.
  const std::string bare = alice.sign_bare(own_x25519);
  // A signature without context verifies when sigv is absent or 1, and fails under 2, where the
  // context is expected. sigv 3 is not a known version and gives an error rather than false.
  EXPECT_TRUE(verify(alice.peer_id(), own_x25519, bare, nullptr)->get<bool>());
  EXPECT_TRUE(verify(alice.peer_id(), own_x25519, bare, 1)->get<bool>());
  EXPECT_FALSE(verify(alice.peer_id(), own_x25519, bare, 2)->get<bool>());
  EXPECT_EQ(verify(alice.peer_id(), own_x25519, signature, 3).error(),
            "unsupported signature version 3");

  // Only a 32-byte key is signed.
  for (const std::string& key : {std::string(), own_x25519.substr(2), own_x25519 + "00"}) {
    // Keys of 0, 31 and 33 bytes all give the same length error.
    EXPECT_EQ(alice.error("sign_key_exchange", {{"x25519PublicHex", key}}),
              "x25519 public key must be 32 bytes");
  }
  EXPECT_EQ(alice.error("sign_key_exchange", {{"x25519PublicHex", "abc"}}),
            "invalid x25519 public key hex: Odd number of digits");
  // 62 hex characters are 31 bytes, one short.
  EXPECT_EQ(alice.error("sign_relay_challenge", {{"nonceHex", std::string(62, 'a')}}),
            "nonce must be 32 bytes");

  const std::string id = alice.peer_id();
  struct Case {
    std::string signer;
    std::string message;
    std::string sig;
    std::string error;
  };
  // Each case breaks one field further along: signer hex, signer length, signer as a curve point,
  // message hex, message length, signature hex, signature length. Earlier cases also carry broken
  // later fields, which pins the order: the signer is checked first, then the message, then the
  // signature.
  const Case cases[] = {
      {"xy", "zz", "zz", "invalid ed25519 public key hex: Invalid character 'x' at position 0"},
      {id.substr(2), "zz", "zz", "ed25519 public key must be 32 bytes"},
      {"02" + std::string(62, '0'), "zz", "zz",
       "invalid ed25519 public key: no curve point has this y coordinate"},
      {id, "zz", "zz", "invalid x25519 public key hex: Invalid character 'z' at position 0"},
      {id, "00", "zz", "x25519 public key must be 32 bytes"},
      {id, own_x25519, signature.substr(1), "invalid signature hex: Odd number of digits"},
      {id, own_x25519, signature.substr(2), "signature must be 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = verify(c.signer, c.message, c.sig);
    // ASSERT rather than EXPECT, because result.error() is only meaningful on a failed call.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  // A small-order signer decodes (RFC 8032) but never verifies: false, not a failure.
  EXPECT_FALSE(verify("01" + std::string(62, '0'), own_x25519, signature)->get<bool>());
}

// The fields of one link proof as the signer gives them and as the verifier checks them.
struct LinkProofCase {
  // Two 32-byte nonces and two fingerprint strings. Tests override single fields with designated
  // initializers and keep the rest at these values.
  std::string verifier_nonce = std::string(64, 'a');
  std::string signer_nonce = std::string(64, 'b');
  std::string signer_local = "sha-256 AA:BB";
  std::string signer_remote = "sha-256 CC:DD";
};

// The signer is whoever runs sign_link_proof, through its loaded identity; only the verifier is
// named.
Json link_proof_sign_args(const std::string& verifier, const LinkProofCase& c) {
  return {{"verifierPeerId", verifier},
          {"verifierNonceHex", c.verifier_nonce},
          {"signerNonceHex", c.signer_nonce},
          {"localFingerprint", c.signer_local},
          {"remoteFingerprint", c.signer_remote}};
}

// The same four fields go in under signer-labelled names, so a case can change exactly one of them
// between signing and verifying.
Json link_proof_verify_args(const std::string& signer, const std::string& verifier,
                            const LinkProofCase& c, const std::string& signature) {
  return {{"signerPeerId", signer},
          {"verifierPeerId", verifier},
          {"verifierNonceHex", c.verifier_nonce},
          {"signerNonceHex", c.signer_nonce},
          {"signerLocalFingerprint", c.signer_local},
          {"signerRemoteFingerprint", c.signer_remote},
          {"signatureHex", signature}};
}

// A relay picks its challenge nonce, so an answer must never pass for a key exchange; nor may
// any other signature pass for one made for another purpose, in the new or the old form.
TEST(CryptoCommands, EachSigningPurposeVerifiesOnlyUnderItsOwnContext) {
  // One 32-byte value, Bob's X25519 key, serves as challenge nonce, key to exchange, new key of a
  // rotation and both link nonces. Every purpose therefore signs the same bytes, and only the
  // signing context tells them apart.
  Peer alice(0x01);
  Peer bob(0x21);
  Peer checker;
  // 32 bytes chosen by someone else: a contact's X25519 key, used as nonce, key and new ID.
  const std::string chosen = bob.x25519();
  const LinkProofCase link{.verifier_nonce = chosen, .signer_nonce = chosen};

  // Alice's peer ID decodes to the Ed25519 public key her signatures verify under.
  const auto signer_key = from_hex(alice.peer_id()).value();
  // The challenge answer is checked with the library directly: the signature must hold over the
  // bytes the relay-challenge context makes from chosen. Every signature here is 64 bytes, which
  // the fixed-size span needs.
  auto as_challenge = [&](const std::string& signature) {
    const auto bytes = from_hex(chosen).value();
    const auto sig = from_hex(signature).value();
    return verify_ed25519(std::span<const std::uint8_t, 32>(signer_key.data(), 32),
                          signed_bytes(SigningPurpose::kRelayChallenge, bytes),
                          std::span<const std::uint8_t, 64>(sig.data(), 64));
  };
  // Calls a verify command with Alice as the signer of chosen; a null sigv leaves the field out,
  // giving the old form. The call itself must succeed, so a false result means the signature does
  // not hold, never that the request was refused.
  auto as_signed_key = [&](const char* command, const char* signer_arg, const char* key_arg,
                           const std::string& signature, Json sigv) {
    Json args = {{signer_arg, alice.peer_id()}, {key_arg, chosen}, {"signatureHex", signature}};
    if (!sigv.is_null()) args["sigv"] = sigv;
    auto valid = checker.call(command, args);
    EXPECT_TRUE(valid.ok()) << valid.error();
    return valid.ok() && valid->get<bool>();
  };
  auto as_key_exchange = [&](const std::string& signature, Json sigv) {
    return as_signed_key("verify_key_exchange", "senderEd25519PubHex", "x25519PublicHex", signature,
                         sigv);
  };
  auto as_rotation = [&](const std::string& signature, Json sigv) {
    return as_signed_key("verify_key_rotation", "oldPublicKeyHex", "newPublicKeyHex", signature,
                         sigv);
  };
  // Verifies with Alice as signer and Bob as verifier, over the same link fields the signing case
  // used.
  auto as_link_proof = [&](const std::string& signature) {
    auto valid =
        checker.call("verify_link_proof",
                     link_proof_verify_args(alice.peer_id(), bob.peer_id(), link, signature));
    EXPECT_TRUE(valid.ok()) << valid.error();
    return valid.ok() && valid->get<bool>();
  };

  struct Case {
    const char* made_as;
    std::string signature;
    bool challenge, key_exchange, key_exchange_old, rotation, rotation_old, link_proof;
  };
  // The columns are: relay challenge, key exchange under sigv 2, key exchange in the old form,
  // rotation under sigv 2, rotation in the old form, and link proof. Each context-bound signature
  // must pass only its own column.
  const Case cases[] = {
      {"challenge answer", alice.text("sign_relay_challenge", {{"nonceHex", chosen}}),  //
       true, false, false, false, false, false},
      {"key exchange", alice.text("sign_key_exchange", {{"x25519PublicHex", chosen}}),  //
       false, true, false, false, false, false},
      {"link proof", alice.text("sign_link_proof", link_proof_sign_args(bob.peer_id(), link)),
       false, false, false, false, false, true},
      // What older clients sent: accepted in the old form only, never under a context.
      {"bare signature", alice.sign_bare(chosen),  //
       false, false, true, false, true, false},
  };
  // All six checks run for every signature, so a signature accepted in a second column makes its
  // row fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made_as);
    EXPECT_EQ(as_challenge(c.signature), c.challenge);
    EXPECT_EQ(as_key_exchange(c.signature, 2), c.key_exchange);
    EXPECT_EQ(as_key_exchange(c.signature, nullptr), c.key_exchange_old);
    EXPECT_EQ(as_rotation(c.signature, 2), c.rotation);
    EXPECT_EQ(as_rotation(c.signature, nullptr), c.rotation_old);
    EXPECT_EQ(as_link_proof(c.signature), c.link_proof);
  }
}

// Makes one signature from Alice to Bob, then checks that it holds only when every field and both
// peer IDs match what was signed.
TEST(CryptoCommands, LinkProofHoldsOnlyForTheSignersViewOfTheLink) {
  Peer alice(0x01);
  Peer bob(0x21);
  Peer carol(0x41);
  Peer checker;
  const LinkProofCase signed_case;
  const std::string signature =
      alice.text("sign_link_proof", link_proof_sign_args(bob.peer_id(), signed_case));

  struct Case {
    const char* name;
    std::string signer;
    std::string verifier;
    LinkProofCase fields;
    bool holds;
  };
  // The fingerprints are exchanged between local and remote: the same strings in the other roles
  // must not verify.
  const LinkProofCase swapped{.signer_local = signed_case.signer_remote,
                              .signer_remote = signed_case.signer_local};
  // Differs from the signed local fingerprint in one character.
  const LinkProofCase other_fingerprint{.signer_local = "sha-256 AA:BE"};
  const LinkProofCase other_challenge{.verifier_nonce = std::string(64, 'c')};
  const LinkProofCase nonces_swapped{.verifier_nonce = signed_case.signer_nonce,
                                     .signer_nonce = signed_case.verifier_nonce};
  // Upper-case peer IDs still hold, since here the IDs are taken as hex. Each of the other cases
  // changes one thing from the signed proof.
  const Case cases[] = {
      {"as signed", alice.peer_id(), bob.peer_id(), signed_case, true},
      {"hex in upper case", upper(alice.peer_id()), upper(bob.peer_id()), signed_case, true},
      {"fingerprints swapped", alice.peer_id(), bob.peer_id(), swapped, false},
      {"another fingerprint", alice.peer_id(), bob.peer_id(), other_fingerprint, false},
      {"another challenge", alice.peer_id(), bob.peer_id(), other_challenge, false},
      {"nonces swapped", alice.peer_id(), bob.peer_id(), nonces_swapped, false},
      {"for another verifier", alice.peer_id(), carol.peer_id(), signed_case, false},
      {"peer IDs swapped", bob.peer_id(), alice.peer_id(), signed_case, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = checker.call("verify_link_proof",
                              link_proof_verify_args(c.signer, c.verifier, c.fields, signature));
    ASSERT_TRUE(valid.ok()) << valid.error();
    EXPECT_EQ(valid->get<bool>(), c.holds);
  }

  struct Refusal {
    LinkProofCase fields;
    std::string error;
  };
  // Each refusal breaks one field, and signer and verifier must reject it with the same text, so
  // both validate the fields alike. For example, "ab" is one byte, "zz" is not hex, a newline is
  // not printable ASCII, and the long fingerprint is one character over kMaxFingerprintText.
  const Refusal refusals[] = {
      {{.verifier_nonce = "ab"}, "verifier nonce must be 32 bytes"},
      {{.signer_nonce = "zz"}, "invalid signer nonce hex: Invalid character 'z' at position 0"},
      {{.signer_local = ""}, "local fingerprint must not be empty"},
      {{.signer_remote = "sha-256 AA\nBB"}, "remote fingerprint must be printable ASCII"},
      {{.signer_local = std::string(kMaxFingerprintText + 1, 'A')},
       "local fingerprint is too long"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.error);
    EXPECT_EQ(alice.error("sign_link_proof", link_proof_sign_args(bob.peer_id(), r.fields)),
              r.error);
    EXPECT_EQ(
        checker.error("verify_link_proof",
                      link_proof_verify_args(alice.peer_id(), bob.peer_id(), r.fields, signature)),
        r.error);
  }
  // With four fields missing, verifierNonceHex is the one reported, so it is checked before the
  // signer nonce and the fingerprints.
  EXPECT_EQ(alice.error("sign_link_proof", {{"verifierPeerId", bob.peer_id()}}),
            bridge::argument_error("sign_link_proof", "verifierNonceHex", "missing required key"));
}

// A group key is 32 bytes given as lower-case hex. Sealing and opening need no identity, only the
// key.
TEST(CryptoCommands, GroupMessages) {
  Peer anyone;
  const std::string key = anyone.text("generate_group_key");
  EXPECT_EQ(key, to_hex(from_hex(key).value()));
  // Each call generates a new key, so two keys must differ.
  EXPECT_NE(anyone.text("generate_group_key"), key);

  const std::string sealed =
      anyone.text("encrypt_group_message", {{"keyHex", upper(key)}, {"plaintext", "to all"}});
  EXPECT_EQ(anyone.text("decrypt_group_message", {{"keyHex", key}, {"ciphertextHex", sealed}}),
            "to all");

  const std::string other_key = anyone.text("generate_group_key");
  // Seals 'a' and then 0x80 directly under the group key. 0x80 is a continuation byte with no
  // lead, so opening passes authentication and fails the UTF-8 check at index 1.
  auto raw_key = from_hex(key).value();
  const std::string not_text =
      to_hex(encrypt_with_key(std::span<const std::uint8_t, 32>(raw_key.data(), 32),
                              std::vector<std::uint8_t>{'a', 0x80})
                 .value());
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Dropping two hex characters leaves a 31-byte key. Ciphertext "00" is one byte, short of a
  // nonce.
  const Case cases[] = {
      {"encrypt_group_message",
       {{"keyHex", key.substr(2)}, {"plaintext", "x"}},
       "key must be 32 bytes"},
      {"encrypt_group_message",
       {{"keyHex", key + "0"}, {"plaintext", "x"}},
       "invalid key hex: Odd number of digits"},
      {"decrypt_group_message",
       {{"keyHex", key.substr(2)}, {"ciphertextHex", "zz"}},
       "key must be 32 bytes"},
      {"decrypt_group_message",
       {{"keyHex", key}, {"ciphertextHex", "zz"}},
       "invalid ciphertext hex: Invalid character 'z' at position 0"},
      {"decrypt_group_message",
       {{"keyHex", key}, {"ciphertextHex", "00"}},
       "ciphertext too short (missing nonce)"},
      {"decrypt_group_message",
       {{"keyHex", other_key}, {"ciphertextHex", sealed}},
       "decrypt failed: authentication failed"},
      {"decrypt_group_message",
       {{"keyHex", key}, {"ciphertextHex", not_text}},
       "decrypted data is not valid UTF-8: invalid utf-8 sequence of 1 byte from index 1"},
      {"encrypt_group_message",
       {{"keyHex", key}},
       bridge::argument_error("encrypt_group_message", "plaintext", "missing required key")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(anyone.error(c.command, c.args), c.error);
  }
}

// At-rest sealing uses a key held by the identity. The plaintext is hex and comes back as
// lower-case hex.
TEST(CryptoCommands, AtRestSealingAndTheLegacyRule) {
  Peer alice(0x01);
  const std::string group_key = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  const std::string sealed = alice.text("encrypt_at_rest", {{"plaintextHex", group_key}});
  // 120 hex characters: 12 nonce bytes, 32 bytes of plaintext and 16 more.
  EXPECT_EQ(sealed.size(), 2 * (12 + 32 + 16));
  EXPECT_EQ(alice.text("decrypt_at_rest", {{"ciphertextHex", upper(sealed)}}),
            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  // An empty plaintext seals and opens back to empty.
  EXPECT_EQ(alice.text("decrypt_at_rest",
                       {{"ciphertextHex", alice.text("encrypt_at_rest", {{"plaintextHex", ""}})}}),
            "");

  // A group key stored before at-rest sealing (64 hex characters) comes back unchanged,
  // in whatever case it was given.
  EXPECT_EQ(alice.text("decrypt_at_rest", {{"ciphertextHex", group_key}}), group_key);
  // 66 hex characters are not the 64-character legacy form, so the value is treated as a sealed
  // blob and fails authentication.
  EXPECT_EQ(alice.error("decrypt_at_rest", {{"ciphertextHex", group_key + "00"}}),
            "decrypt failed: authentication failed");
  EXPECT_EQ(alice.error("decrypt_at_rest", {{"ciphertextHex", std::string(22, '0')}}),
            "ciphertext too short (missing nonce)");
  // 64 characters but not valid hex, so the legacy rule does not apply and the hex error is
  // reported at position 63.
  EXPECT_EQ(alice.error("decrypt_at_rest", {{"ciphertextHex", std::string(63, '0') + "g"}}),
            "invalid ciphertext hex: Invalid character 'g' at position 63");
  EXPECT_EQ(alice.error("encrypt_at_rest", {{"plaintextHex", "0"}}),
            "invalid plaintext hex: Odd number of digits");

  // Another identity (as after a rotation) no longer opens the blob.
  Peer other(0x21);
  // Another identity fails authentication, so blobs sealed at rest open only under the identity
  // that sealed them.
  EXPECT_EQ(other.error("decrypt_at_rest", {{"ciphertextHex", sealed}}),
            "decrypt failed: authentication failed");
}

}  // namespace
}  // namespace hushlane::crypto
