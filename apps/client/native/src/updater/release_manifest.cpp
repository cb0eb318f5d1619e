/*
 * Reads the release manifest's JSON without exceptions, takes its version, its optional date and
 * notes, and the url and signature of one platform's entry. current_platform names this machine's
 * platform from uname. Every text field goes through text_member, so missing, null and wrongly
 * typed members fail the same way.
 */
#include "updater/release_manifest.h"

#include <sys/utsname.h>

namespace hushlane::updater {

namespace {

// A missing member and a null one count alike: a required one fails, an optional one gives an
// empty string. A member that is present but not a string always fails.
Result<std::string> text_member(const Json& object, const char* key, bool required) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) return fail(std::string("`") + key + "` is missing");
    return std::string();
  }
  if (!found->is_string()) return fail(std::string("`") + key + "` must be a text");
  return found->get<std::string>();
}

}  // namespace

std::string current_platform() {
  struct utsname name {};
  // If uname fails, a fixed name is returned instead of a failure.
  if (::uname(&name) != 0) return "linux-unknown";
  return std::string("linux-") + name.machine;
}

Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view platform) {
  auto problem = [](const std::string& what) { return fail("update manifest: " + what); };
  // With exceptions off, malformed input gives a discarded value rather than throwing, which the
  // next line turns into a failure.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return problem("not a JSON object");
  ReleaseManifest manifest;
  auto version = text_member(doc, "version", true);
  if (!version) return problem(version.error());
  auto parsed = parse_release_version(*version);
  if (!parsed) return problem(parsed.error());
  manifest.version = std::move(parsed).value();
  auto date = text_member(doc, "date", false);
  auto notes = text_member(doc, "notes", false);
  if (!date) return problem(date.error());
  if (!notes) return problem(notes.error());
  manifest.date = std::move(date).value();
  manifest.notes = std::move(notes).value();

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return problem("`platforms` must be an object");
  }
  // Only the requested platform's entry is read; the other platforms' entries are never checked.
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return problem("no package for " + std::string(platform));
  }
  auto url = text_member(*entry, "url", true);
  auto signature = text_member(*entry, "signature", true);
  if (!url) return problem(std::string(platform) + ": " + url.error());
  if (!signature) return problem(std::string(platform) + ": " + signature.error());
  manifest.package_url = std::move(url).value();
  manifest.signature = std::move(signature).value();
  // The document is moved in only after every field has been read from it.
  manifest.raw = std::move(doc);
  return manifest;
}

}  // namespace hushlane::updater
