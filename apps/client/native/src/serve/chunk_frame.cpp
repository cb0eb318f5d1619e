/*
 * Decodes and encodes the little-endian binary chunk frames. parse_chunk_request checks the header
 * fields in frame order and then the exact total size before copying the path and data.
 * chunk_request_id recovers an id for failure replies even from a broken frame. chunk_reply writes
 * the 10-byte success header followed by the bytes.
 */
#include "serve/chunk_frame.h"

#include <limits>

#include "files/file_chunk.h"

namespace hushlane::serve {

namespace {

// Builds a T from sizeof(T) bytes starting at `at`, lowest byte first, so bytes 01 02 give 0x0201
// = 513. The caller must already have checked that the frame is long enough.
template <typename T>
T read_le(std::string_view frame, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<unsigned char>(frame[at + i])) << (8 * i);
  }
  return value;
}

// The inverse of read_le: appends the value's bytes lowest first, so 513 as u16 appends 01 then
// 02.
template <typename T>
void append_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

Failure invalid(const std::string& what) { return fail("invalid chunk frame: " + what); }

}  // namespace

Result<ChunkRequest> parse_chunk_request(std::string_view frame) {
  if (frame.size() < kChunkRequestHeaderBytes) return invalid("truncated header");
  ChunkRequest request;
  request.id = read_le<std::uint32_t>(frame, 0);
  const auto command = read_le<std::uint16_t>(frame, 4);
  if (command != static_cast<std::uint16_t>(ChunkCommand::kReadFileChunk) &&
      command != static_cast<std::uint16_t>(ChunkCommand::kWritePartFile)) {
    return invalid("unknown command " + std::to_string(command));
  }
  request.command = static_cast<ChunkCommand>(command);
  const auto path_bytes = read_le<std::uint16_t>(frame, 6);
  if (path_bytes == 0 || path_bytes > kMaxChunkPathBytes) {
    return invalid("path length " + std::to_string(path_bytes));
  }
  request.offset = read_le<std::uint64_t>(frame, 8);
  // Keeps the offset within 0..2^63-1, so it also fits a signed 64-bit value.
  if (request.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid("offset too large");
  }
  request.length = read_le<std::uint32_t>(frame, 16);
  // Unlike the other failures here, this text has no "invalid chunk frame" prefix.
  if (request.length > files::kMaxChunkBytes) return fail("chunk too large");

  const std::size_t data_bytes =
      request.command == ChunkCommand::kWritePartFile ? request.length : 0;
  // For example, a write with a 10-byte path and length 100 expects 20 + 10 + 100 = 130 bytes. A
  // read with the same path expects exactly 30 bytes whatever its length, since length is then the
  // amount wanted.
  const std::size_t expected = kChunkRequestHeaderBytes + path_bytes + data_bytes;
  if (frame.size() != expected) {
    return invalid(std::to_string(frame.size()) + " bytes, expected " + std::to_string(expected));
  }
  request.path = std::string(frame.substr(kChunkRequestHeaderBytes, path_bytes));
  if (request.path.find('\0') != std::string::npos) return invalid("path holds a NUL byte");
  // For a read this is always empty, because the exact-size check left nothing after the path.
  request.data = std::string(frame.substr(kChunkRequestHeaderBytes + path_bytes));
  return request;
}

Json chunk_request_id(std::string_view frame) {
  if (frame.size() < sizeof(std::uint32_t)) return Json(nullptr);
  return Json(read_le<std::uint32_t>(frame, 0));
}

std::string chunk_reply(std::uint32_t id, ChunkCommand command, std::string_view bytes) {
  std::string out;
  out.reserve(kChunkReplyHeaderBytes + bytes.size());
  append_le(out, id);
  append_le(out, static_cast<std::uint16_t>(command));
  append_le(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
  return out;
}

}  // namespace hushlane::serve
