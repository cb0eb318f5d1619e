#pragma once
// Reads a secret from a file the operator prepared (federation secret, TURN shared secret).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::relay {

// The whole file (a regular file of at most 4096 bytes), read into one buffer with read(2) so
// no stream buffer keeps a copy; the caller wipes it. Warns when others may read the file.
// `what` names the secret in messages ("federation secret").
Result<std::string> read_secret_file(const std::filesystem::path& path, std::string_view what);

// Length of `secret` without trailing whitespace (a newline left by an editor or echo).
std::size_t trimmed_secret_length(std::string_view secret);

}  // namespace hushlane::relay
