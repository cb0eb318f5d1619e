/*
 * Builds the Application in a fixed order: the data directory, the database, then the object
 * itself, its commands, the panic observer and the crash hook. At exit it finalises change
 * tracking once.
 */
#include "app/application.h"

#include <iostream>
#include <system_error>

#include "app/commands.h"
#include "app/crash_hook.h"
#include "app/install_layout.h"
#include "files/data_dir.h"

namespace hushlane::app {

Status create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("failed to create data dir: " + ec.message());
  return {};
}

Application::Application(db::Database database)
    : database_(std::make_unique<db::Database>(std::move(database))) {}

Result<std::unique_ptr<Application>> Application::start(std::ostream& out) {
  const auto dir = files::data_dir();
  if (auto s = create_data_dir(dir); !s) return s.failure();
  const auto db_path = dir / "hushlane.db";
  const auto layout = running_layout();
  // The extension is looked for only when the install layout can be read; otherwise the database
  // opens without it.
  const auto extension = layout ? locate_extension(*layout) : std::nullopt;
  auto database = db::Database::open(db_path, extension, out);
  if (!database) return database.failure();
  out << (extension ? "[db] cr-sqlite extension loaded, CRR enabled"
                    : "[db] cr-sqlite extension not found, running without CRDT sync")
      << std::endl;
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<Application> app(new Application(std::move(database).value()));
  register_commands(*app);
  // A command body that throws is recorded through a separate connection to the same database
  // file.
  app->registry_.set_panic_observer(
      [db_path](const std::string& message, const std::string& location) {
        record_crash(db_path, message, location);
      });
  install_crash_hook(db_path);
  return app;
}

void Application::shutdown() {
  // Calls after the first do nothing.
  if (shut_down_) return;
  shut_down_ = true;
  if (auto s = database_->finalize_crr(); !s) {
    std::cerr << "[db] crsql_finalize error on exit: " << s.error() << std::endl;
  }
}

}  // namespace hushlane::app
