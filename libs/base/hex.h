#pragma once
// Hexadecimal text for byte strings crossing the command boundary: written in lower case,
// read in either case. A decoding failure names the problem ("Odd number of digits", or
// "Invalid character 'g' at position 3"); callers put their own prefix in front.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane {

// Lowercase hexadecimal text of `bytes`.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Bytes of an even-length hexadecimal text in either case.
Result<std::vector<std::uint8_t>> from_hex(std::string_view text);

// Decodes exactly `out.size()` bytes (nonces, keys, signatures); any other length fails with
// "Expected {2 * out.size()} digits".
Status from_hex(std::string_view text, std::span<std::uint8_t> out);

// from_hex for key material: the decoded bytes live in wiped memory.
Result<SecretBytes> secret_from_hex(std::string_view text);

// True for exactly `length` characters of 0-9a-f, the form to_hex writes.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace hushlane
