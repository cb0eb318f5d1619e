#pragma once
// Application: the native core's managed state (IdentityState, DbState) and its command
// registry, built by the setup step. Every transport serves one Application.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "base/result.h"
#include "bridge/command_registry.h"
#include "db/database.h"
#include "files/saved_files.h"
#include "identity/identity_state.h"

namespace hushlane::app {

class Application {
 public:
  // The setup step: creates the data directory, opens the database (printing the
  // migration lines and one extension status line on `out`), registers every command
  // and installs the crash hook. Fails with the step's text.
  static Result<std::unique_ptr<Application>> start(std::ostream& out);

  bridge::CommandRegistry& registry() { return registry_; }
  identity::IdentityState& identity() { return identity_; }
  db::Database& database() { return *database_; }
  // The files received and saved during this run (what the desktop window may show).
  files::SavedFiles& saved_files() { return saved_files_; }

  // The exit event: finalises change tracking, printing
  // "[db] crsql_finalize error on exit: {e}" on standard error when that fails.
  void shutdown();

 private:
  explicit Application(db::Database database);

  identity::IdentityState identity_;
  std::unique_ptr<db::Database> database_;
  files::SavedFiles saved_files_;
  bridge::CommandRegistry registry_;
  bool shut_down_ = false;
};

// Creates `dir` and its missing parents. Failure: "failed to create data dir: {err}".
Status create_data_dir(const std::filesystem::path& dir);

}  // namespace hushlane::app
