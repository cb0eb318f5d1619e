#pragma once
// Node log: one line per event on standard error, "[relay] level: text". Secrets, nonces and
// signatures are never logged; peers appear as their first 8 characters.

#include <string>
#include <string_view>

namespace hushlane::relay::log {

enum class Level { debug = 0, info = 1, warn = 2, error = 3 };

// Lines below this level are skipped (default info).
void set_level(Level level);
bool enabled(Level level);
void write(Level level, std::string_view text);

inline void debug(std::string_view text) {
  if (enabled(Level::debug)) write(Level::debug, text);
}
inline void info(std::string_view text) { write(Level::info, text); }
inline void warn(std::string_view text) { write(Level::warn, text); }
inline void error(std::string_view text) { write(Level::error, text); }

// "{first 8 characters}..." of a peer ID.
std::string peer8(std::string_view peer_id);

}  // namespace hushlane::relay::log
