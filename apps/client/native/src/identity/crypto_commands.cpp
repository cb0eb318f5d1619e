#include "identity/crypto_commands.h"

#include <sodium.h>

#include <string>
#include <utility>

#include "base/hex.h"
#include "crypto/conversation.h"
#include "crypto/ed25519.h"
#include "crypto/keys.h"
#include "crypto/sealing.h"
#include "crypto/sodium_init.h"
#include "crypto/utf8.h"

namespace hushlane::crypto {

namespace {

using bridge::CommandRegistry;
using identity::Identity;
using identity::IdentityState;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A handler that takes the identity lock, answers "No identity loaded" when none is held
// and only then lets `body` look at the arguments.
template <typename Body>
CommandRegistry::Handler with_identity(IdentityState& state, Body body) {
  return [&state, body = std::move(body)](const Json& args) -> Result<Json> {
    auto lock = state.lock();
    if (!lock) return lock.failure();
    const std::optional<Identity>& slot = **lock;
    if (!slot) return fail("No identity loaded");
    return body(*slot, args);
  };
}

Result<std::string> text_argument(const char* command, const char* key, const Json& args) {
  return CommandRegistry::argument<std::string>(command, key, args);
}

// Hex decoding with the command's own failure prefix.
Result<std::vector<std::uint8_t>> decode(std::string_view hex, const char* what) {
  auto bytes = from_hex(hex);
  if (!bytes) return fail(std::string(what) + ": " + bytes.error());
  return bytes;
}

Result<PublicKey> decode_remote_key(std::string_view hex) {
  auto bytes = decode(hex, "invalid remote public key hex");
  if (!bytes) return bytes.failure();
  if (bytes->size() != 32) return fail("remote public key must be 32 bytes");
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<Secret<32>> decode_group_key(std::string_view hex) {
  auto bytes = secret_from_hex(hex);
  if (!bytes) return fail("invalid key hex: " + bytes.error());
  if (bytes->size() != 32) return fail("key must be 32 bytes");
  return Secret<32>(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

// The opened bytes as a text, or "decrypted data is not valid UTF-8: {err}".
Result<Json> opened_text(const SecretBytes& opened) {
  if (auto valid = check_utf8(opened); !valid) {
    return fail("decrypted data is not valid UTF-8: " + valid.error());
  }
  return Json(std::string(opened.begin(), opened.end()));
}

Result<Json> encrypt_for_peer(const Identity& self, const Json& args) {
  constexpr const char* kName = "encrypt_for_peer";
  auto remote_hex = text_argument(kName, "remoteX25519PublicHex", args);
  if (!remote_hex) return remote_hex.failure();
  auto remote_peer = text_argument(kName, "remotePeerId", args);
  if (!remote_peer) return remote_peer.failure();
  auto plaintext = text_argument(kName, "plaintext", args);
  if (!plaintext) return plaintext.failure();

  auto remote = decode_remote_key(*remote_hex);
  if (!remote) return remote.failure();
  auto sealed = seal_for_peer(self.x25519_secret(), *remote, self.peer_id(), *remote_peer,
                              bytes_of(*plaintext));
  if (!sealed) return sealed.failure();
  return Json(to_hex(*sealed));
}

Result<Json> decrypt_from_peer(const Identity& self, const Json& args) {
  constexpr const char* kName = "decrypt_from_peer";
  auto remote_hex = text_argument(kName, "remoteX25519PublicHex", args);
  if (!remote_hex) return remote_hex.failure();
  auto remote_peer = text_argument(kName, "remotePeerId", args);
  if (!remote_peer) return remote_peer.failure();
  auto ciphertext_hex = text_argument(kName, "ciphertextHex", args);
  if (!ciphertext_hex) return ciphertext_hex.failure();

  auto remote = decode_remote_key(*remote_hex);
  if (!remote) return remote.failure();
  auto blob = decode(*ciphertext_hex, "invalid ciphertext hex");
  if (!blob) return blob.failure();
  auto opened = open_from_peer(self.x25519_secret(), *remote, self.peer_id(), *remote_peer, *blob);
  if (!opened) return opened.failure();
  return opened_text(*opened);
}

Result<Json> sign_key_exchange(const Identity& self, const Json& args) {
  auto key_hex = text_argument("sign_key_exchange", "x25519PublicHex", args);
  if (!key_hex) return key_hex.failure();
  // The length is not checked: whatever bytes are given are signed.
  auto message = decode(*key_hex, "invalid x25519 public key hex");
  if (!message) return message.failure();
  return Json(to_hex(self.sign(*message)));
}

Result<Json> verify_key_exchange(const std::string& signer_hex, const std::string& message_hex,
                                 const std::string& signature_hex) {
  auto signer = decode(signer_hex, "invalid ed25519 public key hex");
  if (!signer) return signer.failure();
  if (signer->size() != 32) return fail("ed25519 public key must be 32 bytes");
  const std::span<const std::uint8_t, 32> signer_key(signer->data(), 32);
  if (auto point = check_ed25519_point(signer_key); !point) {
    return fail("invalid ed25519 public key: " + point.error());
  }
  auto message = decode(message_hex, "invalid x25519 public key hex");
  if (!message) return message.failure();
  auto signature = decode(signature_hex, "invalid signature hex");
  if (!signature) return signature.failure();
  if (signature->size() != 64) return fail("signature must be 64 bytes");
  // A signature that does not hold is an answer (false), not a failure.
  return Json(verify_ed25519(signer_key, *message,
                             std::span<const std::uint8_t, 64>(signature->data(), 64)));
}

Result<Json> generate_group_key() {
  ensure_sodium();
  Secret<32> key;
  randombytes_buf(key.data(), key.size());
  return Json(to_hex(key.span()));
}

Result<Json> encrypt_group_message(const std::string& key_hex, const std::string& plaintext) {
  auto key = decode_group_key(key_hex);
  if (!key) return key.failure();
  auto sealed = encrypt_with_key(key->span(), bytes_of(plaintext));
  if (!sealed) return sealed.failure();
  return Json(to_hex(*sealed));
}

Result<Json> decrypt_group_message(const std::string& key_hex, const std::string& ciphertext_hex) {
  auto key = decode_group_key(key_hex);
  if (!key) return key.failure();
  auto blob = decode(ciphertext_hex, "invalid ciphertext hex");
  if (!blob) return blob.failure();
  auto opened = decrypt_with_key(key->span(), *blob);
  if (!opened) return opened.failure();
  return opened_text(*opened);
}

Result<Json> encrypt_at_rest(const Identity& self, const Json& args) {
  auto plaintext_hex = text_argument("encrypt_at_rest", "plaintextHex", args);
  if (!plaintext_hex) return plaintext_hex.failure();
  auto plaintext = secret_from_hex(*plaintext_hex);
  if (!plaintext) return fail("invalid plaintext hex: " + plaintext.error());
  const Secret<32> key = at_rest_key(self.x25519_secret());
  auto sealed = encrypt_with_key(key.span(), *plaintext);
  if (!sealed) return sealed.failure();
  return Json(to_hex(*sealed));
}

Result<Json> decrypt_at_rest(const Identity& self, const Json& args) {
  auto ciphertext_hex = text_argument("decrypt_at_rest", "ciphertextHex", args);
  if (!ciphertext_hex) return ciphertext_hex.failure();
  auto blob = decode(*ciphertext_hex, "invalid ciphertext hex");
  if (!blob) return blob.failure();
  const Secret<32> key = at_rest_key(self.x25519_secret());
  auto opened = decrypt_with_key(key.span(), *blob);
  if (opened) return Json(to_hex(*opened));
  // Group keys stored before at-rest sealing are 32 raw bytes in hex: handed back
  // unchanged, so the caller can recognise them and store them again sealed.
  if (ciphertext_hex->size() == 64) return Json(*ciphertext_hex);
  return opened.failure();
}

}  // namespace

void register_crypto_commands(CommandRegistry& registry, IdentityState& state) {
  registry.add_raw("get_x25519_public_key",
                   with_identity(state, [](const Identity& self, const Json&) -> Result<Json> {
                     return Json(self.x25519_public_hex());
                   }));
  registry.add_raw("encrypt_for_peer", with_identity(state, encrypt_for_peer));
  registry.add_raw("decrypt_from_peer", with_identity(state, decrypt_from_peer));
  registry.add_raw("sign_key_exchange", with_identity(state, sign_key_exchange));
  registry.add("verify_key_exchange", {"senderEd25519PubHex", "x25519PublicHex", "signatureHex"},
               [](std::string signer, std::string message, std::string signature) {
                 return verify_key_exchange(signer, message, signature);
               });
  registry.add("generate_group_key", {}, [] { return generate_group_key(); });
  registry.add(
      "encrypt_group_message", {"keyHex", "plaintext"},
      [](std::string key, std::string plaintext) { return encrypt_group_message(key, plaintext); });
  registry.add("decrypt_group_message", {"keyHex", "ciphertextHex"},
               [](std::string key, std::string ciphertext) {
                 return decrypt_group_message(key, ciphertext);
               });
  registry.add_raw("encrypt_at_rest", with_identity(state, encrypt_at_rest));
  registry.add_raw("decrypt_at_rest", with_identity(state, decrypt_at_rest));
}

}  // namespace hushlane::crypto
