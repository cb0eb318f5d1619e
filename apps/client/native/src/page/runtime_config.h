#pragma once
// The runtime configuration document, /runtime-config.json beside the page's assets:
// {"version", "relayUrl", "stunServer", "ipLocationUrl"[, "bridgeUrl"]}. Deployment
// values come from the packaged configuration; HUSHLANE_RELAY_URL, HUSHLANE_STUN_SERVER
// and HUSHLANE_IP_LOCATION_URL override them when set and not empty.

#include <optional>
#include <string>

#include "base/json.h"
#include "page/packaged_config.h"

namespace hushlane::page {

inline constexpr const char* kRuntimeConfigPath = "/runtime-config.json";

// `bridge_url` is the loopback bridge of serve mode; the desktop has none.
Json runtime_config(const PackagedConfig& config, const std::optional<std::string>& bridge_url);

}  // namespace hushlane::page
