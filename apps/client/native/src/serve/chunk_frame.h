#pragma once
// Serve mode's binary bridge frames: the file chunk commands read_file_chunk and
// write_part_file with the chunk's bytes raw, instead of as base64 inside a JSON text frame.
// All numbers are little-endian.
//
// Request (page -> core), a 20-byte header, then the path, then (write only) the bytes:
//   0  u32  request id, echoed in the reply
//   4  u16  command: 1 read_file_chunk, 2 write_part_file
//   6  u16  path length in bytes, 1..kMaxChunkPathBytes (UTF-8, no NUL)
//   8  u64  offset in the file, at most 2^63 - 1
//   16 u32  length, at most files::kMaxChunkBytes: the bytes wanted (read) or the bytes that
//           follow the path (write)
// The frame ends right after the path (read) or after `length` bytes (write).
// Success reply (core -> page), a 10-byte header, then the bytes read (none for a write):
//   0  u32  request id
//   4  u16  command, as in the request
//   6  u32  length of what follows
// A failure is answered as the JSON text reply {id, ok: false, error} every command uses, with
// the request id when the frame held one (4 bytes or more) and null otherwise.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace hushlane::serve {

enum class ChunkCommand : std::uint16_t { kReadFileChunk = 1, kWritePartFile = 2 };

inline constexpr std::size_t kChunkRequestHeaderBytes = 20;
inline constexpr std::size_t kChunkReplyHeaderBytes = 10;
inline constexpr std::size_t kMaxChunkPathBytes = 4096;

struct ChunkRequest {
  std::uint32_t id = 0;
  ChunkCommand command = ChunkCommand::kReadFileChunk;
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::string data;  // write_part_file's bytes
};

// Validates every field of one binary frame. Failures name the fault:
// "invalid chunk frame: {what}", or "chunk too large" as write_part_file answers it.
Result<ChunkRequest> parse_chunk_request(std::string_view frame);

// The request id of a frame, for its failure reply: null when the frame is too short to hold one.
Json chunk_request_id(std::string_view frame);

// The success reply frame carrying `bytes`.
std::string chunk_reply(std::uint32_t id, ChunkCommand command, std::string_view bytes);

}  // namespace hushlane::serve
