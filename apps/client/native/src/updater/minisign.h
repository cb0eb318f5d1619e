#pragma once
// minisign public keys and signatures, checked with libsodium.
//   key line:        base64("Ed" || key id[8] || Ed25519 public key[32])
//   signature file:  untrusted comment: ...
//                    base64("ED" || key id[8] || Ed25519 signature of BLAKE2b-512(file))
//                    trusted comment: TEXT
//                    base64(Ed25519 signature of (the signature[64] || TEXT))
// Only the prehashed "ED" form is accepted; the legacy "Ed" form (a signature over the
// whole file) is refused.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::updater {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

using Blake2b512 = std::array<unsigned char, 64>;

// A configured public key: base64 of a whole public-key file (comment line and key line)
// or the key line alone. Fails with "invalid update public key: {why}".
Result<MinisignKey> parse_minisign_key(std::string_view configured);

// A signature file's text, or base64 of it. Fails with "invalid signature: {why}".
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// BLAKE2b-512 of a file's bytes, read in pieces.
Result<Blake2b512> blake2b512_of_file(const std::filesystem::path& file);

// Checks the key id, the signature over `digest` and the global signature over the
// signature and its trusted comment. Fails with "signature ...: {why}".
Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       const Blake2b512& digest);

}  // namespace hushlane::updater
