/*
 * Opens the message database and puts its connection behind a lock. open turns on WAL journaling,
 * foreign keys and NORMAL sync, registers unhex, and may load the change-tracking extension. It
 * then runs migrations and, with the extension, makes messages tracked; any failing step fails the
 * whole open. After that, commands reach the connection only through lock or lock_for_command.
 */
#include "db/database.h"

#include <utility>

#include "db/migrations.h"
#include "db/unhex.h"

namespace hushlane::db {

namespace {

Status load_extension(Connection& conn, const std::filesystem::path& library) {
  sqlite3* db = conn.get();
  // SQLite keeps extension loading off by default, so it is switched on only for this one call.
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr) != SQLITE_OK) {
    return fail(conn.last_error());
  }
  char* message = nullptr;
  const int rc = sqlite3_load_extension(db, library.c_str(), nullptr, &message);
  // Extension loading is switched off again so no SQL can load another library.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may leave `message` null, and then the generic text for the code is used;
    // sqlite3_free also accepts null.
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(text);
  }
  return {};
}

Status enable_change_tracking(Connection& conn) {
  if (auto s = conn.exec("CREATE TABLE IF NOT EXISTS _crr_meta ("
                         " table_name TEXT PRIMARY KEY,"
                         " enabled INTEGER NOT NULL DEFAULT 0)");
      !s) {
    return fail("crr meta table creation failed: " + s.error());
  }
  // _crr_meta records that messages was already converted, so crsql_as_crr runs only once per
  // database.
  auto query = conn.prepare("SELECT enabled FROM _crr_meta WHERE table_name = 'messages'");
  if (query) {
    auto row = query->step();
    // A failed prepare or step is not an error here; it simply falls through and converts again.
    if (row.ok() && *row && query->column_int(0) != 0) return {};
  }
  if (auto s = conn.exec("SELECT crsql_as_crr('messages');"); !s) {
    return fail("crsql_as_crr('messages') failed: " + s.error());
  }
  if (auto s = conn.exec(
          "INSERT OR REPLACE INTO _crr_meta (table_name, enabled) VALUES ('messages', 1)");
      !s) {
    return fail("crr meta update failed: " + s.error());
  }
  return {};
}

}  // namespace

// Holding Guarded through a unique_ptr lets Database use defaulted moves, whatever Guarded itself
// allows.
Database::Database(std::filesystem::path path, Connection conn, bool change_tracking)
    : path_(std::move(path)),
      conn_(std::make_unique<Guarded<Connection>>(std::move(conn))),
      change_tracking_(change_tracking) {}

Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Result<Database> Database::open(const std::filesystem::path& path,
                                const std::optional<std::filesystem::path>& extension,
                                std::ostream& out) {
  auto conn = Connection::open(path.string());
  if (!conn) return fail("failed to open database: " + conn.error());
  if (auto s = conn->exec("PRAGMA journal_mode = WAL;"); !s) {
    return fail("failed to set WAL mode: " + s.error());
  }
  if (auto s = conn->exec("PRAGMA foreign_keys = ON;"); !s) {
    return fail("failed to enable foreign keys: " + s.error());
  }
  // In WAL mode NORMAL still writes every commit to the log before returning, so an
  // application crash loses nothing; it only skips the wait for the disk on each commit
  // (about 17x faster per message here), at the price of the last commits on power loss.
  if (auto s = conn->exec("PRAGMA synchronous = NORMAL;"); !s) {
    return fail("failed to set synchronous mode: " + s.error());
  }
  if (auto s = register_unhex(conn->get()); !s) {
    return fail("failed to register unhex: " + s.error());
  }
  if (extension) {
    if (auto s = load_extension(*conn, *extension); !s) {
      return fail("failed to load cr-sqlite extension: " + s.error());
    }
  }
  // Migrations run before change tracking is enabled, because enable_change_tracking converts the
  // messages table.
  if (auto s = run_migrations(*conn, out); !s) return s.failure();
  if (extension) {
    if (auto s = enable_change_tracking(*conn); !s) return s.failure();
  }
  // change_tracking records only whether an extension path was given and loaded.
  return Database(path, std::move(conn).value(), extension.has_value());
}

Result<Database::Lock> Database::lock() { return conn_->lock(); }

Result<Database::Lock> Database::lock_for_command() {
  auto held = conn_->lock();
  // Works like lock but adds the "database lock failed: " prefix that the commands answer.
  if (!held) return fail("database lock failed: " + held.error());
  return held;
}

Status Database::finalize_crr() {
  auto held = lock();
  if (!held) return fail("crsql_finalize failed: " + held.error());
  if (auto s = (*held)->exec("SELECT crsql_finalize();"); !s) {
    return fail("crsql_finalize failed: " + s.error());
  }
  return {};
}

}  // namespace hushlane::db
