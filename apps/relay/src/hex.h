#pragma once
// Lowercase hex text for byte strings (nonces, keys, signatures, MACs).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hushlane::relay {

std::string to_hex(std::span<const std::uint8_t> bytes);
// Decodes hex of either case into exactly `out.size()` bytes; fails on any other length or a
// non-hex character.
Status from_hex(std::string_view text, std::span<std::uint8_t> out);
// True for exactly `length` characters of 0-9a-f.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace hushlane::relay
