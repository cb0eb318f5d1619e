#pragma once
// IdentityState: the process-wide slot for the loaded identity, empty until setup,
// unlock or migration fills it. Every command that reads or changes the identity holds
// its lock for its run.

#include <optional>

#include "base/guarded.h"
#include "identity/identity.h"

namespace hushlane::identity {

using IdentityState = Guarded<std::optional<Identity>>;

}  // namespace hushlane::identity
