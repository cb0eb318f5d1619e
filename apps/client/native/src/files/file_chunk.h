#pragma once
// Reading a file in chunks for sending: one read of at most kMaxChunkBytes at an offset,
// answered as its raw bytes or as standard base64 with padding. Reading is not confined to any
// folder.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::files {

inline constexpr std::uint64_t kMaxChunkBytes = 262144;

// One read of min(length, kMaxChunkBytes) bytes at `offset`; fewer bytes (none at or past
// the end) are not an error. Failures: "failed to open file: {err}",
// "failed to seek: {err}", "failed to read: {err}".
Result<std::string> read_file_chunk(const std::string& path, std::uint64_t offset,
                                    std::uint64_t length);

// read_file_chunk, answered as base64.
Result<std::string> read_file_chunk_base64(const std::string& path, std::uint64_t offset,
                                           std::uint64_t length);

// Standard base64 (RFC 4648 section 4) with padding.
std::string to_base64(const unsigned char* data, std::size_t size);

// The bytes of standard base64 text with padding. Failure: "invalid base64".
Result<std::string> from_base64(std::string_view text);

}  // namespace hushlane::files
