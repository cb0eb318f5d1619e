#pragma once
// The content a link proof signs under the link-proof context: which peer signs for which,
// the verifier's nonce (the challenge) and the signer's, and the DTLS certificate
// fingerprints of the link as the signer reads them from its local and remote descriptions.
// Each field is written as a 4-byte big-endian length followed by its bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "crypto/keys.h"

namespace hushlane::crypto {

// Longest fingerprint text taken: a few certificate digests with their algorithm names.
inline constexpr std::size_t kMaxFingerprintText = 1024;

using LinkNonce = std::array<std::uint8_t, 32>;

struct LinkProofFields {
  PublicKey signer{};
  PublicKey verifier{};
  LinkNonce verifier_nonce{};
  LinkNonce signer_nonce{};
  std::string signer_local_fingerprint;
  std::string signer_remote_fingerprint;
};

// A fingerprint text as signed: 1 to kMaxFingerprintText printable ASCII characters.
Status check_fingerprint_text(std::string_view text);

// The bytes signed after the context.
std::vector<std::uint8_t> link_proof_content(const LinkProofFields& fields);

}  // namespace hushlane::crypto
