/*
 * Assembles the runtime configuration document and the page's policy text from the packaged
 * configuration, letting environment variables override the deployment values. Both go through the
 * same ip_location_url, so the service the page is told to ask and the origin added to connect-src
 * come from one value.
 */
#include "page/runtime_config.h"

#include <cstdlib>

#include "page/content_policy.h"

namespace hushlane::page {

std::string from_env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

namespace {

std::string ip_location_url(const PackagedConfig& config) {
  return from_env("HUSHLANE_IP_LOCATION_URL", config.ip_location_url);
}

}  // namespace

Json runtime_config(const PackagedConfig& config, const std::optional<std::string>& bridge_url) {
  Json doc = Json::object();
  doc["version"] = config.version;
  doc["relayUrl"] = from_env("HUSHLANE_RELAY_URL", config.relay_url);
  doc["stunServer"] = from_env("HUSHLANE_STUN_SERVER", config.stun_server);
  doc["ipLocationUrl"] = ip_location_url(config);
  if (bridge_url) doc["bridgeUrl"] = *bridge_url;
  return doc;
}

// with_connect_source takes the directives by value, so the packaged policy itself stays
// unchanged.
std::string page_content_policy(const PackagedConfig& config) {
  const auto origin = service_origin(ip_location_url(config));
  return content_policy_text(origin ? with_connect_source(config.content_policy, *origin)
                                    : config.content_policy);
}

}  // namespace hushlane::page
