/*
 * Dispatches one parsed binary chunk request to the shared file-chunk code and wraps a success in
 * a binary reply frame. A file-command failure is passed through unchanged.
 */
#include "serve/chunk_commands.h"

#include "files/file_chunk.h"
#include "files/file_commands.h"

namespace hushlane::serve {

Result<std::string> run_chunk_request(const ChunkRequest& request) {
  switch (request.command) {
    case ChunkCommand::kReadFileChunk: {
      auto bytes = files::read_file_chunk(request.path, request.offset, request.length);
      if (!bytes) return bytes.failure();
      return chunk_reply(request.id, request.command, *bytes);
    }
    case ChunkCommand::kWritePartFile: {
      auto written = files::write_part_chunk(request.path, request.offset, request.data);
      if (!written) return written.failure();
      return chunk_reply(request.id, request.command, {});
    }
  }
  // Reached only if the command holds a value outside the enum, which parse_chunk_request already
  // refuses.
  return fail("invalid chunk frame: unknown command");
}

}  // namespace hushlane::serve
