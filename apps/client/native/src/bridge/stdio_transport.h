#pragma once
// The bridge as JSON lines: one request per line on `in`, one reply per line on `out`,
// in completion order (which is arrival order, since commands run one at a time).

#include <istream>
#include <ostream>

#include "bridge/command_executor.h"

namespace hushlane::bridge {

inline constexpr std::size_t kMaxRequestLine = 64 * 1024 * 1024;

// Serves until `in` ends, then waits for the queued commands to finish.
void serve_stdio(CommandExecutor& executor, std::istream& in, std::ostream& out);

}  // namespace hushlane::bridge
