// Entry point of the change-tracking extension. SQLite's default entry point for a library
// named crsqlite.so is sqlite3_crsqlite_init. The format it maintains is described in
// docs/change-tracking.md.

#include <new>

#include "changes_vtab.h"
#include "connection_state.h"
#include "sql_functions.h"
#include "tracked_table.h"
#include "triggers.h"

SQLITE_EXTENSION_INIT1

namespace hushlane::crsql {

namespace {

int on_commit(void* state) {
  static_cast<ConnectionState*>(state)->end_transaction(false);
  return 0;
}

void on_rollback(void* state) { static_cast<ConnectionState*>(state)->end_transaction(true); }

bool already_loaded(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  const bool found =
      sqlite3_prepare_v2(db, "SELECT crsql_site_id()", -1, &stmt, nullptr) == SQLITE_OK;
  sqlite3_finalize(stmt);
  return found;
}

int report(char** error, const std::string& text) {
  if (error != nullptr) *error = sqlite3_mprintf("%s", text.c_str());
  return SQLITE_ERROR;
}

int load(sqlite3* db, char** error) {
  if (already_loaded(db)) return SQLITE_OK;
  auto* state = new ConnectionState(db);
  // From here on the connection owns the state (freed with crsql_site_id on close).
  if (int rc = register_sql_functions(state); rc != SQLITE_OK) {
    return report(error, std::string("crsqlite: ") + sqlite3_errmsg(db));
  }
  if (int rc = register_changes_vtab(*state); rc != SQLITE_OK) {
    return report(error, std::string("crsqlite: ") + sqlite3_errmsg(db));
  }
  sqlite3_commit_hook(db, on_commit, state);
  sqlite3_rollback_hook(db, on_rollback, state);
  if (auto s = state->load_site_id(); !s) return report(error, "crsqlite: site id: " + s.error());
  // Connect crsql_changes now: closing the connection disconnects it before checking for
  // open statements, which is where the statements kept for reuse are finalized.
  if (auto connect = Stmt::prepare(db, "SELECT 1 FROM crsql_changes"); !connect) {
    return report(error, "crsqlite: " + connect.error());
  }

  // Record what changed while the extension was not loaded, then watch every tracked table.
  auto tables = state->tables();
  if (!tables) return report(error, "crsqlite: " + tables.error());
  const std::vector<TrackedTable> recorded = **tables;
  for (const auto& table : recorded) {
    if (!table.live) continue;
    auto live = inspect_table(db, table.name);
    if (!live) return report(error, "crsqlite: " + live.error());
    if (auto s = track_table(*state, *live); !s) {
      return report(error, "crsqlite: " + table.name + ": " + s.error());
    }
  }
  return SQLITE_OK;
}

}  // namespace

}  // namespace hushlane::crsql

extern "C" __attribute__((visibility("default"))) int sqlite3_crsqlite_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  try {
    return hushlane::crsql::load(db, error);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}
