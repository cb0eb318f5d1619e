#pragma once
// The packaged configuration: product identity, window, page, deployment defaults and
// the content policy, read from config/defaults.json and config/content_policy.json.

#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace hushlane::page {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
};

struct PackagedConfig {
  std::string product_name;
  std::string version;  // the build's version (base/version.h), not read from the files
  std::string identifier;
  std::string description;
  WindowConfig window;
  std::string page;            // the document loaded first, relative to the web root
  std::string dev_server_url;  // where development builds load the page from
  std::string relay_url;
  std::string stun_server;
  std::string ip_location_url;    // empty: no IP location service
  std::string update_url;         // the release manifest; empty: no update channel
  std::string update_public_key;  // minisign key releases are signed with; may be empty
  Json content_policy;            // directive -> list of sources, in order
};

// Reads both files from `dir`. Fails with "packaged configuration: {file}: {problem}".
Result<PackagedConfig> load_packaged_config(const std::filesystem::path& dir);

// Loads from the configuration folder of the running program's layout
// (app/install_layout.h).
Result<PackagedConfig> load_packaged_config();

}  // namespace hushlane::page
