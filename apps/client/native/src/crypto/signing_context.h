#pragma once
// Signing contexts. Every signature made with an identity key covers one fixed context text
// (ASCII, its final zero byte included) followed by the content, one context per purpose, so
// a signature made for one purpose never verifies as another and no signature is ever made
// over bytes a caller chose alone. Header-only: the relay node checks challenge answers with
// the same text.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace hushlane::crypto {

enum class SigningPurpose { kRelayChallenge, kKeyExchange, kKeyRotation, kLinkProof };

// The context text of `purpose`, final zero byte included.
constexpr std::string_view signing_context(SigningPurpose purpose) {
  using std::string_view_literals::operator""sv;
  switch (purpose) {
    case SigningPurpose::kRelayChallenge:
      return "hushlane relay challenge v1\0"sv;
    case SigningPurpose::kKeyExchange:
      return "hushlane key exchange v1\0"sv;
    case SigningPurpose::kKeyRotation:
      return "hushlane key rotation v1\0"sv;
    case SigningPurpose::kLinkProof:
      return "hushlane link proof v1\0"sv;
  }
  return {};
}

// The bytes actually signed for `purpose`: its context followed by `content`.
inline std::vector<std::uint8_t> signed_bytes(SigningPurpose purpose,
                                              std::span<const std::uint8_t> content) {
  const std::string_view context = signing_context(purpose);
  std::vector<std::uint8_t> bytes(context.begin(), context.end());
  bytes.insert(bytes.end(), content.begin(), content.end());
  return bytes;
}

}  // namespace hushlane::crypto
