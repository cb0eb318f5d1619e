/*
 * Parses a dotted version in a single pass, building each part as a number in place; unused parts
 * stay 0.
 */
#include "updater/release_version.h"

namespace hushlane::updater {

Result<ReleaseVersion> parse_release_version(std::string_view text) {
  auto invalid = [&] { return fail("invalid version `" + std::string(text.substr(0, 40)) + "`"); };
  ReleaseVersion version;
  version.text = std::string(text);
  std::size_t part = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '.') {
      // A dot needs digits before it and a free part after it, so "1..2", ".1" and a fifth part
      // all fail.
      if (digits == 0 || ++part == version.parts.size()) return invalid();
      digits = 0;
      continue;
    }
    // At most 9 digits keeps a part below 10^9, inside std::uint32_t.
    if (c < '0' || c > '9' || ++digits > 9) return invalid();
    version.parts[part] = version.parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (digits == 0) return invalid();
  return version;
}

}  // namespace hushlane::updater
