// Identity and crypto layer against the raw primitives, measured in the same run.
//   Ours/...  our functions (and, for peer and signature work, the command as the client
//             layer calls it: JSON arguments, hex in and out, identity lock)
//   Raw/...   libsodium / libargon2 called directly on preallocated buffers

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "base/hex.h"
#include "bridge/command_registry.h"
#include "crypto/conversation.h"
#include "crypto/ed25519.h"
#include "crypto/sealing.h"
#include "crypto/sodium_init.h"
#include "identity/credential.h"
#include "identity/crypto_commands.h"
#include "identity/identity.h"
#include "identity/identity_state.h"

namespace {

using hushlane::Json;
using hushlane::identity::Identity;
namespace crypto = hushlane::crypto;

// The seed is consecutive bytes starting at first: 1 gives 1..32 and 33 gives 33..64, two distinct
// identities that are the same in every run.
Identity fixed_identity(std::uint8_t first) {
  std::array<std::uint8_t, 32> seed{};
  std::iota(seed.begin(), seed.end(), first);
  return Identity::from_secret_bytes(seed);
}

// Two installations' worth of state: our identity loaded behind the crypto commands.
struct Fixture {
  // The identity held in state is also built from seed 1, so the commands sign and decrypt as
  // self.
  Fixture() : self(fixed_identity(1)), peer(fixed_identity(33)) {
    // Initialises libsodium before any command or raw primitive runs.
    crypto::ensure_sodium();
    crypto::register_crypto_commands(registry, state);
    auto lock = state.lock();
    (**lock).emplace(fixed_identity(1));
  }
  Identity self;
  Identity peer;
  hushlane::identity::IdentityState state;
  hushlane::bridge::CommandRegistry registry;
};

Fixture& fixture() {
  // A function-local static, built on first use and shared by every benchmark.
  static Fixture f;
  return f;
}

// --- Derivation -------------------------------------------------------------------------

void Ours_DeriveIdentity(benchmark::State& state) {
  for (auto _ : state) {
    auto identity = hushlane::identity::derive_identity("alice", "correct horse battery staple");
    benchmark::DoNotOptimize(identity.ok());
  }
}
BENCHMARK(Ours_DeriveIdentity)->Unit(benchmark::kMillisecond);

void Raw_Argon2idAndKeyPairs(benchmark::State& state) {
  const std::string salt = "hushlane:alice";
  const std::string password = "correct horse battery staple";
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  std::array<std::uint8_t, 64> digest{};
  std::array<std::uint8_t, 32> x_pub{};
  for (auto _ : state) {
    // Argon2id with 2 passes, 19 456 KiB of memory and one lane, writing a 32-byte seed.
    argon2id_hash_raw(2, 19456, 1, password.data(), password.size(), salt.data(), salt.size(),
                      seed.data(), seed.size());
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    // crypto_scalarmult_base reads the first 32 bytes of the 64-byte SHA-512 digest and clamps
    // them as the X25519 secret scalar.
    crypto_hash_sha512(digest.data(), seed.data(), seed.size());
    crypto_scalarmult_base(x_pub.data(), digest.data());
    benchmark::DoNotOptimize(x_pub);
  }
}
BENCHMARK(Raw_Argon2idAndKeyPairs)->Unit(benchmark::kMillisecond);

// --- Sealed blobs -----------------------------------------------------------------------

const std::array<std::uint8_t, 32> kKey = [] {
  std::array<std::uint8_t, 32> key{};
  // A fixed key of all 7s, so no key generation enters any timing.
  key.fill(7);
  return key;
}();

void Ours_Seal(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    auto blob = crypto::encrypt_with_key(kKey, plaintext);
    benchmark::DoNotOptimize(blob.ok());
  }
  // Byte counts let the report show throughput for the 1 KiB and 64 KiB cases.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Ours_Seal)->Arg(1024)->Arg(65536);

void Raw_Seal(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  // Layout: 12-byte nonce, ciphertext, 16-byte tag; 1024 bytes of input give a 1052-byte blob.
  std::vector<std::uint8_t> blob(12 + plaintext.size() + 16);
  for (auto _ : state) {
    // A fresh random nonce on each iteration, which also counts in the timing.
    randombytes_buf(blob.data(), 12);
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(blob.data() + 12, &written, plaintext.data(),
                                              plaintext.size(), nullptr, 0, nullptr, blob.data(),
                                              kKey.data());
    benchmark::DoNotOptimize(blob.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Raw_Seal)->Arg(1024)->Arg(65536);

void Ours_Open(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  // The blob comes from our encrypt; Raw_Open reads it assuming the nonce comes first and the tag
  // last.
  const auto blob = crypto::encrypt_with_key(kKey, plaintext).value();
  for (auto _ : state) {
    auto opened = crypto::decrypt_with_key(kKey, blob);
    benchmark::DoNotOptimize(opened.ok());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Ours_Open)->Arg(1024)->Arg(65536);

void Raw_Open(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  const auto blob = crypto::encrypt_with_key(kKey, plaintext).value();
  std::vector<std::uint8_t> out(plaintext.size());
  for (auto _ : state) {
    unsigned long long written = 0;
    const int rc = crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr,
                                                             blob.data() + 12, blob.size() - 12,
                                                             nullptr, 0, blob.data(), kKey.data());
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Raw_Open)->Arg(1024)->Arg(65536);

// --- Peer encryption (1 KiB text) -----------------------------------------------------------

const std::string kText(1024, 'm');

Json peer_args(const Identity& peer, const char* last_key, const std::string& last_value) {
  // Both peer commands take the remote X25519 key and peer ID; only the last key differs, the
  // plaintext for encrypting or the ciphertext hex for decrypting.
  return {{"remoteX25519PublicHex", peer.x25519_public_hex()},
          {"remotePeerId", peer.peer_id()},
          {last_key, last_value}};
}

void Ours_EncryptForPeerCommand(benchmark::State& state) {
  auto& f = fixture();
  const Json args = peer_args(f.peer, "plaintext", kText);
  for (auto _ : state) {
    auto blob = f.registry.call("encrypt_for_peer", args);
    benchmark::DoNotOptimize(blob.ok());
  }
}
BENCHMARK(Ours_EncryptForPeerCommand);

void Ours_SealForPeer(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::uint8_t> text(kText.begin(), kText.end());
  const std::string self_id = f.self.peer_id();
  const std::string peer_id = f.peer.peer_id();
  for (auto _ : state) {
    // The same sealing without JSON, hex or the identity lock, isolating what the command layer
    // adds.
    auto blob = crypto::seal_for_peer(f.self.x25519_secret(), f.peer.x25519_public(), self_id,
                                      peer_id, text);
    benchmark::DoNotOptimize(blob.ok());
  }
}
BENCHMARK(Ours_SealForPeer);

// X25519, HKDF-SHA256 (extract + one expand block) and the seal, on fixed buffers.
void raw_conversation_key(const Identity& self, const Identity& peer, const std::string& info,
                          std::uint8_t* key) {
  std::array<std::uint8_t, 32> shared{};
  std::array<std::uint8_t, 32> prk{};
  const std::array<std::uint8_t, 32> zero_salt{};
  // crypto_scalarmult fails when the shared result is all zeros, which a low-order public key can
  // cause.
  if (crypto_scalarmult(shared.data(), self.x25519_secret().data(), peer.x25519_public().data()) !=
      0) {
    std::abort();  // fixed, valid keys: cannot happen
  }
  crypto_auth_hmacsha256_state hmac;
  // Extract: PRK = HMAC-SHA256 keyed with a 32-byte zero salt over the shared secret.
  crypto_auth_hmacsha256_init(&hmac, zero_salt.data(), zero_salt.size());
  crypto_auth_hmacsha256_update(&hmac, shared.data(), shared.size());
  crypto_auth_hmacsha256_final(&hmac, prk.data());
  const std::uint8_t counter = 1;
  // Expand: one block, HMAC-SHA256 keyed with PRK over info followed by counter 0x01, giving
  // exactly the 32-byte key.
  crypto_auth_hmacsha256_init(&hmac, prk.data(), prk.size());
  crypto_auth_hmacsha256_update(&hmac, reinterpret_cast<const std::uint8_t*>(info.data()),
                                info.size());
  crypto_auth_hmacsha256_update(&hmac, &counter, 1);
  crypto_auth_hmacsha256_final(&hmac, key);
}

std::string info_of(const Identity& a, const Identity& b) {
  const std::string x = a.peer_id();
  const std::string y = b.peer_id();
  // The IDs are sorted, so both sides of a conversation build the same info string.
  return "hushlane-e2e:" + (x < y ? x + ":" + y : y + ":" + x);
}

void Raw_EncryptForPeer(benchmark::State& state) {
  auto& f = fixture();
  const std::string info = info_of(f.self, f.peer);
  std::vector<std::uint8_t> blob(12 + kText.size() + 16);
  std::array<std::uint8_t, 32> key{};
  for (auto _ : state) {
    // The key is derived inside the loop, so each iteration pays for one X25519 and three HMAC
    // passes.
    raw_conversation_key(f.self, f.peer, info, key.data());
    randombytes_buf(blob.data(), 12);
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(
        blob.data() + 12, &written, reinterpret_cast<const std::uint8_t*>(kText.data()),
        kText.size(), nullptr, 0, nullptr, blob.data(), key.data());
    benchmark::DoNotOptimize(blob.data());
  }
}
BENCHMARK(Raw_EncryptForPeer);

void Ours_DecryptFromPeerCommand(benchmark::State& state) {
  auto& f = fixture();
  // Sealed by self toward peer; decrypting as self with the peer's public key gives the same
  // X25519 secret and the same sorted info, so the same key.
  const std::string sealed =
      f.registry.call("encrypt_for_peer", peer_args(f.peer, "plaintext", kText))
          ->get<std::string>();
  const Json args = peer_args(f.peer, "ciphertextHex", sealed);
  for (auto _ : state) {
    auto text = f.registry.call("decrypt_from_peer", args);
    benchmark::DoNotOptimize(text.ok());
  }
}
BENCHMARK(Ours_DecryptFromPeerCommand);

void Raw_DecryptFromPeer(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::uint8_t> text(kText.begin(), kText.end());
  // Sealed once outside the loop; the loop times key derivation plus decryption.
  const auto blob = crypto::seal_for_peer(f.self.x25519_secret(), f.peer.x25519_public(),
                                          f.self.peer_id(), f.peer.peer_id(), text)
                        .value();
  const std::string info = info_of(f.self, f.peer);
  std::vector<std::uint8_t> out(text.size());
  std::array<std::uint8_t, 32> key{};
  for (auto _ : state) {
    raw_conversation_key(f.self, f.peer, info, key.data());
    unsigned long long written = 0;
    const int rc = crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr,
                                                             blob.data() + 12, blob.size() - 12,
                                                             nullptr, 0, blob.data(), key.data());
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(Raw_DecryptFromPeer);

// --- Key-exchange signatures (32-byte message) ------------------------------------------

void Ours_SignKeyExchangeCommand(benchmark::State& state) {
  auto& f = fixture();
  // The key-exchange signature covers the 32-byte X25519 public key.
  const Json args = {{"x25519PublicHex", f.self.x25519_public_hex()}};
  for (auto _ : state) {
    auto signature = f.registry.call("sign_key_exchange", args);
    benchmark::DoNotOptimize(signature.ok());
  }
}
BENCHMARK(Ours_SignKeyExchangeCommand);

void Ours_Sign(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.self.sign(f.self.x25519_public()));
}
BENCHMARK(Ours_Sign);

void Raw_Sign(benchmark::State& state) {
  auto& f = fixture();
  std::array<std::uint8_t, 64> sk{};
  std::array<std::uint8_t, 32> pk{};
  // Rebuilds a libsodium secret key from self.seed(), so the loop times the signature alone.
  crypto_sign_seed_keypair(pk.data(), sk.data(), f.self.seed().data());
  std::array<std::uint8_t, 64> signature{};
  for (auto _ : state) {
    crypto_sign_detached(signature.data(), nullptr, f.self.x25519_public().data(), 32, sk.data());
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(Raw_Sign);

void Ours_VerifyKeyExchangeCommand(benchmark::State& state) {
  auto& f = fixture();
  const Json args = {{"senderEd25519PubHex", f.self.peer_id()},
                     {"x25519PublicHex", f.self.x25519_public_hex()},
                     {"signatureHex", hushlane::to_hex(f.self.sign(f.self.x25519_public()))}};
  for (auto _ : state) {
    auto valid = f.registry.call("verify_key_exchange", args);
    benchmark::DoNotOptimize(valid.ok());
  }
}
BENCHMARK(Ours_VerifyKeyExchangeCommand);

void Ours_DecodeAndVerify(benchmark::State& state) {
  auto& f = fixture();
  const auto signature = f.self.sign(f.self.x25519_public());
  for (auto _ : state) {
    // Each iteration times both the point check on the verifying key and the verification itself.
    const bool decoded = crypto::check_ed25519_point(f.self.verifying_key()).ok();
    const bool valid =
        crypto::verify_ed25519(f.self.verifying_key(), f.self.x25519_public(), signature);
    benchmark::DoNotOptimize(decoded && valid);
  }
}
BENCHMARK(Ours_DecodeAndVerify);

void Raw_Verify(benchmark::State& state) {
  auto& f = fixture();
  const auto signature = f.self.sign(f.self.x25519_public());
  for (auto _ : state) {
    // rc is 0 only when the signature verifies.
    const int rc = crypto_sign_verify_detached(signature.data(), f.self.x25519_public().data(), 32,
                                               f.self.verifying_key().data());
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(Raw_Verify);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
