// The command surface as the page reaches it: random command names and JSON arguments
// against one core on a temporary data directory. Never a crash, every failure a text,
// and nothing written outside the data directory and the desktop folder except the backup
// file a db_backup call names.
//
// A command body that throws counts as a finding too: the registry turns it into a failure,
// but it is a path nobody handled.
//
// Input: one call per line, "NAME ARGS" with ARGS JSON text (anything else is passed as
// null). The core persists across inputs, so an identity set up by one input is unlocked
// for the next. Every path argument is kept inside the sandbox: an absolute path outside
// it is moved below the sandbox root, so a stray write lands where it is seen.

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "app/application.h"

namespace fs = std::filesystem;
using hushlane::Json;
using hushlane::app::Application;

namespace {

struct Sandbox {
  fs::path root;
  fs::path data;
  fs::path desktop;
  std::unique_ptr<Application> app;
};

Sandbox& sandbox() {
  static Sandbox* box = [] {
    auto* s = new Sandbox;
    s->root = fs::temp_directory_path() / ("hushlane-fuzz-commands-" + std::to_string(::getpid()));
    fs::remove_all(s->root);
    s->data = s->root / "data";
    s->desktop = s->root / "desktop";
    fs::create_directories(s->root / "work");
    fs::create_directories(s->desktop);
    setenv("HUSHLANE_DATA_DIR", s->data.c_str(), 1);
    setenv("HUSHLANE_DESKTOP_DIR", s->desktop.c_str(), 1);
    if (::chdir((s->root / "work").c_str()) != 0) std::abort();
    // The core's crash hook takes the fatal signals; they go back to libFuzzer afterwards so
    // that a finding is reported with its input.
    constexpr std::array kFatal = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
    std::array<struct sigaction, kFatal.size()> fuzzer_handlers{};
    for (std::size_t i = 0; i < kFatal.size(); ++i) {
      sigaction(kFatal[i], nullptr, &fuzzer_handlers[i]);
    }
    std::ostringstream quiet;
    auto started = Application::start(quiet);
    for (std::size_t i = 0; i < kFatal.size(); ++i) {
      sigaction(kFatal[i], &fuzzer_handlers[i], nullptr);
    }
    if (!started) {
      std::cerr << "core did not start: " << started.error() << "\n";
      std::abort();
    }
    s->app = std::move(started).value();
    s->app->registry().set_panic_observer([](const std::string& message, const std::string& where) {
      std::cerr << "command body threw: " << message << " at " << where << "\n";
      __builtin_trap();
    });
    return s;
  }();
  return *box;
}

// Keeps every string under a "path" key inside the sandbox root.
void confine_paths(Json& args, const fs::path& root) {
  if (!args.is_object()) return;
  auto path = args.find("path");
  if (path == args.end() || !path->is_string()) return;
  const std::string text = path->get<std::string>();
  if (text.empty() || text[0] != '/') return;  // relative: resolved below root/work
  const std::string prefix = root.string() + "/";
  if (text.rfind(prefix, 0) == 0 && text.find("/..") == std::string::npos) return;
  *path = (root / "outside" / text.substr(1)).string();
}

bool inside(const fs::path& file, const fs::path& folder) {
  auto rel = file.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// A backup file the input named, or one of SQLite's companions of it ("-wal", "-shm").
bool is_backup(const fs::path& file, const std::set<fs::path>& backups) {
  for (const fs::path& backup : backups) {
    if (file == backup || file.string().rfind(backup.string() + "-", 0) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& box = sandbox();
  std::set<fs::path> backups;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int calls = 0;
  while (!input.empty() && calls++ < 8) {
    const auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    const auto space = line.find(' ');
    const std::string name(line.substr(0, space));
    Json args = space == std::string_view::npos
                    ? Json(nullptr)
                    : Json::parse(line.substr(space + 1), nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) args = nullptr;
    confine_paths(args, box.root);
    if (name == "db_backup" && args.is_object() && args.contains("path") &&
        args["path"].is_string()) {
      std::error_code ec;
      backups.insert(fs::weakly_canonical(box.root / "work" / args["path"].get<std::string>(), ec));
    }
    auto result = box.app->registry().call(name, args);
    if (!result && result.error().empty()) __builtin_trap();  // a failure always says why
    if (result) (void)result->dump(-1, ' ', false, Json::error_handler_t::strict);
  }

  // Every file the core wrote lies in the data directory or the desktop folder, or is a
  // backup the input asked for.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(box.root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_directory(ec)) continue;
    const fs::path file = fs::weakly_canonical(it->path(), ec);
    if (inside(file, fs::weakly_canonical(box.data)) ||
        inside(file, fs::weakly_canonical(box.desktop)) || is_backup(file, backups)) {
      continue;
    }
    std::cerr << "written outside the data directory: " << it->path() << "\n";
    __builtin_trap();
  }
  // The next input starts from the data directory alone.
  for (const auto& entry : fs::directory_iterator(box.root)) {
    if (entry.path() != box.data) fs::remove_all(entry.path(), ec);
  }
  fs::create_directories(box.root / "work", ec);
  fs::create_directories(box.desktop, ec);
  return 0;
}
