/*
 * Implements the sealed blob with libsodium's IETF ChaCha20-Poly1305. seal_with_nonce writes the
 * nonce first and then the ciphertext with its tag into one buffer. open_sealed takes the nonce
 * back from the blob's first 12 bytes and authenticates the rest. encrypt_with_key and
 * decrypt_with_key are the same pair with a fresh random nonce and empty associated data.
 */
#include "crypto/sealing.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>

#include "crypto/sodium_init.h"

namespace hushlane::crypto {

namespace {

// Both texts are built once at static initialisation, so every refusal carries the same fixed
// wording.
const std::string kSealRefused = std::string("encrypt failed: ") + kSealRefusedDetail;
const std::string kOpenRefused = std::string("decrypt failed: ") + kOpenRefusedDetail;

}  // namespace

Result<std::vector<std::uint8_t>> seal_with_nonce(KeyView key, NonceView nonce,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::span<const std::uint8_t> associated_data) {
  ensure_sodium();
  if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return fail(kSealRefused);
  }
  // One buffer holds the whole blob: a 5-byte plaintext gives 12 + 5 + 16 = 33 bytes.
  std::vector<std::uint8_t> blob(kNonceBytes + plaintext.size() + kTagBytes);
  std::copy(nonce.begin(), nonce.end(), blob.begin());
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(
          blob.data() + kNonceBytes, &written, plaintext.data(), plaintext.size(),
          associated_data.data(), associated_data.size(), nullptr, nonce.data(), key.data()) != 0) {
    return fail(kSealRefused);
  }
  return blob;
}

Result<SecretBytes> open_sealed(KeyView key, std::span<const std::uint8_t> blob,
                                std::span<const std::uint8_t> associated_data) {
  ensure_sodium();
  if (blob.size() < kNonceBytes) return fail("ciphertext too short (missing nonce)");
  const auto sealed = blob.subspan(kNonceBytes);
  // A 27-byte blob leaves 15 bytes after the nonce, too few for the tag, and reports the same text
  // as a wrong key.
  if (sealed.size() < kTagBytes) return fail(kOpenRefused);
  // The cipher adds exactly the tag, so the plaintext size is known before decrypting; a 28-byte
  // blob opens to an empty plaintext.
  SecretBytes plaintext(sealed.size() - kTagBytes);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(
          plaintext.data(), &written, nullptr, sealed.data(), sealed.size(), associated_data.data(),
          associated_data.size(), blob.data(), key.data()) != 0) {
    return fail(kOpenRefused);
  }
  return plaintext;
}

Result<std::vector<std::uint8_t>> encrypt_with_key(KeyView key,
                                                   std::span<const std::uint8_t> plaintext) {
  ensure_sodium();
  std::array<std::uint8_t, kNonceBytes> nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return seal_with_nonce(key, nonce, plaintext, {});
}

Result<SecretBytes> decrypt_with_key(KeyView key, std::span<const std::uint8_t> blob) {
  return open_sealed(key, blob, {});
}

}  // namespace hushlane::crypto
