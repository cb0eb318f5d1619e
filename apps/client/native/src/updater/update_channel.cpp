/*
 * Carries out the update channel's check and install. fetch_offer fetches and parses the manifest,
 * and keeps it only when its version is newer than the baseline: the version this run installed,
 * or else the running one. check turns that offer into the answer JSON. install calls fetch_offer
 * again, so it acts on what the host serves now. It checks the key, the signature and its trusted
 * comment, downloads to a .part file, hashes and verifies it, and only then renames it, unpacks it
 * beside the install folder and swaps it in.
 */
#include "updater/update_channel.h"

#include <system_error>

#include "updater/install_swap.h"
#include "updater/minisign.h"
#include "updater/package_unpack.h"
#include "updater/release_manifest.h"

namespace hushlane::updater {

namespace {

// Splits on spaces and tabs and skips empty runs: "a  b\t c" gives a, b and c.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find_first_of(" \t", start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Errors are ignored so that cleanup on a failure path never replaces the failure being reported.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

bool trusted_comment_binds(std::string_view comment, std::string_view version,
                           std::string_view platform) {
  const std::string file =
      "file:hushlane-" + std::string(version) + "-" + std::string(platform) + ".tar.gz";
  const std::string version_word = "version:" + std::string(version);
  const std::string platform_word = "platform:" + std::string(platform);
  bool has_version = false;
  bool has_platform = false;
  for (auto word : words(comment)) {
    // The file-name word alone is enough; otherwise both the version word and the platform word
    // must appear, in any order. Words must match whole, so "version:0.4.90" does not count for
    // 0.4.9.
    if (word == file) return true;
    has_version = has_version || word == version_word;
    has_platform = has_platform || word == platform_word;
  }
  return has_version && has_platform;
}

struct UpdateChannel::Offer {
  ReleaseManifest manifest;
};

const ReleaseVersion* UpdateChannel::newest_known() const {
  return installed_ ? &*installed_ : nullptr;
}

Result<std::optional<UpdateChannel::Offer>> UpdateChannel::fetch_offer() {
  if (settings_.manifest_url.empty()) {
    return fail("update check failed: no update channel is configured");
  }
  auto running = parse_release_version(settings_.running_version);
  if (!running) return fail("update check failed: running " + running.error());
  auto text = fetch_text(settings_.manifest_url, settings_.manifest_limits);
  if (!text) return fail("update check failed: " + text.error());
  auto manifest = parse_release_manifest(*text, settings_.platform);
  if (!manifest) return fail("update check failed: " + manifest.error());
  // After an install in this run, that version is the baseline, so the same release is not offered
  // again.
  const ReleaseVersion& current = newest_known() ? *newest_known() : *running;
  // An equal or older release is an empty offer, not a failure.
  if (!(current < manifest->version)) return std::optional<Offer>();
  return std::optional<Offer>(Offer{std::move(manifest).value()});
}

Result<Json> UpdateChannel::check() {
  auto offer = fetch_offer();
  if (!offer) return offer.failure();
  // No newer release gives JSON null.
  if (!*offer) return Json(nullptr);
  const auto& manifest = (*offer)->manifest;
  Json answer = Json::object();
  answer["currentVersion"] = settings_.running_version;
  answer["version"] = manifest.version.text;
  answer["date"] = manifest.date;
  answer["body"] = manifest.notes;
  answer["rawJson"] = manifest.raw;
  return answer;
}

Status UpdateChannel::install(const std::string& version) {
  auto failed = [&](const std::string& why) {
    return fail("update to " + version + " failed: " + why);
  };
  auto wanted = parse_release_version(version);
  if (!wanted) return failed(wanted.error());
  // The version this run already installed returns at once, with no network use.
  if (installed_ && *installed_ == *wanted) return {};
  auto offer = fetch_offer();
  if (!offer) return failed(offer.error());
  if (!*offer) return failed("no newer release is offered");
  const auto& manifest = (*offer)->manifest;
  // The host may have moved on since the check; only the version the caller asked for is
  // installed.
  if (!(manifest.version == *wanted)) {
    return failed("the release host now offers " + manifest.version.text);
  }

  // Everything that can be checked before the download is.
  auto key = parse_minisign_key(settings_.public_key);
  if (!key) return failed(key.error());
  auto signature = parse_minisign_signature(manifest.signature);
  if (!signature) return failed(signature.error());
  // These checks need only the manifest, so a signature meant for another release or platform
  // fails before the large download.
  if (!trusted_comment_binds(signature->trusted_comment, manifest.version.text,
                             settings_.platform)) {
    return failed("the signature is not for release " + manifest.version.text + " on " +
                  settings_.platform);
  }

  std::error_code ec;
  std::filesystem::create_directories(settings_.updates_dir, ec);
  if (ec) return failed("cannot create " + settings_.updates_dir.string() + ": " + ec.message());
  const auto package = settings_.updates_dir /
                       ("hushlane-" + manifest.version.text + "-" + settings_.platform + ".tar.gz");
  // The download goes to a .part file, and the final name is given only after the signature
  // verifies.
  const auto part = std::filesystem::path(package.string() + ".part");
  if (auto fetched = fetch_to_file(manifest.package_url, part, settings_.package_limits);
      !fetched) {
    remove_quietly(part);
    return failed(fetched.error());
  }
  auto digest = blake2b512_of_file(part);
  if (!digest) {
    remove_quietly(part);
    return failed(digest.error());
  }
  if (auto verified = verify_minisign(*key, *signature, *digest); !verified) {
    remove_quietly(part);
    return failed(verified.error());
  }
  std::filesystem::rename(part, package, ec);
  if (ec) {
    remove_quietly(part);
    return failed("cannot keep the package: " + ec.message());
  }

  // Verified. From here a folder that cannot be replaced leaves the package for the user.
  auto kept = [&](const std::string& why) {
    return failed(why + "; the verified package is kept at " + package.string());
  };
  if (auto replaceable = check_replaceable(settings_.install_dir); !replaceable) {
    return kept(replaceable.error());
  }
  auto incoming = make_incoming_dir(settings_.install_dir);
  if (!incoming) return kept(incoming.error());
  // A verified package that fails to unpack is removed along with the partial tree, unlike the
  // failures that keep it.
  if (auto unpacked = unpack_package(package, *incoming); !unpacked) {
    remove_quietly(*incoming);
    remove_quietly(package);
    return failed(unpacked.error());
  }
  // If the check itself errors, is_regular_file returns false, so that also fails here.
  if (!std::filesystem::is_regular_file(*incoming / "bin" / settings_.program_name, ec)) {
    remove_quietly(*incoming);
    remove_quietly(package);
    return failed("the package holds no bin/" + settings_.program_name);
  }
  // A failed swap removes the unpacked tree but keeps the verified package for the user.
  if (auto swapped = swap_install(*incoming, settings_.install_dir); !swapped) {
    remove_quietly(*incoming);
    return kept(swapped.error());
  }
  remove_quietly(package);
  // Recorded only after a successful swap; fetch_offer and install compare against it from now on.
  installed_ = manifest.version;
  return {};
}

}  // namespace hushlane::updater
