#include "page/runtime_config.h"

#include <cstdlib>

namespace hushlane::page {

namespace {

std::string from_env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

}  // namespace

Json runtime_config(const PackagedConfig& config, const std::optional<std::string>& bridge_url) {
  Json doc = Json::object();
  doc["version"] = config.version;
  doc["relayUrl"] = from_env("HUSHLANE_RELAY_URL", config.relay_url);
  doc["stunServer"] = from_env("HUSHLANE_STUN_SERVER", config.stun_server);
  doc["ipLocationUrl"] = from_env("HUSHLANE_IP_LOCATION_URL", config.ip_location_url);
  if (bridge_url) doc["bridgeUrl"] = *bridge_url;
  return doc;
}

}  // namespace hushlane::page
