/*
 * Writes levelled log lines to standard error, filtered by a process-wide atomic minimum level
 * that set_level can change from any thread.
 */
#include "log.h"

#include <atomic>
#include <cstdio>

namespace hushlane::relay::log {
namespace {
std::atomic<int> g_level{static_cast<int>(Level::info)};

const char* name(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warn:
      return "warn";
    case Level::error:
      return "error";
  }
  // Only a value outside the four enumerators reaches this line; it is labelled info.
  return "info";
}
}  // namespace

void set_level(Level level) { g_level.store(static_cast<int>(level)); }

bool enabled(Level level) { return static_cast<int>(level) >= g_level.load(); }

void write(Level level, std::string_view text) {
  if (!enabled(level)) return;
  std::fprintf(stderr, "[relay] %s: %.*s\n", name(level), static_cast<int>(text.size()),
               text.data());
}

// Keeps at most 8 characters; a shorter ID is kept whole and still gets the ellipsis.
std::string peer8(std::string_view peer_id) { return std::string(peer_id.substr(0, 8)) + "..."; }

}  // namespace hushlane::relay::log
