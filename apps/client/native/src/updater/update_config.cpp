#include "updater/update_config.h"

#include <cstdlib>

#include "files/data_dir.h"
#include "updater/release_manifest.h"

namespace hushlane::updater {

namespace {

std::string from_env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

}  // namespace

UpdateSettings update_settings(const page::PackagedConfig& config,
                               const std::filesystem::path& program) {
  UpdateSettings settings;
  settings.manifest_url = from_env("HUSHLANE_UPDATE_URL", config.update_url);
  settings.public_key = from_env("HUSHLANE_UPDATE_PUBLIC_KEY", config.update_public_key);
  settings.running_version = config.version;
  settings.platform = current_platform();
  settings.install_dir = program.parent_path().parent_path();
  settings.updates_dir = files::data_dir() / "updates";
  settings.program_name = program.filename().string();
  return settings;
}

}  // namespace hushlane::updater
