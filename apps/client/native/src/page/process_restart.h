#pragma once
// Restarting the running program in place: the installed program (`program`, the path
// it was started from, which after an update holds the new release) with the same
// arguments, in the same process (so whoever waits for it keeps waiting for the new
// one). Every descriptor above standard error is closed across the exec, so listening
// sockets and open files of the old run do not leak into the new one. Call it after the
// exit event, with nothing left to finish.

#include <filesystem>

#include "base/result.h"

namespace hushlane::page {

// Returns only when the exec failed: "restart failed: {err}".
Status restart_program(const std::filesystem::path& program, char** argv);

}  // namespace hushlane::page
