#pragma once
// The update channel's two operations, run to the end on the calling thread (the
// updater's worker, updater.h):
//   check: reads the manifest and offers its release when it is newer than the running one;
//   install: fetches that release's package for this platform into the data folder's
//     updates/, verifies its minisign signature (key id, package digest, and a trusted
//     comment naming the release's version and platform) before anything is unpacked,
//     unpacks it beside the install folder and swaps it in (install_swap.h).

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "updater/release_fetch.h"
#include "updater/release_version.h"

namespace hushlane::updater {

inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

struct UpdateSettings {
  std::string manifest_url;  // empty: no update channel configured
  std::string public_key;    // as configured (minisign.h)
  std::string running_version;
  std::string platform;               // "linux-x86_64"
  std::filesystem::path install_dir;  // the folder holding bin/, lib/, share/
  std::filesystem::path updates_dir;  // where downloaded packages are kept
  std::string program_name;           // bin/{program_name} must be in a package
  FetchLimits manifest_limits{kMaxManifestBytes};
  FetchLimits package_limits{kMaxPackageBytes};
};

// The trusted comment names `version` and `platform`: as the signed file's name
// (`file:hushlane-{version}-{platform}.tar.gz`, minisign's default comment) or as the
// two words `version:{version}` and `platform:{platform}`.
bool trusted_comment_binds(std::string_view comment, std::string_view version,
                           std::string_view platform);

class UpdateChannel {
 public:
  explicit UpdateChannel(UpdateSettings settings) : settings_(std::move(settings)) {}

  // null when the offered release is not newer than the running (or already installed)
  // one, else {currentVersion, version, date, body, rawJson}.
  Result<Json> check();

  // Installs release `version`, which the manifest must still offer. Installing the
  // release this run already installed does nothing.
  Status install(const std::string& version);

  const UpdateSettings& settings() const { return settings_; }

 private:
  struct Offer;
  Result<std::optional<Offer>> fetch_offer();
  const ReleaseVersion* newest_known() const;

  UpdateSettings settings_;
  std::optional<ReleaseVersion> installed_;
};

}  // namespace hushlane::updater
