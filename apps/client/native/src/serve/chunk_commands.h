#pragma once
// Runs one binary chunk request (chunk_frame.h) with the file commands' own code:
// read_file_chunk and write_part_chunk, so either transport reads and writes alike.

#include <string>

#include "base/result.h"
#include "serve/chunk_frame.h"

namespace hushlane::serve {

// The success reply frame, or the command's failure.
Result<std::string> run_chunk_request(const ChunkRequest& request);

}  // namespace hushlane::serve
