/*
 * Registers the cryptographic commands on the bridge: peer encryption, single and batched; signing
 * and verifying of relay challenges, key exchange, key rotation and link proofs; group-message
 * sealing; and at-rest sealing. Commands that need private keys are wrapped by with_identity,
 * which holds the identity lock for the whole body and hands it the held Identity; the
 * verification and group commands run without it. Arguments arrive as JSON, are read by name
 * through CommandRegistry::argument, and are hex-decoded and size-checked, with command-specific
 * failure texts, before any key is used. seal_texts_for_peer offers batch sealing to native
 * callers.
 */
#include "identity/crypto_commands.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/signing_context.h"
#include "crypto/conversation.h"
#include "crypto/ed25519.h"
#include "crypto/keys.h"
#include "crypto/link_proof.h"
#include "crypto/sealing.h"
#include "crypto/sodium_init.h"
#include "crypto/utf8.h"

namespace hushlane::crypto {

namespace {

using bridge::CommandRegistry;
using identity::Identity;
using identity::IdentityState;

// Views the text's bytes as unsigned bytes without copying; the span is valid only while `text`
// lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A handler that takes the identity lock, answers "No identity loaded" when none is held
// and only then lets `body` look at the arguments.
template <typename Body>
CommandRegistry::Handler with_identity(IdentityState& state, Body body) {
  // `state` is captured by reference, so the IdentityState must outlive the handler. The lock is
  // held while `body` runs, including its argument parsing and cryptography.
  return [&state, body = std::move(body)](const Json& args) -> Result<Json> {
    auto lock = state.lock();
    if (!lock) return lock.failure();
    const std::optional<Identity>& slot = **lock;
    if (!slot) return fail("No identity loaded");
    return body(*slot, args);
  };
}

Result<std::string> text_argument(const char* command, const char* key, const Json& args) {
  return CommandRegistry::argument<std::string>(command, key, args);
}

// Text arguments in the order of `keys`; the first missing or ill-typed one fails.
template <std::size_t N>
Result<std::array<std::string, N>> text_arguments(const char* command,
                                                  const std::array<const char*, N>& keys,
                                                  const Json& args) {
  // Reading stops at the first failing key: with keys {"a", "b"} and both missing, the failure
  // names "a".
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    auto value = text_argument(command, keys[i], args);
    if (!value) return value.failure();
    values[i] = std::move(value).value();
  }
  return values;
}

// Hex decoding with the command's own failure prefix.
Result<std::vector<std::uint8_t>> decode(std::string_view hex, const char* what) {
  auto bytes = from_hex(hex);
  // For example, what = "invalid ciphertext hex" with decoder error e gives "invalid ciphertext
  // hex: e".
  if (!bytes) return fail(std::string(what) + ": " + bytes.error());
  return bytes;
}

Result<PublicKey> decode_remote_key(std::string_view hex) {
  auto bytes = decode(hex, "invalid remote public key hex");
  if (!bytes) return bytes.failure();
  // Length is checked after decoding, so valid hex of the wrong length gets this text rather than
  // the hex one.
  if (bytes->size() != 32) return fail("remote public key must be 32 bytes");
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<Secret<32>> decode_group_key(std::string_view hex) {
  // The length is checked before the 32-byte span is formed, so the span never reaches past the
  // decoded bytes.
  auto bytes = secret_from_hex(hex);
  if (!bytes) return fail("invalid key hex: " + bytes.error());
  if (bytes->size() != 32) return fail("key must be 32 bytes");
  return Secret<32>(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

// The opened bytes as a text, or "decrypted data is not valid UTF-8: {err}".
Result<Json> opened_text(const SecretBytes& opened) {
  // Decrypted bytes must be valid UTF-8 before they become a JSON string.
  if (auto valid = check_utf8(opened); !valid) {
    return fail("decrypted data is not valid UTF-8: " + valid.error());
  }
  return Json(std::string(opened.begin(), opened.end()));
}

Result<Json> encrypt_for_peer(const Identity& self, const Json& args) {
  constexpr const char* kName = "encrypt_for_peer";
  // Arguments are read in a fixed order, so when several are missing the first of them is the one
  // reported.
  auto remote_hex = text_argument(kName, "remoteX25519PublicHex", args);
  if (!remote_hex) return remote_hex.failure();
  auto remote_peer = text_argument(kName, "remotePeerId", args);
  if (!remote_peer) return remote_peer.failure();
  auto plaintext = text_argument(kName, "plaintext", args);
  if (!plaintext) return plaintext.failure();

  auto remote = decode_remote_key(*remote_hex);
  if (!remote) return remote.failure();
  // Both peer IDs are passed along with the keys, own ID first; decrypt_from_peer passes them in
  // the same order, each side naming itself as self.
  auto sealed = seal_for_peer(self.x25519_secret(), *remote, self.peer_id(), *remote_peer,
                              bytes_of(*plaintext));
  if (!sealed) return sealed.failure();
  return Json(to_hex(*sealed));
}

Result<Json> decrypt_from_peer(const Identity& self, const Json& args) {
  constexpr const char* kName = "decrypt_from_peer";
  auto remote_hex = text_argument(kName, "remoteX25519PublicHex", args);
  if (!remote_hex) return remote_hex.failure();
  auto remote_peer = text_argument(kName, "remotePeerId", args);
  if (!remote_peer) return remote_peer.failure();
  auto ciphertext_hex = text_argument(kName, "ciphertextHex", args);
  if (!ciphertext_hex) return ciphertext_hex.failure();

  auto remote = decode_remote_key(*remote_hex);
  if (!remote) return remote.failure();
  auto blob = decode(*ciphertext_hex, "invalid ciphertext hex");
  if (!blob) return blob.failure();
  auto opened = open_from_peer(self.x25519_secret(), *remote, self.peer_id(), *remote_peer, *blob);
  if (!opened) return opened.failure();
  return opened_text(*opened);
}

// Most bodies one encrypt_batch_for_peer or decrypt_batch_from_peer call takes.
constexpr std::size_t kMaxBatchBodies = 1000;

Status check_batch_size(std::size_t count, const char* what) {
  // For example, 1000 items pass, while 1001 fails with "too many plaintexts: 1001 (at most 1000
  // per call)".
  if (count <= kMaxBatchBodies) return {};
  return fail("too many " + std::string(what) + ": " + std::to_string(count) + " (at most " +
              std::to_string(kMaxBatchBodies) + " per call)");
}

// Many plaintexts for one conversation, the key derived once. Each item answers
// {"ciphertextHex"} or {"error"} with the failure text encrypt_for_peer would give for it alone.
Result<Json> encrypt_batch_for_peer(const Identity& self, const Json& args) {
  constexpr const char* kName = "encrypt_batch_for_peer";
  auto remote_hex = text_argument(kName, "remoteX25519PublicHex", args);
  if (!remote_hex) return remote_hex.failure();
  auto remote_peer = text_argument(kName, "remotePeerId", args);
  if (!remote_peer) return remote_peer.failure();
  auto plaintexts = CommandRegistry::argument<std::vector<std::string>>(kName, "plaintexts", args);
  if (!plaintexts) return plaintexts.failure();
  // The count is checked before the remote key is decoded, so an oversized batch fails on its size
  // even when the key is also bad.
  if (auto size = check_batch_size(plaintexts->size(), "plaintexts"); !size) {
    return size.failure();
  }
  auto remote = decode_remote_key(*remote_hex);
  if (!remote) return remote.failure();
  // One key derivation serves every item; `sealed` has one entry per plaintext, in order, each
  // holding a value or an error.
  auto sealed =
      seal_many_for_peer(self.x25519_secret(), *remote, self.peer_id(), *remote_peer, *plaintexts);
  Json results = Json::array();
  // A per-item failure becomes an {"error"} entry, so one bad item never fails the whole command.
  for (const auto& item : sealed) {
    if (item) {
      results.push_back(Json{{"ciphertextHex", to_hex(*item)}});
    } else {
      results.push_back(Json{{"error", item.error()}});
    }
  }
  return results;
}

// Many bodies of one conversation, the key derived once. Each item answers {"plaintext"} or
// {"error"} with the failure text decrypt_from_peer would give for it alone.
Result<Json> decrypt_batch_from_peer(const Identity& self, const Json& args) {
  constexpr const char* kName = "decrypt_batch_from_peer";
  auto remote_hex = text_argument(kName, "remoteX25519PublicHex", args);
  if (!remote_hex) return remote_hex.failure();
  auto remote_peer = text_argument(kName, "remotePeerId", args);
  if (!remote_peer) return remote_peer.failure();
  auto ciphertexts =
      CommandRegistry::argument<std::vector<std::string>>(kName, "ciphertextHexes", args);
  if (!ciphertexts) return ciphertexts.failure();
  if (auto size = check_batch_size(ciphertexts->size(), "ciphertexts"); !size) {
    return size.failure();
  }
  auto remote = decode_remote_key(*remote_hex);
  if (!remote) return remote.failure();

  // bad_hex and blobs run parallel to the input. An undecodable entry keeps an empty blob, so the
  // indexes still line up with the answers of open_many_from_peer.
  std::vector<std::optional<Failure>> bad_hex(ciphertexts->size());
  std::vector<std::vector<std::uint8_t>> blobs(ciphertexts->size());
  for (std::size_t i = 0; i < ciphertexts->size(); ++i) {
    auto blob = decode((*ciphertexts)[i], "invalid ciphertext hex");
    if (blob) {
      blobs[i] = std::move(blob).value();
    } else {
      bad_hex[i] = blob.failure();
    }
  }
  auto opened =
      open_many_from_peer(self.x25519_secret(), *remote, self.peer_id(), *remote_peer, blobs);
  Json results = Json::array();
  for (std::size_t i = 0; i < opened.size(); ++i) {
    // A hex failure takes precedence over whatever opening the empty blob gave, then an opening
    // failure, then the UTF-8 check. For example, ["zz", good] answers an "invalid ciphertext hex"
    // error first, then a plaintext.
    Result<Json> text = bad_hex[i]  ? Result<Json>(*bad_hex[i])
                        : opened[i] ? opened_text(*opened[i])
                                    : Result<Json>(opened[i].failure());
    if (text) {
      results.push_back(Json{{"plaintext", std::move(text).value()}});
    } else {
      results.push_back(Json{{"error", text.error()}});
    }
  }
  return results;
}

Json signature_for(const Identity& self, SigningPurpose purpose,
                   std::span<const std::uint8_t> content) {
  // Signs signed_bytes(purpose, content) rather than the bare content, the same framing that
  // signature_holds verifies against.
  return Json(to_hex(self.sign(signed_bytes(purpose, content))));
}

// Exactly 32 bytes of hex; `what` names the value in the failure texts.
Result<std::array<std::uint8_t, 32>> decode_32(std::string_view hex, const std::string& what) {
  // For example, what = "nonce" gives either "invalid nonce hex: {err}" or "nonce must be 32
  // bytes".
  auto bytes = decode(hex, ("invalid " + what + " hex").c_str());
  if (!bytes) return bytes.failure();
  if (bytes->size() != 32) return fail(what + " must be 32 bytes");
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// A signer's Ed25519 public key (a peer ID): 32 bytes that decode to a curve point.
Result<PublicKey> decode_signer(std::string_view hex) {
  auto key = decode_32(hex, "ed25519 public key");
  if (!key) return key.failure();
  // A 32-byte value that is not a curve point is refused here, before any verification.
  if (auto point = check_ed25519_point(*key); !point) {
    return fail("invalid ed25519 public key: " + point.error());
  }
  return key;
}

Result<std::array<std::uint8_t, 64>> decode_signature(std::string_view hex) {
  auto signature = decode(hex, "invalid signature hex");
  if (!signature) return signature.failure();
  if (signature->size() != 64) return fail("signature must be 64 bytes");
  std::array<std::uint8_t, 64> out{};
  std::copy(signature->begin(), signature->end(), out.begin());
  return out;
}

// Whether `signature` by `signer` holds over `content` under `purpose`. A signature that does
// not hold is an answer (false), not a failure.
Json signature_holds(const PublicKey& signer, SigningPurpose purpose,
                     std::span<const std::uint8_t> content,
                     const std::array<std::uint8_t, 64>& signature) {
  return Json(verify_ed25519(signer, signed_bytes(purpose, content), signature));
}

Result<Json> sign_relay_challenge(const Identity& self, const Json& args) {
  auto nonce_hex = text_argument("sign_relay_challenge", "nonceHex", args);
  if (!nonce_hex) return nonce_hex.failure();
  // The relay nonce must be exactly 32 bytes; it is signed framed as kRelayChallenge.
  auto nonce = decode_32(*nonce_hex, "nonce");
  if (!nonce) return nonce.failure();
  return signature_for(self, SigningPurpose::kRelayChallenge, *nonce);
}

Result<Json> sign_key_exchange(const Identity& self, const Json& args) {
  auto key_hex = text_argument("sign_key_exchange", "x25519PublicHex", args);
  if (!key_hex) return key_hex.failure();
  // The key is signed as given, under kKeyExchange; nothing compares it with this identity's own
  // X25519 key.
  auto key = decode_32(*key_hex, "x25519 public key");
  if (!key) return key.failure();
  return signature_for(self, SigningPurpose::kKeyExchange, *key);
}

// Verification of a signed 32-byte key. `sigv` absent or 1 is the old form, a signature over
// the key bytes alone, still sent by older peers; 2 is the signature under `purpose`.
Result<Json> verify_signed_key(SigningPurpose purpose, const std::string& what,
                               const std::string& signer_hex, const std::string& key_hex,
                               const std::string& signature_hex, std::optional<int> sigv) {
  // For example, sigv 3 fails with "unsupported signature version 3" before anything is decoded.
  if (sigv && *sigv != 1 && *sigv != 2) {
    return fail("unsupported signature version " + std::to_string(*sigv));
  }
  auto signer = decode_signer(signer_hex);
  if (!signer) return signer.failure();
  auto key = decode_32(key_hex, what);
  if (!key) return key.failure();
  auto signature = decode_signature(signature_hex);
  if (!signature) return signature.failure();
  // The version is chosen only after all three values have decoded, so malformed input fails the
  // same way under either version.
  if (sigv.value_or(1) == 1) return Json(verify_ed25519(*signer, *key, *signature));
  return signature_holds(*signer, purpose, *key, *signature);
}

Result<LinkProofFields> link_proof_fields(const PublicKey& signer, const std::string& verifier_hex,
                                          const std::string& verifier_nonce_hex,
                                          const std::string& signer_nonce_hex,
                                          const std::string& local_fingerprint,
                                          const std::string& remote_fingerprint) {
  LinkProofFields fields;
  fields.signer = signer;
  // Fields decode in a fixed order (verifier, verifier nonce, signer nonce, then the two
  // fingerprints), so the first bad one is reported.
  auto verifier = decode_32(verifier_hex, "verifier peer ID");
  if (!verifier) return verifier.failure();
  fields.verifier = *verifier;
  auto verifier_nonce = decode_32(verifier_nonce_hex, "verifier nonce");
  if (!verifier_nonce) return verifier_nonce.failure();
  fields.verifier_nonce = *verifier_nonce;
  auto signer_nonce = decode_32(signer_nonce_hex, "signer nonce");
  if (!signer_nonce) return signer_nonce.failure();
  fields.signer_nonce = *signer_nonce;
  if (auto checked = check_fingerprint_text(local_fingerprint); !checked) {
    // The checker's text is prefixed with the side that failed, for example "local " followed by
    // the error.
    return fail("local " + checked.error());
  }
  if (auto checked = check_fingerprint_text(remote_fingerprint); !checked) {
    return fail("remote " + checked.error());
  }
  // Once checked, the fingerprints are stored exactly as given.
  fields.signer_local_fingerprint = local_fingerprint;
  fields.signer_remote_fingerprint = remote_fingerprint;
  return fields;
}

Result<Json> sign_link_proof(const Identity& self, const Json& args) {
  auto values = text_arguments<5>("sign_link_proof",
                                  {"verifierPeerId", "verifierNonceHex", "signerNonceHex",
                                   "localFingerprint", "remoteFingerprint"},
                                  args);
  if (!values) return values.failure();
  const auto& [verifier, verifier_nonce, signer_nonce, local, remote] = *values;
  // The signer here is this identity's verifying key, so this command makes proofs only as the
  // held identity.
  auto fields = link_proof_fields(self.verifying_key(), verifier, verifier_nonce, signer_nonce,
                                  local, remote);
  if (!fields) return fields.failure();
  // Signing and verification both build the signed bytes with link_proof_content from the same
  // fields, so identical inputs give identical bytes.
  return signature_for(self, SigningPurpose::kLinkProof, link_proof_content(*fields));
}

Result<Json> verify_link_proof(const Json& args) {
  auto values =
      text_arguments<7>("verify_link_proof",
                        {"signerPeerId", "verifierPeerId", "verifierNonceHex", "signerNonceHex",
                         "signerLocalFingerprint", "signerRemoteFingerprint", "signatureHex"},
                        args);
  if (!values) return values.failure();
  const auto& [signer_hex, verifier, verifier_nonce, signer_nonce, local, remote, signature_hex] =
      *values;
  // The signer comes from the arguments here and is checked as a curve point before the fields are
  // built.
  auto signer = decode_signer(signer_hex);
  if (!signer) return signer.failure();
  auto fields = link_proof_fields(*signer, verifier, verifier_nonce, signer_nonce, local, remote);
  if (!fields) return fields.failure();
  auto signature = decode_signature(signature_hex);
  if (!signature) return signature.failure();
  return signature_holds(*signer, SigningPurpose::kLinkProof, link_proof_content(*fields),
                         *signature);
}

Result<Json> generate_group_key() {
  // Libsodium is initialised before randombytes_buf fills the 32-byte key; the key is answered as
  // 64 hex characters.
  ensure_sodium();
  Secret<32> key;
  randombytes_buf(key.data(), key.size());
  return Json(to_hex(key.span()));
}

Result<Json> encrypt_group_message(const std::string& key_hex, const std::string& plaintext) {
  auto key = decode_group_key(key_hex);
  if (!key) return key.failure();
  // Group messages use the caller's key directly and no identity is involved, so these commands
  // also work while locked.
  auto sealed = encrypt_with_key(key->span(), bytes_of(plaintext));
  if (!sealed) return sealed.failure();
  return Json(to_hex(*sealed));
}

Result<Json> decrypt_group_message(const std::string& key_hex, const std::string& ciphertext_hex) {
  auto key = decode_group_key(key_hex);
  if (!key) return key.failure();
  auto blob = decode(ciphertext_hex, "invalid ciphertext hex");
  if (!blob) return blob.failure();
  auto opened = decrypt_with_key(key->span(), *blob);
  if (!opened) return opened.failure();
  return opened_text(*opened);
}

Result<Json> encrypt_at_rest(const Identity& self, const Json& args) {
  auto plaintext_hex = text_argument("encrypt_at_rest", "plaintextHex", args);
  if (!plaintext_hex) return plaintext_hex.failure();
  // The plaintext is arbitrary bytes given as hex; the answer is the sealed bytes as hex.
  auto plaintext = secret_from_hex(*plaintext_hex);
  if (!plaintext) return fail("invalid plaintext hex: " + plaintext.error());
  // The at-rest key is derived from this identity's X25519 secret on each call, so it follows the
  // held identity and is not stored.
  const Secret<32> key = at_rest_key(self.x25519_secret());
  auto sealed = encrypt_with_key(key.span(), *plaintext);
  if (!sealed) return sealed.failure();
  return Json(to_hex(*sealed));
}

Result<Json> decrypt_at_rest(const Identity& self, const Json& args) {
  auto ciphertext_hex = text_argument("decrypt_at_rest", "ciphertextHex", args);
  if (!ciphertext_hex) return ciphertext_hex.failure();
  auto blob = decode(*ciphertext_hex, "invalid ciphertext hex");
  if (!blob) return blob.failure();
  const Secret<32> key = at_rest_key(self.x25519_secret());
  auto opened = decrypt_with_key(key.span(), *blob);
  // Success answers the opened bytes as hex rather than text, since they may be binary.
  if (opened) return Json(to_hex(*opened));
  // Group keys stored before at-rest sealing are 32 raw bytes in hex: handed back
  // unchanged, so the caller can recognise them and store them again sealed.
  if (ciphertext_hex->size() == 64) return Json(*ciphertext_hex);
  // For example, 64 hex characters that do not open come back unchanged, while 66 characters that
  // do not open fail with the decryption error.
  return opened.failure();
}

}  // namespace

// Unlike encrypt_batch_for_peer, the first item that fails to seal fails the whole call, and no
// batch-size limit is applied.
Result<std::vector<std::string>> seal_texts_for_peer(const Identity& self,
                                                     std::string_view remote_x25519_hex,
                                                     std::string_view remote_peer_id,
                                                     std::span<const std::string> plaintexts) {
  auto remote = decode_remote_key(remote_x25519_hex);
  if (!remote) return remote.failure();
  auto sealed =
      seal_many_for_peer(self.x25519_secret(), *remote, self.peer_id(), remote_peer_id, plaintexts);
  std::vector<std::string> hex;
  hex.reserve(sealed.size());
  for (auto& item : sealed) {
    if (!item) return item.failure();
    hex.push_back(to_hex(*item));
  }
  return hex;
}

// Handlers wrapped by with_identity, and verify_link_proof, are added raw and read the JSON
// themselves; the others go through add with their parameter names listed.
void register_crypto_commands(CommandRegistry& registry, IdentityState& state) {
  registry.add_raw("get_x25519_public_key",
                   with_identity(state, [](const Identity& self, const Json&) -> Result<Json> {
                     // Answers only the public key, yet still requires an unlocked identity.
                     return Json(self.x25519_public_hex());
                   }));
  registry.add_raw("encrypt_for_peer", with_identity(state, encrypt_for_peer));
  registry.add_raw("encrypt_batch_for_peer", with_identity(state, encrypt_batch_for_peer));
  registry.add_raw("decrypt_from_peer", with_identity(state, decrypt_from_peer));
  registry.add_raw("decrypt_batch_from_peer", with_identity(state, decrypt_batch_from_peer));
  registry.add_raw("sign_relay_challenge", with_identity(state, sign_relay_challenge));
  registry.add_raw("sign_key_exchange", with_identity(state, sign_key_exchange));
  registry.add(
      "verify_key_exchange", {"senderEd25519PubHex", "x25519PublicHex", "signatureHex", "sigv"},
      [](std::string signer, std::string key, std::string signature, std::optional<int> sigv) {
        return verify_signed_key(SigningPurpose::kKeyExchange, "x25519 public key", signer, key,
                                 signature, sigv);
      });
  registry.add(
      "verify_key_rotation", {"oldPublicKeyHex", "newPublicKeyHex", "signatureHex", "sigv"},
      [](std::string signer, std::string key, std::string signature, std::optional<int> sigv) {
        return verify_signed_key(SigningPurpose::kKeyRotation, "new public key", signer, key,
                                 signature, sigv);
      });
  registry.add_raw("sign_link_proof", with_identity(state, sign_link_proof));
  // Verifying a link proof needs no private key, so this handler is not wrapped by with_identity.
  registry.add_raw("verify_link_proof", verify_link_proof);
  registry.add("generate_group_key", {}, [] { return generate_group_key(); });
  registry.add(
      "encrypt_group_message", {"keyHex", "plaintext"},
      [](std::string key, std::string plaintext) { return encrypt_group_message(key, plaintext); });
  registry.add("decrypt_group_message", {"keyHex", "ciphertextHex"},
               [](std::string key, std::string ciphertext) {
                 return decrypt_group_message(key, ciphertext);
               });
  registry.add_raw("encrypt_at_rest", with_identity(state, encrypt_at_rest));
  registry.add_raw("decrypt_at_rest", with_identity(state, decrypt_at_rest));
}

}  // namespace hushlane::crypto
