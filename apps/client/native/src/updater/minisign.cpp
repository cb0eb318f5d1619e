/*
 * Parses and checks minisign public keys and prehashed signatures with libsodium. Keys and
 * signature files are accepted either as their text or as base64 of that text. The package is
 * hashed with BLAKE2b-512 in 64 KiB chunks. verify_minisign then requires a matching 8-byte key
 * id, an Ed25519 signature over that hash, and a global signature over the signature plus the
 * trusted comment.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <vector>

#include "crypto/sodium_init.h"
#include "files/file_chunk.h"

namespace hushlane::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxSignatureText = 4096;

// Splits on \n and strips one trailing \r from each line. A final newline adds no empty line, but
// blank lines inside the text are kept, so line indexes stay fixed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The text itself when it starts like a minisign file, else the text base64 decodes to.
Result<std::string> minisign_text(std::string_view text) {
  text = trim(text);
  // Text that starts with the untrusted-comment header is taken as it is; anything else must
  // decode as base64.
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto decoded = files::from_base64(text);
  if (!decoded) return decoded.failure();
  return std::move(decoded).value();
}

Result<MinisignKey> key_from_line(std::string_view line) {
  auto bytes = files::from_base64(trim(line));
  if (!bytes) return fail("the key line is not base64");
  // 42 bytes, as the copies below read them: a 2-byte algorithm tag, an 8-byte key id and a
  // 32-byte public key.
  if (bytes->size() != 42) return fail("the key line does not hold 42 bytes");
  if (bytes->compare(0, 2, "Ed") != 0) return fail("not an Ed25519 key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
  return key;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view configured) {
  auto invalid = [](const std::string& why) { return fail("invalid update public key: " + why); };
  configured = trim(configured);
  // The length cap is checked before any decoding, so for example a 5000-character value fails at
  // once.
  if (configured.size() > kMaxSignatureText) return invalid("too long");
  // The key line alone decodes to 42 bytes starting "Ed"; a whole file decodes to text.
  if (auto direct = key_from_line(configured)) return direct;
  auto text = minisign_text(configured);
  if (!text) return invalid("neither a key line nor base64 of a public-key file");
  const auto lines = lines_of(*text);
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return invalid("not a minisign public-key file");
  }
  auto key = key_from_line(lines[1]);
  if (!key) return invalid(key.error());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto invalid = [](const std::string& why) { return fail("invalid signature: " + why); };
  if (text.size() > kMaxSignatureText) return invalid("too long");
  auto decoded = minisign_text(text);
  if (!decoded) return invalid("neither a signature file nor base64 of one");
  const auto lines = lines_of(*decoded);
  // Expected lines: untrusted comment, signature line, trusted comment, global signature; anything
  // after the fourth line is ignored.
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return invalid("not a minisign signature file");
  }
  auto signature = files::from_base64(trim(lines[1]));
  // 74 bytes: a 2-byte tag, an 8-byte key id and a 64-byte signature.
  if (!signature || signature->size() != 74) return invalid("the signature line is malformed");
  // Tag "Ed" signs the file itself and is refused; only "ED", which signs the file's BLAKE2b-512
  // hash, gets past here.
  if (signature->compare(0, 2, "Ed") == 0) {
    return invalid("legacy (not prehashed) signatures are not accepted");
  }
  if (signature->compare(0, 2, "ED") != 0) return invalid("unknown signature algorithm");
  auto global = files::from_base64(trim(lines[3]));
  if (!global || global->size() != 64) return invalid("the global signature is malformed");

  MinisignSignature parsed;
  std::memcpy(parsed.key_id.data(), signature->data() + 2, 8);
  std::memcpy(parsed.signature.data(), signature->data() + 10, 64);
  // The trusted comment is kept exactly as it follows the prefix, untrimmed, because the global
  // signature covers these bytes.
  parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(parsed.global_signature.data(), global->data(), 64);
  return parsed;
}

Result<Blake2b512> blake2b512_of_file(const std::filesystem::path& file) {
  crypto::ensure_sodium();
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  crypto_generichash_state state;
  // No key, and the largest output length, which is the size later passed to final.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last short read sets eof but still leaves gcount bytes, so those are hashed before the
  // stream is tested again; only bad() marks a read error.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  if (in.bad()) return fail("cannot read " + file.string());
  Blake2b512 digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       const Blake2b512& digest) {
  crypto::ensure_sodium();
  // The key id is compared first, so a mismatch is reported as the wrong key rather than as a bad
  // signature.
  if (signature.key_id != key.key_id) {
    return fail("signature check failed: signed with another key");
  }
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.public_key.data()) != 0) {
    return fail("signature check failed: the package does not match its signature");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, so any
  // change to the comment makes this check fail.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.public_key.data()) != 0) {
    return fail("signature check failed: the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace hushlane::updater
