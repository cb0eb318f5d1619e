/*
 * Builds the updater's settings from the packaged configuration and the running program's path,
 * with environment variables able to replace the update address and public key.
 */
#include "updater/update_config.h"

#include "files/data_dir.h"
#include "page/runtime_config.h"
#include "updater/release_manifest.h"

namespace hushlane::updater {

UpdateSettings update_settings(const page::PackagedConfig& config,
                               const std::filesystem::path& program) {
  UpdateSettings settings;
  settings.manifest_url = page::from_env("HUSHLANE_UPDATE_URL", config.update_url);
  settings.public_key = page::from_env("HUSHLANE_UPDATE_PUBLIC_KEY", config.update_public_key);
  settings.running_version = config.version;
  settings.platform = current_platform();
  // Two levels up from the program file: for /opt/app/bin/prog the install folder is /opt/app.
  settings.install_dir = program.parent_path().parent_path();
  settings.updates_dir = files::data_dir() / "updates";
  settings.program_name = program.filename().string();
  return settings;
}

}  // namespace hushlane::updater
