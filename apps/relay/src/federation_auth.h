#pragma once
// Federation authentication: nodes that share a secret prove it to each other with HMAC-SHA256
// over both sides' fresh nonces and URLs. The secret itself never crosses the wire.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane::relay {

// The 32-byte key derived from the configured secret; wiped when destroyed.
class FederationKey {
 public:
  FederationKey(const FederationKey&) = delete;
  FederationKey& operator=(const FederationKey&) = delete;

  // Derives the key from secret text of at least 16 bytes (trailing whitespace ignored).
  // Wipes `secret` in every case.
  static Result<std::shared_ptr<const FederationKey>> from_secret(std::string& secret);
  // Reads the secret from a file; warns when others may read it.
  static Result<std::shared_ptr<const FederationKey>> load(const std::filesystem::path& path);

  const std::uint8_t* data() const { return key_.data(); }

 private:
  FederationKey() = default;
  Secret<32> key_;
};

// The two proofs of the handshake; the role names which side speaks.
enum class FederationRole { dialer, acceptor };

struct HandshakeTranscript {
  std::string_view acceptor_nonce;
  std::string_view dialer_nonce;
  std::string_view dialer_url;
  std::string_view acceptor_url;
};

// Hex MAC that `role` sends to prove it holds the key.
std::string federation_mac(const FederationKey& key, FederationRole role,
                           const HandshakeTranscript& transcript);
// Constant-time check of a received MAC.
Status verify_federation_mac(const FederationKey& key, FederationRole role,
                             const HandshakeTranscript& transcript, std::string_view mac_hex);

}  // namespace hushlane::relay
