#pragma once
// File names as text. Names on disk are bytes; the command results carry UTF-8, with each
// invalid sequence replaced by U+FFFD, and folders are sorted by a lower-cased key.

#include <string>
#include <string_view>

namespace hushlane::files {

// `bytes` as UTF-8; each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Full Unicode lower-casing of UTF-8 text (as used for sort keys): the simple mappings of
// the C.UTF-8 locale, U+0130 to "i" + U+0307, and a capital sigma at the end of a word to
// the final form. Input must be valid UTF-8 (see utf8_lossy).
std::string unicode_lower(std::string_view utf8);

}  // namespace hushlane::files
