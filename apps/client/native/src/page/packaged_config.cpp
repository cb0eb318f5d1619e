/*
 * Loads and validates the packaged configuration from two JSON files. read_json turns a file into
 * a JSON object or a short reason, and text_field and size_field check single fields.
 * fill_defaults copies the defaults file into a PackagedConfig, and check_policy vets the content
 * policy file. load_packaged_config reads the defaults first and stops at their first problem, so
 * the policy file is only opened after they pass; it then stamps the build version. The overload
 * without arguments finds the folder from the running install layout.
 */
#include "page/packaged_config.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "app/install_layout.h"
#include "base/version.h"
#include "page/content_policy.h"

namespace hushlane::page {

namespace {

constexpr const char* kDefaultsFile = "defaults.json";
constexpr const char* kPolicyFile = "content_policy.json";

// Reads the whole file in binary mode. A parse error yields a discarded value instead of an
// exception, and an array or scalar at the top level is refused.
Result<Json> read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("not valid JSON");
  if (!parsed.is_object()) return fail("expected a JSON object");
  return parsed;
}

// A missing, non-string or empty value gives the same message, which names the key.
Result<std::string> text_field(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string() ||
      found->get_ref<const std::string&>().empty()) {
    return fail(std::string("`") + key + "` must be a non-empty string");
  }
  return found->get<std::string>();
}

// Accepts integers from 1 to 100000; a float such as 800.0 or a string such as "800" is refused,
// and the upper bound keeps the cast to int in range.
Result<int> size_field(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer() || found->get<std::int64_t>() <= 0 ||
      found->get<std::int64_t>() > 100000) {
    return fail(std::string("`") + key + "` must be a positive whole number");
  }
  return static_cast<int>(found->get<std::int64_t>());
}

// Vets each directive so content_policy_text can join them without changing their meaning. Names
// and sources may not hold spaces, ';', ',', double quotes or line breaks, which would split or
// end a directive. Sources may hold single quotes, which keywords like 'self' need, but names may
// not.
Status check_policy(const Json& policy) {
  if (policy.empty()) return fail("no directives");
  for (const auto& [directive, sources] : policy.items()) {
    if (directive.empty() || directive.find_first_of(" ;,\"'\r\n") != std::string::npos) {
      return fail("bad directive name `" + directive + "`");
    }
    if (!sources.is_array() || sources.empty()) {
      return fail("`" + directive + "` must list at least one source");
    }
    for (const auto& source : sources) {
      if (!source.is_string() || source.get_ref<const std::string&>().empty() ||
          source.get_ref<const std::string&>().find_first_of(" ;,\"\r\n") != std::string::npos) {
        return fail("`" + directive + "` holds a source that is not one token");
      }
    }
  }
  return {};
}

Status fill_defaults(const Json& doc, PackagedConfig& config) {
  // Copies one required non-empty string into its field, or passes the failure on.
  auto take = [&](const char* key, std::string& into) -> Status {
    auto value = text_field(doc, key);
    if (!value) return value.failure();
    into = std::move(value).value();
    return {};
  };
  // The seven required keys are checked in this order, and the first bad one is reported.
  for (auto [key, into] :
       {std::pair{"productName", &config.product_name}, std::pair{"identifier", &config.identifier},
        std::pair{"description", &config.description}, std::pair{"page", &config.page},
        std::pair{"devServerUrl", &config.dev_server_url}, std::pair{"relayUrl", &config.relay_url},
        std::pair{"stunServer", &config.stun_server}}) {
    if (auto s = take(key, *into); !s) return s;
  }
  // No IP location service unless one is configured: nothing leaves unasked.
  auto ip_location = doc.find("ipLocationUrl");
  if (ip_location != doc.end()) {
    // If the key is absent, the field stays empty. An empty string is allowed and means no
    // service. Any other value must be an origin that service_origin accepts, so
    // page_content_policy can add it to connect-src.
    if (!ip_location->is_string() ||
        (!ip_location->get_ref<const std::string&>().empty() &&
         !service_origin(ip_location->get_ref<const std::string&>()))) {
      return fail("`ipLocationUrl` must be empty or an https URL (http to this machine only)");
    }
    config.ip_location_url = ip_location->get<std::string>();
  }
  // The update channel stays empty until a release host exists.
  for (auto [key, into] : {std::pair{"updateUrl", &config.update_url},
                           std::pair{"updatePublicKey", &config.update_public_key}}) {
    // Both keys are optional, and any string, including an empty one, is stored as it is.
    auto found = doc.find(key);
    if (found == doc.end()) continue;
    if (!found->is_string()) return fail(std::string("`") + key + "` must be a string");
    *into = found->get<std::string>();
  }
  auto window = doc.find("window");
  if (window == doc.end() || !window->is_object()) return fail("`window` must be an object");
  auto label = text_field(*window, "label");
  auto title = text_field(*window, "title");
  auto width = size_field(*window, "width");
  auto height = size_field(*window, "height");
  // All four window fields are read first, but only the first failure, in label, title, width,
  // height order, is reported, prefixed with "window: ".
  if (!label) return fail("window: " + label.error());
  if (!title) return fail("window: " + title.error());
  if (!width) return fail("window: " + width.error());
  if (!height) return fail("window: " + height.error());
  config.window = WindowConfig{*label, *title, *width, *height};
  return {};
}

}  // namespace

Result<PackagedConfig> load_packaged_config(const std::filesystem::path& dir) {
  auto problem = [](const char* file, const std::string& text) {
    return fail(std::string("packaged configuration: ") + file + ": " + text);
  };
  PackagedConfig config;
  auto defaults = read_json(dir / kDefaultsFile);
  if (!defaults) return problem(kDefaultsFile, defaults.error());
  if (auto s = fill_defaults(*defaults, config); !s) return problem(kDefaultsFile, s.error());

  auto policy = read_json(dir / kPolicyFile);
  if (!policy) return problem(kPolicyFile, policy.error());
  if (auto s = check_policy(*policy); !s) return problem(kPolicyFile, s.error());
  config.content_policy = std::move(policy).value();
  config.version = kVersion;
  return config;
}

Result<PackagedConfig> load_packaged_config() {
  const auto layout = app::running_layout();
  if (!layout) return fail("packaged configuration: " + layout.error());
  std::error_code ec;
  // Checks first that defaults.json exists, so a missing configuration gets a message naming the
  // folder searched; an error during this check also counts as missing.
  if (!std::filesystem::is_regular_file(layout->config_dir / kDefaultsFile, ec)) {
    return fail("packaged configuration not found in " + layout->config_dir.string());
  }
  return load_packaged_config(layout->config_dir);
}

}  // namespace hushlane::page
