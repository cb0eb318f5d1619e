#pragma once
// Checks that opened bytes are well-formed UTF-8 before they become a text. The failure
// names where decoding stopped: "invalid utf-8 sequence of 2 bytes from index 5" or
// "incomplete utf-8 byte sequence from index 7".

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace hushlane::crypto {

Status check_utf8(std::span<const std::uint8_t> bytes);
Status check_utf8(std::string_view text);

}  // namespace hushlane::crypto
