#pragma once
// Fetching from the release host: HTTPS with the system's certificate store and a host
// name check (plain http only to this machine, see update_url.h), at most 3 redirects under
// the same rules, a cap on the body, and a time-out on connecting and on every wait for
// data. Blocking: call it from the updater's worker, never from the GUI or command thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace hushlane::updater {

struct FetchLimits {
  std::size_t max_bytes = 0;
  std::chrono::milliseconds timeout{30000};  // connecting, and each wait for data
  int max_redirects = 3;
  const std::atomic<bool>* stop = nullptr;  // when set, the fetch fails at the next piece
};

// The body of `url`. Fails with "fetching {url} failed: {why}".
Result<std::string> fetch_text(const std::string& url, const FetchLimits& limits);

// Writes the body of `url` to `file` (created or truncated). Same failures; on failure the
// file may hold part of the body.
Status fetch_to_file(const std::string& url, const std::filesystem::path& file,
                     const FetchLimits& limits);

}  // namespace hushlane::updater
