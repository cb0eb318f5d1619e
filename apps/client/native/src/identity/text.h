#pragma once
// Reading back the small text files of the identity: surrounding whitespace is trimmed,
// where whitespace is every Unicode White_Space character (ASCII blanks, NEL, no-break
// space, the U+2000 block, line and paragraph separators, ideographic space).

#include <string_view>

namespace hushlane::identity {

std::string_view trim_whitespace(std::string_view text);

}  // namespace hushlane::identity
