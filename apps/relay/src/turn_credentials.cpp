/*
 * Makes TURN REST credentials. hmac_sha1 builds the MAC from Beast's SHA-1. TurnSecret holds the
 * shared key and turns a username into base64 of that MAC. ice_servers_with_turn appends a TURN
 * entry with an expiring username to the configured ICE servers. A TurnSecret comes only from
 * from_secret or load, which trim and length-check the bytes and wipe the source string whatever
 * the outcome.
 */
#include "turn_credentials.h"

#include <sodium.h>

#include <boost/beast/core/detail/sha1.hpp>

#include "base/secret.h"
#include "secret_file.h"

namespace hushlane::relay {
namespace {
namespace sha1 = boost::beast::detail;
constexpr std::size_t kBlock = 64;
constexpr std::size_t kMinSecretBytes = 16;

}  // namespace

std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key,
                                       std::string_view message) {
  std::array<std::uint8_t, kBlock> block{};
  sha1::sha1_context context{};
  // A key longer than the 64-byte SHA-1 block is first hashed down to 20 bytes; a shorter key is
  // zero-padded, because block starts as all zeros.
  if (key.size() > kBlock) {
    sha1::init(context);
    sha1::update(context, key.data(), key.size());
    sha1::finish(context, block.data());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<std::uint8_t, kBlock> pad{};
  std::array<std::uint8_t, 20> inner{};
  // Inner pass: SHA-1 of the key block XOR 0x36, followed by the message.
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  sha1::init(context);
  sha1::update(context, pad.data(), pad.size());
  sha1::update(context, message.data(), message.size());
  sha1::finish(context, inner.data());

  std::array<std::uint8_t, 20> out{};
  // Outer pass, reusing pad: SHA-1 of the key block XOR 0x5c, followed by the 20-byte inner
  // digest.
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  sha1::init(context);
  sha1::update(context, pad.data(), pad.size());
  sha1::update(context, inner.data(), inner.size());
  sha1::finish(context, out.data());

  // Every key-derived buffer and the hash state are wiped before returning; only the MAC leaves.
  sodium_memzero(block.data(), block.size());
  sodium_memzero(pad.data(), pad.size());
  sodium_memzero(inner.data(), inner.size());
  sodium_memzero(&context, sizeof context);
  return out;
}

TurnSecret::~TurnSecret() {
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
}

Result<std::shared_ptr<const TurnSecret>> TurnSecret::from_secret(std::string& secret) {
  std::size_t length = trimmed_secret_length(secret);
  // The length is measured after trimming, so 15 characters followed by a newline are refused even
  // though the file holds 16 bytes.
  if (length < kMinSecretBytes) {
    wipe(secret);
    secret.clear();
    return fail("TURN secret must be at least 16 bytes");
  }
  std::shared_ptr<TurnSecret> out(new TurnSecret());
  // Only the trimmed prefix is copied, so a trailing newline never becomes part of the HMAC key.
  out->bytes_.assign(secret.begin(), secret.begin() + static_cast<std::ptrdiff_t>(length));
  wipe(secret);
  secret.clear();
  return std::shared_ptr<const TurnSecret>(std::move(out));
}

Result<std::shared_ptr<const TurnSecret>> TurnSecret::load(const std::filesystem::path& path) {
  auto secret = read_secret_file(path, "TURN secret");
  if (!secret) return secret.failure();
  return from_secret(*secret);
}

std::string TurnSecret::credential(std::string_view username) const {
  auto mac = hmac_sha1(bytes_, username);
  // The encoded length counts a terminating NUL: 20 MAC bytes give 28 base64 characters plus one,
  // so text is 29 long until the resize below.
  std::string text(sodium_base64_ENCODED_LEN(mac.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), mac.data(), mac.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

Json ice_servers_with_turn(const Json& configured, const TurnConfig& turn, std::string_view peer_id,
                           std::chrono::system_clock::time_point now) {
  Json servers = configured;
  // Without URLs or without a secret, no TURN entry is added and the configured list comes back
  // unchanged.
  if (turn.urls.empty() || !turn.secret) return servers;
  auto expiry =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()) + turn.lifetime;
  std::string username = std::to_string(expiry.count()) + ":" + std::string(peer_id);
  servers.push_back(Json{{"urls", turn.urls},
                         {"username", username},
                         {"credential", turn.secret->credential(username)}});
  return servers;
}

}  // namespace hushlane::relay
