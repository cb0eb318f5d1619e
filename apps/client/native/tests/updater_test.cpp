// The updater against a local release host: what installs, and everything that must be
// refused before the install folder changes.

#include "updater/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <future>
#include <sstream>

#include "files/file_chunk.h"
#include "test_support.h"
#include "update_host.h"
#include "updater/minisign.h"
#include "updater/release_version.h"
#include "updater/update_channel.h"
#include "updater/update_url.h"

namespace hushlane::updater {
namespace {

namespace fs = std::filesystem;
using hushlane::testing::TempDir;
using hushlane::testing::UpdateHost;

// The platform appears in the top folder name, as the key of the manifest's platform entry and in
// the trusted comment, and the binding checks compare against it.
constexpr const char* kPlatform = "linux-x86_64";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates parent folders first, so tests can write deep paths inside a fresh temp folder.
void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string base64(const std::string& bytes) {
  return files::to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// For "0.4.9" this gives "hushlane-0.4.9-linux-x86_64", the one top folder a package holds.
std::string top_folder(const std::string& version) {
  return "hushlane-" + version + "-" + kPlatform;
}

// One member of a test package.
struct Member {
  // A folder, a regular file or a symbolic link, which decides how tar_gz writes the entry.
  enum Kind { kFile, kFolder, kLink } kind;
  std::string path;
  std::string data;  // a file's bytes or a link's target
};

// A valid package: the top folder, bin, an executable script that echoes the version, a release
// file holding exactly the version, and a relative link "current" to "release". An install is
// confirmed by reading the release file.
std::vector<Member> release_tree(const std::string& version) {
  const auto top = top_folder(version);
  return {{Member::kFolder, top, ""},
          {Member::kFolder, top + "/bin", ""},
          {Member::kFile, top + "/bin/hushlane", "#!/bin/sh\necho " + version + "\n"},
          {Member::kFile, top + "/share/hushlane/release", version},
          {Member::kLink, top + "/share/hushlane/current", "release"}};
}

// Writes a gzip-compressed pax tar to scratch and returns its bytes. Members go in vector order,
// so a test controls the order, for example a link before a file beneath it. Folders and files get
// mode 0755 and links 0777.
std::string tar_gz(const std::vector<Member>& members, const fs::path& scratch) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  archive_write_open_filename(out, scratch.c_str());
  for (const auto& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.path.c_str());
    if (member.kind == Member::kFolder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (member.kind == Member::kLink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, member.data.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    }
    archive_write_header(out, entry);
    // Only regular files carry data after the header, and it must be exactly the size set above.
    if (member.kind == Member::kFile)
      archive_write_data(out, member.data.data(), member.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
  return read_file(scratch);
}

// A release signing key made for the test, signing as minisign does (prehashed).
class Signer {
 public:
  // Each fixture gets a fresh Ed25519 key pair and a random 8-byte key id, so no two tests share a
  // key.
  Signer() {
    crypto_sign_keypair(public_key_, secret_key_);
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  // Wipes the secret key before the memory is released.
  ~Signer() { sodium_memzero(secret_key_, sizeof secret_key_); }

  // Base64 of the whole public-key file, as `updatePublicKey` holds it.
  std::string public_key_config() const {
    // The key line is the "Ed" tag, the key id and the 32-byte public key. That line is base64'd
    // into a file text, and the whole text is base64'd again.
    std::string line = "Ed" + std::string(key_id_.begin(), key_id_.end()) +
                       std::string(reinterpret_cast<const char*>(public_key_), 32);
    return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
  }

  // The signature file's text.
  std::string sign(const std::string& data, const std::string& trusted_comment,
                   bool foreign_key_id = false) const {
    // Prehashed signing: the 64-byte BLAKE2b digest of the data is signed, not the data itself.
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char signature[64];
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key_);
    // The global signature covers the signature bytes followed by the trusted comment. Any edit to
    // the comment after signing therefore fails verification, which
    // old_package_with_edited_comment relies on.
    std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
    signed_comment += trusted_comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), secret_key_);
    auto key_id = key_id_;
    // Flipping one bit of the first byte gives a key id that differs from the public key's, while
    // the signature bytes stay valid.
    if (foreign_key_id) key_id[0] ^= 0x01;
    // "ED" marks a prehashed signature. The legacy "Ed" form is refused, as UpdaterSignature
    // shows.
    const std::string line = "ED" + std::string(key_id.begin(), key_id.end()) +
                             std::string(reinterpret_cast<const char*>(signature), 64);
    return "untrusted comment: test signature\n" + base64(line) +
           "\ntrusted comment: " + trusted_comment + "\n" +
           base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
  }

 private:
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
  std::array<unsigned char, 8> key_id_{};
};

// The form of minisign's default comment: a timestamp, the package file name that names version
// and platform, and "hashed", separated by tabs.
std::string default_comment(const std::string& version) {
  return "timestamp:1797000000\tfile:" + top_folder(version) + ".tar.gz\thashed";
}

// What the release host publishes; each refusal case changes one thing.
struct Release {
  // The defaults describe a valid, correctly signed 0.4.9 package that installs.
  std::string version = "0.4.9";
  std::vector<Member> members = release_tree("0.4.9");
  std::string trusted_comment = default_comment("0.4.9");
  std::string comment_after_signing;  // when set, replaces the signed comment
  bool foreign_key_id = false;
  // After signing, flips one bit in the package's middle byte, so the package no longer matches
  // its signature.
  bool flip_byte = false;
  std::string package_url;  // default: the local host
  // Copied into package_limits.max_bytes by publish.
  std::size_t max_package_bytes = kMaxPackageBytes;
  // When set, the test puts CMakeCache.txt into the install folder before publishing.
  bool install_is_build_tree = false;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fake running 0.4.8 with the same two files the package carries. Reading them back shows
    // whether an install happened.
    write_file(install_ / "bin" / "hushlane", "#!/bin/sh\necho 0.4.8\n");
    write_file(install_ / "share" / "hushlane" / "release", "0.4.8");
  }

  // Settings for a running 0.4.8 that point at the local host. The ten-second timeouts bound each
  // fetch.
  UpdateSettings settings() const {
    UpdateSettings s;
    s.manifest_url = host_.url("/releases/latest.json");
    s.public_key = signer_.public_key_config();
    s.running_version = "0.4.8";
    s.platform = kPlatform;
    s.install_dir = install_;
    s.updates_dir = updates_;
    s.program_name = "hushlane";
    s.manifest_limits.timeout = std::chrono::seconds(10);
    s.package_limits.timeout = std::chrono::seconds(10);
    return s;
  }

  // Publishes `release` and answers the settings that fetch it.
  UpdateSettings publish(const Release& release) {
    // The order matters: the package is built and signed first, and only then is the comment
    // replaced or a byte flipped. Each tamper therefore hits an otherwise valid signature.
    std::string package = tar_gz(release.members, root_ / "scratch.tar.gz");
    std::string signature = signer_.sign(package, release.trusted_comment, release.foreign_key_id);
    if (!release.comment_after_signing.empty()) {
      // find returns the first place where the signed comment occurs in the signature text, and
      // only that span is replaced.
      const auto at = signature.find(release.trusted_comment);
      signature.replace(at, release.trusted_comment.size(), release.comment_after_signing);
    }
    if (release.flip_byte) package[package.size() / 2] ^= 0x01;
    host_.put("/pkg.tar.gz", package);
    // The manifest's signature field holds the whole signature file base64'd once more.
    Json manifest = {
        {"version", release.version},
        {"date", "2026-12-16T09:00:00Z"},
        {"notes", "Fixes."},
        {"platforms",
         {{kPlatform,
           {{"url", release.package_url.empty() ? host_.url("/pkg.tar.gz") : release.package_url},
            {"signature", base64(signature)}}}}}};
    host_.put("/releases/latest.json", manifest.dump());
    auto s = settings();
    // Only the package size limit comes from the release. Everything else matches settings().
    s.package_limits.max_bytes = release.max_package_bytes;
    return s;
  }

  std::string installed_release() const {
    return read_file(install_ / "share" / "hushlane" / "release");
  }

  // The install folder still holds the running release and nothing was left beside it.
  void expect_untouched() const {
    EXPECT_EQ(installed_release(), "0.4.8");
    EXPECT_EQ(read_file(install_ / "bin" / "hushlane"), "#!/bin/sh\necho 0.4.8\n");
    // Walks the parent of the install folder. Anything other than the install folder itself there,
    // such as a ".previous" or staging folder, counts as a change.
    for (const auto& item : fs::directory_iterator(install_.parent_path())) {
      EXPECT_EQ(item.path(), install_) << "left beside the install folder";
    }
  }

  // root_ comes first so the path members can be built from it. Members are destroyed in reverse
  // order, so host and signer go before the temp folder is removed.
  TempDir root_;
  fs::path install_ = root_ / "apps" / "hushlane";
  fs::path updates_ = root_ / "data" / "updates";
  UpdateHost host_;
  Signer signer_;
};

TEST_F(UpdaterTest, ANewerSignedReleaseIsOfferedAndInstalledInPlace) {
  // The offer echoes the new version, the running version, the notes as body, the date and the raw
  // manifest.
  UpdateChannel channel(publish(Release{}));
  auto offer = channel.check();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ((*offer)["version"], "0.4.9");
  EXPECT_EQ((*offer)["currentVersion"], "0.4.8");
  EXPECT_EQ((*offer)["body"], "Fixes.");
  EXPECT_EQ((*offer)["date"], "2026-12-16T09:00:00Z");
  EXPECT_EQ((*offer)["rawJson"]["platforms"][kPlatform]["url"], host_.url("/pkg.tar.gz"));

  auto installed = channel.install("0.4.9");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed_release(), "0.4.9");
  EXPECT_TRUE(fs::is_symlink(install_ / "share" / "hushlane" / "current"));
  const auto perms = fs::status(install_ / "bin" / "hushlane").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  // others_exec is checked on the new folder itself, not only on its files.
  EXPECT_EQ(fs::status(install_).permissions() & fs::perms::others_exec, fs::perms::others_exec)
      << "the new install folder is as open as the one it replaced";
  // The replaced tree stays beside the new one as "<install>.previous" and still holds 0.4.8.
  const fs::path previous = install_.string() + ".previous";
  EXPECT_EQ(read_file(previous / "share" / "hushlane" / "release"), "0.4.8");
  EXPECT_TRUE(fs::is_empty(updates_)) << "the package is removed once installed";

  // This run installed 0.4.9: it is no longer offered, and asking again changes nothing.
  auto again = channel.check();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->is_null());
  // Installing the version already installed succeeds without changing anything.
  EXPECT_TRUE(channel.install("0.4.9"));
}

TEST_F(UpdaterTest, AnInstallReplacesAnOlderPreviousTree) {
  const fs::path previous = install_.string() + ".previous";
  // A leftover ".previous" from an earlier install must be replaced as a whole, not merged, so
  // "stale" disappears.
  write_file(previous / "stale", "x");
  UpdateChannel channel(publish(Release{}));
  ASSERT_TRUE(channel.install("0.4.9"));
  EXPECT_FALSE(fs::exists(previous / "stale"));
  EXPECT_EQ(read_file(previous / "share" / "hushlane" / "release"), "0.4.8");
}

// A test-name suffix, a change to the default Release, and a substring the install error must
// contain.
struct RefusalCase {
  const char* name;
  void (*arrange)(Release&);
  const char* failure;
};

class UpdateRefusal : public UpdaterTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each case must fail to install with its expected text and leave the install folder as it was. A
// package that verified but cannot be installed is kept under updates; any other package must not
// remain there.
TEST_P(UpdateRefusal, LeavesTheInstallFolderAsItWas) {
  Release release;
  GetParam().arrange(release);
  // The marker is written after arrange and before publish, so the install folder looks like a
  // build tree.
  if (release.install_is_build_tree) write_file(install_ / "CMakeCache.txt", "");
  UpdateChannel channel(publish(release));
  auto installed = channel.install(release.version);
  ASSERT_FALSE(installed) << "installed";
  EXPECT_NE(installed.error().find(GetParam().failure), std::string::npos) << installed.error();
  expect_untouched();
  if (release.install_is_build_tree) {
    // Verified but not installable: kept for the user, and the failure says where.
    const auto kept = updates_ / "hushlane-0.4.9-linux-x86_64.tar.gz";
    EXPECT_TRUE(fs::is_regular_file(kept));
    EXPECT_NE(installed.error().find("kept at " + kept.string()), std::string::npos);
  } else if (fs::exists(updates_)) {
    EXPECT_TRUE(fs::is_empty(updates_)) << "an unverified or broken package was kept";
  }
}

// Takes the list by value and appends the extra member after the valid tree, so the rest of the
// package stays valid.
std::vector<Member> with(std::vector<Member> members, Member extra) {
  members.push_back(std::move(extra));
  return members;
}

INSTANTIATE_TEST_SUITE_P(
    Updater, UpdateRefusal,
    ::testing::Values(
        RefusalCase{"flipped_byte", [](Release& r) { r.flip_byte = true; },
                    "the package does not match its signature"},
        RefusalCase{"wrong_key_id", [](Release& r) { r.foreign_key_id = true; },
                    "signed with another key"},
        RefusalCase{"relabelled_old_package",
                    [](Release& r) {
                      // A correctly signed 0.4.7 package, served under a 0.4.9 manifest. The
                      // signature verifies, but its comment names 0.4.7.
                      r.members = release_tree("0.4.7");
                      r.trusted_comment = default_comment("0.4.7");
                    },
                    "the signature is not for release 0.4.9 on linux-x86_64"},
        RefusalCase{"old_package_with_edited_comment",
                    [](Release& r) {
                      r.members = release_tree("0.4.7");
                      r.trusted_comment = default_comment("0.4.7");
                      // The comment is changed to the 0.4.9 text after signing, so the global
                      // signature no longer covers it.
                      r.comment_after_signing = default_comment("0.4.9");
                    },
                    "the trusted comment does not match its signature"},
        RefusalCase{"equal_version", [](Release& r) { r.version = "0.4.8"; },
                    "no newer release is offered"},
        RefusalCase{"older_version", [](Release& r) { r.version = "0.4.7"; },
                    "no newer release is offered"},
        RefusalCase{"oversize", [](Release& r) { r.max_package_bytes = 64; },
                    "larger than allowed"},
        RefusalCase{"http_to_another_host",
                    [](Release& r) { r.package_url = "http://example.com/pkg.tar.gz"; },
                    "plain http only to this machine"},
        RefusalCase{"build_tree", [](Release& r) { r.install_is_build_tree = true; },
                    "is not an unpacked package: it holds CMakeCache.txt"},
        RefusalCase{"dotdot_member",
                    [](Release& r) {
                      // From top/bin, "../.." climbs to the archive root, so "x" lands outside the
                      // top folder.
                      r.members = with(r.members,
                                       {Member::kFile, top_folder("0.4.9") + "/bin/../../x", "x"});
                    },
                    "leaves the folder"},
        RefusalCase{"absolute_member",
                    [](Release& r) {
                      r.members = with(r.members, {Member::kFile, "/tmp/hushlane-absolute", "x"});
                    },
                    "absolute member"},
        RefusalCase{"outward_link",
                    [](Release& r) {
                      // The link sits in top/bin, so "../../x" resolves beside the top folder, not
                      // inside it.
                      r.members = with(
                          r.members, {Member::kLink, top_folder("0.4.9") + "/bin/out", "../../x"});
                    },
                    "points outside the folder"},
        RefusalCase{"absolute_link",
                    [](Release& r) {
                      r.members = with(r.members,
                                       {Member::kLink, top_folder("0.4.9") + "/bin/sh", "/bin/sh"});
                    },
                    "points outside the folder"},
        RefusalCase{"link_climbing_after_a_name",
                    [](Release& r) {
                      // Traced from top/bin: ".." to top, "share" to top/share, ".." back to top,
                      // ".." to top's parent. It ends outside even though it first descends into a
                      // name.
                      r.members = with(r.members, {Member::kLink, top_folder("0.4.9") + "/bin/up",
                                                   "../share/../.."});
                    },
                    "points outside the folder"},
        RefusalCase{"member_under_a_link",
                    [](Release& r) {
                      const auto top = top_folder("0.4.9");
                      // "here" points at bin itself, so the file that follows would be written
                      // through the link.
                      r.members = with(r.members, {Member::kLink, top + "/bin/here", "."});
                      r.members = with(r.members, {Member::kFile, top + "/bin/here/x", "x"});
                    },
                    "lies under a link"},
        RefusalCase{"second_top_folder",
                    [](Release& r) {
                      // "other/x" starts a second top-level folder beside the package's own.
                      r.members = with(r.members, {Member::kFile, "other/x", "x"});
                    },
                    "more than one top folder"},
        RefusalCase{"no_program",
                    [](Release& r) {
                      // Index 2 is the bin/hushlane file in release_tree's order.
                      r.members.erase(r.members.begin() + 2);  // bin/hushlane
                    },
                    "the package holds no bin/hushlane"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, AChannelFailureIsAFailedCheck) {
  auto s = settings();
  // An empty manifest URL means no channel, and it is reported with this exact text.
  s.manifest_url.clear();
  auto none = UpdateChannel(s).check();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "update check failed: no update channel is configured");

  // Nothing published: the host answers 404.
  auto missing = UpdateChannel(settings()).check();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("the server answered 404"), std::string::npos) << missing.error();

  // One byte over kMaxManifestBytes is enough to be refused.
  host_.put("/releases/latest.json", std::string(kMaxManifestBytes + 1, ' '));
  auto oversize = UpdateChannel(settings()).check();
  ASSERT_FALSE(oversize);
  EXPECT_NE(oversize.error().find("larger than allowed"), std::string::npos) << oversize.error();
}

// A redirect to a path on the same host is followed. A redirect to plain http elsewhere is refused
// by the same address rule as the first URL. A path that redirects to itself stops with "too many
// redirects".
TEST_F(UpdaterTest, RedirectsAreFollowedUnderTheSameRules) {
  auto s = publish(Release{});
  host_.redirect("/latest", "/releases/latest.json");
  s.manifest_url = host_.url("/latest");
  auto followed = UpdateChannel(s).check();
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ((*followed)["version"], "0.4.9");

  host_.redirect("/away", "http://example.com/releases/latest.json");
  s.manifest_url = host_.url("/away");
  auto away = UpdateChannel(s).check();
  ASSERT_FALSE(away);
  EXPECT_NE(away.error().find("plain http only to this machine"), std::string::npos);

  host_.redirect("/loop", "/loop");
  s.manifest_url = host_.url("/loop");
  auto loop = UpdateChannel(s).check();
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().find("too many redirects"), std::string::npos);
}

TEST_F(UpdaterTest, APackageSignedByMinisignInstalls) {
  // Made once with Debian's minisign 0.11 (minisign -G -W; minisign -S -m FILE): its
  // default trusted comment names the file, so it binds version and platform.
  const fs::path fixtures = HUSHLANE_UPDATER_FIXTURES;
  const auto package = read_file(fixtures / "hushlane-0.4.9-linux-x86_64.tar.gz");
  host_.put("/pkg.tar.gz", package);
  Json manifest = {
      {"version", "0.4.9"},
      {"platforms",
       {{kPlatform,
         {{"url", host_.url("/pkg.tar.gz")},
          {"signature", read_file(fixtures / "hushlane-0.4.9-linux-x86_64.tar.gz.minisig")}}}}}};
  host_.put("/releases/latest.json", manifest.dump());
  auto s = settings();
  // The key file is base64'd whole, the same form public_key_config produces.
  s.public_key = base64(read_file(fixtures / "minisign.pub"));
  // Pins the length of the encoded key file, so a changed or missing fixture stops the test here.
  ASSERT_EQ(s.public_key.size(), 152u);

  ASSERT_TRUE(UpdateChannel(s).install("0.4.9"));
  // The fixture's release file ends in a newline, unlike the ones release_tree makes.
  EXPECT_EQ(installed_release(), "0.4.9\n");

  // The key line alone is taken as well; our own test key is not this one.
  const auto pub = read_file(fixtures / "minisign.pub");
  // Drops the first line, the untrusted comment, and keeps the key line, which must parse on its
  // own.
  const auto line = pub.substr(pub.find('\n') + 1);
  EXPECT_TRUE(parse_minisign_key(line));
  auto other = parse_minisign_key(signer_.public_key_config());
  auto signature =
      parse_minisign_signature(read_file(fixtures / "hushlane-0.4.9-linux-x86_64.tar.gz.minisig"));
  ASSERT_TRUE(other && signature);
  auto digest = blake2b512_of_file(fixtures / "hushlane-0.4.9-linux-x86_64.tar.gz");
  ASSERT_TRUE(digest);
  // The fixture's signature and digest are checked against this test's own key, whose id differs,
  // so verification must name the other key.
  auto refused = verify_minisign(*other, *signature, *digest);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("signed with another key"), std::string::npos);
}

TEST(UpdaterSignature, LegacyAndMalformedSignaturesAreRefused) {
  // The "Ed" tag marks the legacy, non-prehashed form. The key id and signature bytes are filler
  // of the right lengths.
  const std::string legacy_line = "Ed" + std::string(8, 'k') + std::string(64, 's');
  const std::string legacy = "untrusted comment: x\n" + base64(legacy_line) +
                             "\ntrusted comment: t\n" + base64(std::string(64, 'g')) + "\n";
  struct Case {
    std::string text;
    const char* failure;
  };
  // Each text must fail to parse, and the error must contain its reason.
  for (const auto& [text, failure] :
       std::vector<Case>{{legacy, "legacy (not prehashed) signatures are not accepted"},
                         {"untrusted comment: x\nnot base64\ntrusted comment: t\nAAAA\n",
                          "the signature line is malformed"},
                         {"hello", "neither a signature file nor base64 of one"},
                         {"untrusted comment: x\n", "not a minisign signature file"}}) {
    auto parsed = parse_minisign_signature(text);
    ASSERT_FALSE(parsed) << failure;
    EXPECT_NE(parsed.error().find(failure), std::string::npos) << parsed.error();
  }
  // Both an empty text and a key file with an invalid key line are refused.
  EXPECT_FALSE(parse_minisign_key(""));
  EXPECT_FALSE(parse_minisign_key(base64("untrusted comment: x\nAAAA\n")));
}

TEST(UpdaterVersion, ComparesPartsAsNumbers) {
  struct Case {
    const char* older;
    const char* newer;
  };
  for (const auto& [older, newer] : std::vector<Case>{{"1.9", "1.10"},
                                                      {"0.4.8", "0.4.9"},
                                                      {"0.4.8", "0.5"},
                                                      {"0.9.9", "1.0.0"},
                                                      {"2", "2.0.0.1"}}) {
    auto a = parse_release_version(older);
    auto b = parse_release_version(newer);
    ASSERT_TRUE(a && b) << older << " " << newer;
    EXPECT_TRUE(*a < *b) << older << " < " << newer;
    EXPECT_FALSE(*b < *a) << newer << " < " << older;
  }
  EXPECT_TRUE(*parse_release_version("1.0") == *parse_release_version("1.0.0"));
  // Refused: empty input, empty parts, a letter prefix, five parts, a suffix, and a ten-digit
  // part.
  for (const char* bad : {"", "1.", ".1", "1..2", "v1.2", "1.2.3.4.5", "1.2-beta", "1234567890"}) {
    EXPECT_FALSE(parse_release_version(bad)) << bad;
  }
}

TEST(UpdaterAddress, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool taken;
  };
  // https to any host is taken, and plain http only to loopback names. User info, other schemes, a
  // port above 65535, a fragment, an empty host and a space are all refused.
  for (const auto& [url, taken] :
       std::vector<Case>{{"https://releases.example.org/releases/latest.json", true},
                         {"http://127.0.0.1:8080/releases/latest.json", true},
                         {"http://[::1]:8080/x", true},
                         {"http://localhost/x", true},
                         {"http://releases.example.org/releases/latest.json", false},
                         {"http://127.0.0.1.example.org/x", false},
                         {"https://user@releases.example.org/x", false},
                         {"ftp://releases.example.org/x", false},
                         {"https://releases.example.org:99999/x", false},
                         {"https://releases.example.org/x#f", false},
                         {"https://", false},
                         {"https://exa mple.org/", false}}) {
    EXPECT_EQ(parse_update_url(url).ok(), taken) << url;
  }
  // The query string stays in the target, and https without a port gives "443", held as a string.
  auto parsed = parse_update_url("https://releases.example.org/releases/latest.json?x=1");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->tls);
  EXPECT_EQ(parsed->port, "443");
  EXPECT_EQ(parsed->target, "/releases/latest.json?x=1");
}

TEST(UpdaterTrustedComment, NamesVersionAndPlatform) {
  // A comment binds when it names both version and platform, either through minisign's file name
  // or through explicit version: and platform: fields.
  EXPECT_TRUE(trusted_comment_binds("timestamp:1\tfile:hushlane-0.4.9-linux-x86_64.tar.gz\thashed",
                                    "0.4.9", kPlatform));
  EXPECT_TRUE(trusted_comment_binds("version:0.4.9 platform:linux-x86_64", "0.4.9", kPlatform));
  // Refused: version alone, another platform, the longer version "0.4.90", and a file name that
  // names neither.
  EXPECT_FALSE(trusted_comment_binds("version:0.4.9", "0.4.9", kPlatform));
  EXPECT_FALSE(
      trusted_comment_binds("file:hushlane-0.4.9-linux-aarch64.tar.gz", "0.4.9", kPlatform));
  EXPECT_FALSE(
      trusted_comment_binds("file:hushlane-0.4.90-linux-x86_64.tar.gz", "0.4.9", kPlatform));
  EXPECT_FALSE(trusted_comment_binds("timestamp:1 file:x.tar.gz", "0.4.9", kPlatform));
}

TEST_F(UpdaterTest, TheWorkerAnswersOffTheCallingThread) {
  // Updater answers through the callback. The promise carries the result together with the id of
  // the thread that ran the callback.
  Updater updater(publish(Release{}));
  std::promise<std::pair<Result<Json>, std::thread::id>> answered;
  updater.call("plugin:updater|check", "check", Json::object(), [&](Result<Json> result) {
    answered.set_value({std::move(result), std::this_thread::get_id()});
  });
  // Blocks until the callback has run.
  auto [result, thread] = answered.get_future().get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["version"], "0.4.9");
  EXPECT_NE(thread, std::this_thread::get_id());

  struct Case {
    const char* op;
    Json args;
    const char* failure;
  };
  // A missing argument, a wrongly typed argument and an unknown operation each come back as a
  // failure through the same callback.
  for (const auto& [op, args, failure] : std::vector<Case>{
           {"download_and_install", Json::object(), "missing required key"},
           {"download_and_install", Json{{"version", 5}}, "expected a string"},
           {"remove", Json::object(), "unknown plug-in call: plugin:updater|remove"}}) {
    std::promise<Result<Json>> refused;
    updater.call(std::string("plugin:updater|") + op, op, args,
                 [&](Result<Json> r) { refused.set_value(std::move(r)); });
    auto answer = refused.get_future().get();
    ASSERT_FALSE(answer) << op;
    EXPECT_NE(answer.error().find(failure), std::string::npos) << answer.error();
  }
}

}  // namespace
}  // namespace hushlane::updater
