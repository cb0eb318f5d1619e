/*
 * Derives a 32-byte Argon2id key from a password and a salt through libargon2's argon2_ctx, with
 * no secret or associated data, and reports any failure with libargon2's own error message.
 */
#include "crypto/argon2id.h"

#include <argon2.h>

#include <limits>

namespace hushlane::crypto {

Result<Secret<32>> argon2id(std::string_view password, std::span<const std::uint8_t> salt,
                            const Argon2Params& params) {
  constexpr auto kMaxLength = std::numeric_limits<std::uint32_t>::max();
  // Lengths are checked before the 32-bit casts below, since a longer size would wrap around in
  // the context fields.
  if (password.size() > kMaxLength) return fail(argon2_error_message(ARGON2_PWD_TOO_LONG));
  if (salt.size() > kMaxLength) return fail(argon2_error_message(ARGON2_SALT_TOO_LONG));

  Secret<32> out;
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only writes to the password when asked to clear it, which we do not ask.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = params.passes;
  context.m_cost = params.memory_kib;
  context.lanes = params.lanes;
  // One thread per lane, so kPasswordParams with 1 lane runs on a single thread.
  context.threads = params.lanes;
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  // argon2_ctx does the remaining parameter checks, such as a salt that is too short, and answers
  // them through status.
  const int status = argon2_ctx(&context, Argon2_id);
  if (status != ARGON2_OK) return fail(argon2_error_message(status));
  return out;
}

}  // namespace hushlane::crypto
