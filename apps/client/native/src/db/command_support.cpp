/*
 * Gives the database commands the current time in whole Unix seconds, truncating the clock's finer
 * ticks toward zero.
 */
#include "db/command_support.h"

#include <chrono>

namespace hushlane::db {

std::int64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
}

}  // namespace hushlane::db
