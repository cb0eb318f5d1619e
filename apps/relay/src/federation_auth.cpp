#include "federation_auth.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hex.h"
#include "log.h"

namespace hushlane::relay {
namespace {
constexpr std::string_view kKeyContext = "hushlane-federation-key-v1";
constexpr std::size_t kMinSecretBytes = 16;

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
  std::size_t length = secret.size();
  while (length > 0 && (secret[length - 1] == '\n' || secret[length - 1] == '\r' ||
                        secret[length - 1] == ' ' || secret[length - 1] == '\t')) {
    --length;
  }
  if (length < kMinSecretBytes) {
    wipe(secret);
    return fail("federation secret must be at least 16 bytes");
  }
  std::shared_ptr<FederationKey> key(new FederationKey());
  crypto_generichash_state state;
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
  // Plain read(2) into one buffer that from_secret wipes; no stream buffer keeps a copy.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read federation secret file " + path.string());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 4096) {
    ::close(fd);
    return fail("federation secret file " + path.string() +
                " must be a regular file of at most 4096 bytes");
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    log::warn("federation secret file " + path.string() +
              " is readable by other users; chmod 600 it");
  }
  std::string secret(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (filled < secret.size()) {
    ssize_t n = ::read(fd, secret.data() + filled, secret.size() - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  secret.resize(filled);
  return from_secret(secret);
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
  if (!from_hex(mac_hex, mac)) return fail("federation MAC is not 64 hex characters");
  std::string text = transcript_text(role, transcript);
  if (crypto_auth_hmacsha256_verify(mac.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size(), key.data()) != 0) {
    return fail("federation MAC does not match");
  }
  return {};
}

}  // namespace hushlane::relay
