#pragma once
// The runtime configuration document, /runtime-config.json beside the page's assets:
// {"version", "relayUrl", "stunServer", "ipLocationUrl"[, "bridgeUrl"]}. Deployment
// values come from the packaged configuration; HUSHLANE_RELAY_URL, HUSHLANE_STUN_SERVER
// and HUSHLANE_IP_LOCATION_URL override them when set and not empty. An empty
// "ipLocationUrl" means no IP location service: nothing is asked where the machine is.

#include <optional>
#include <string>

#include "base/json.h"
#include "page/packaged_config.h"

namespace hushlane::page {

inline constexpr const char* kRuntimeConfigPath = "/runtime-config.json";

// A deployment value: the environment variable `name` when set and not empty, else `fallback`.
std::string from_env(const char* name, const std::string& fallback);

// `bridge_url` is the loopback bridge of serve mode; the desktop has none.
Json runtime_config(const PackagedConfig& config, const std::optional<std::string>& bridge_url);

// The page's content policy text: the packaged policy, and when an IP location service is
// configured (packaged or by the environment), its origin added to `connect-src` so that
// the page may ask it. A service URL without a usable origin (see service_origin) adds
// nothing, so its requests stay refused.
std::string page_content_policy(const PackagedConfig& config);

}  // namespace hushlane::page
