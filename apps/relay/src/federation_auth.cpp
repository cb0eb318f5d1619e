/*
 * Turns the shared federation secret into a 32-byte key and computes or checks handshake MACs with
 * it. from_secret feeds a fixed context string and the trimmed secret to libsodium's generic hash,
 * then wipes both the hash state and the secret. load only reads the secret from a file first.
 * Both MAC functions build the same transcript text, so a computed MAC verifies exactly when the
 * role, both nonces and both URLs match.
 */
#include "federation_auth.h"

#include <sodium.h>

#include "base/hex.h"
#include "secret_file.h"

namespace hushlane::relay {
namespace {
constexpr std::string_view kKeyContext = "hushlane-federation-key-v1";
constexpr std::size_t kMinSecretBytes = 16;

// Fields are joined by newlines in a fixed order after the role name. Because the role is part of
// the text, the dialer's MAC differs from the acceptor's over the same nonces and URLs.
std::string transcript_text(FederationRole role, const HandshakeTranscript& t) {
  std::string text = "hushlane-federation-v1\n";
  text += role == FederationRole::dialer ? "dialer" : "acceptor";
  for (std::string_view part : {t.acceptor_nonce, t.dialer_nonce, t.dialer_url, t.acceptor_url}) {
    text += '\n';
    text += part;
  }
  return text;
}
}  // namespace

Result<std::shared_ptr<const FederationKey>> FederationKey::from_secret(std::string& secret) {
  // Only the trimmed length is hashed, so trailing whitespace such as a file's final newline
  // leaves the key unchanged.
  std::size_t length = trimmed_secret_length(secret);
  if (length < kMinSecretBytes) {
    wipe(secret);
    // The secret is wiped on this early return too, keeping the promise that it is wiped in every
    // case.
    return fail("federation secret must be at least 16 bytes");
  }
  std::shared_ptr<FederationKey> key(new FederationKey());
  crypto_generichash_state state;
  // The hash is unkeyed, and its output length is set to the key's size.
  crypto_generichash_init(&state, nullptr, 0, key->key_.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kKeyContext.data()),
                            kKeyContext.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(secret.data()), length);
  crypto_generichash_final(&state, key->key_.data(), key->key_.size());
  sodium_memzero(&state, sizeof state);
  wipe(secret);
  return std::shared_ptr<const FederationKey>(std::move(key));
}

Result<std::shared_ptr<const FederationKey>> FederationKey::load(
    const std::filesystem::path& path) {
  auto secret = read_secret_file(path, "federation secret");
  if (!secret) return secret.failure();
  return from_secret(*secret);
}

std::string federation_mac(const FederationKey& key, FederationRole role,
                           const HandshakeTranscript& transcript) {
  std::string text = transcript_text(role, transcript);
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), key.data());
  return to_hex(mac);
}

Status verify_federation_mac(const FederationKey& key, FederationRole role,
                             const HandshakeTranscript& transcript, std::string_view mac_hex) {
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  // A MAC that does not decode to exactly 32 bytes is rejected before any hashing.
  if (!from_hex(mac_hex, mac)) return fail("federation MAC is not 64 hex characters");
  std::string text = transcript_text(role, transcript);
  if (crypto_auth_hmacsha256_verify(mac.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size(), key.data()) != 0) {
    return fail("federation MAC does not match");
  }
  return {};
}

}  // namespace hushlane::relay
