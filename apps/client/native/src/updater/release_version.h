#pragma once
// A release version: one to four dot-separated whole numbers ("0.4.8", "1.10"), ordered
// part by part as numbers (1.10 is newer than 1.9); missing parts count as 0.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::updater {

struct ReleaseVersion {
  std::array<std::uint32_t, 4> parts{};
  std::string text;  // as written

  friend bool operator<(const ReleaseVersion& a, const ReleaseVersion& b) {
    return a.parts < b.parts;
  }
  friend bool operator==(const ReleaseVersion& a, const ReleaseVersion& b) {
    return a.parts == b.parts;
  }
};

// Fails with "invalid version `{text}`".
Result<ReleaseVersion> parse_release_version(std::string_view text);

}  // namespace hushlane::updater
