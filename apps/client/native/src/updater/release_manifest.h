#pragma once
// The release manifest the update channel serves at /releases/latest.json:
//   {"version": "0.4.9", "date": "...", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// `signature` is the package's minisign signature file, as its text or base64 of it.
// `date` and `notes` are optional texts.

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "updater/release_version.h"

namespace hushlane::updater {

// The platform name of this build's packages ("linux-x86_64").
std::string current_platform();

struct ReleaseManifest {
  ReleaseVersion version;
  std::string date;
  std::string notes;
  std::string package_url;  // for the requested platform
  std::string signature;    // the signature file's text
  Json raw;                 // the manifest as served
};

// Reads the manifest and the entry of `platform`. Fails with "update manifest: {problem}".
Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view platform);

}  // namespace hushlane::updater
