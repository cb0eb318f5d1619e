/*
 * Implements the extension's SQL functions over one ConnectionState, reached through
 * sqlite3_user_data. The table functions check for a text argument, then run their work in
 * guarded, which turns a failed Status or std::bad_alloc into an SQL error and otherwise returns
 * NULL. track_table is the shared path for making a table replicated and for finishing an ALTER.
 * It creates the meta and clock tables, reconciles against the previous record and creates
 * triggers, all in one savepoint, and then drops the cached table list.
 */
#include "sql_functions.h"

#include <new>
#include <optional>

#include "reconcile.h"
#include "triggers.h"
#include "value_text.h"

namespace hushlane::crsql {

namespace {

ConnectionState& state_of(sqlite3_context* ctx) {
  return *static_cast<ConnectionState*>(sqlite3_user_data(ctx));
}

// Prefixes every message with the function's name, e.g. "crsql_as_crr: expects a table name".
void result_error(sqlite3_context* ctx, const char* function, const std::string& text) {
  const std::string message = std::string(function) + ": " + text;
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

// Only TEXT is accepted. On nullopt the error has already been set, so the caller just returns.
// The length comes from sqlite3_value_bytes, not from a terminator.
std::optional<std::string> table_argument(sqlite3_context* ctx, const char* function,
                                          sqlite3_value* value) {
  if (sqlite3_value_type(value) != SQLITE_TEXT) {
    result_error(ctx, function, "expects a table name");
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                     static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// Runs `body` and turns its failure, or running out of memory, into the SQL error.
template <typename Body>
void guarded(sqlite3_context* ctx, const char* function, Body&& body) {
  try {
    Status status = body();
    if (!status) {
      result_error(ctx, function, status.error());
    } else {
      sqlite3_result_null(ctx);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

// Returns a copy of the record. A table that is not registered becomes an error.
Result<TrackedTable> recorded_table(ConnectionState& state, const std::string& name) {
  auto found = state.find_table(name);
  if (!found) return found.failure();
  if (*found == nullptr) return fail("table " + quote_literal(name) + " is not replicated");
  return **found;
}

void site_id_function(sqlite3_context* ctx, int, sqlite3_value**) {
  ConnectionState& state = state_of(ctx);
  // The site id is loaded on first use. A load that succeeds but still finds no id is reported as
  // missing.
  if (!state.has_site_id()) {
    if (auto s = state.load_site_id(); !s || !state.has_site_id()) {
      result_error(ctx, "crsql_site_id", s ? "this database has no site id" : s.error());
      return;
    }
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning.
  sqlite3_result_blob(ctx, state.site_id().data(), static_cast<int>(state.site_id().size()),
                      SQLITE_TRANSIENT);
}

void as_crr_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto name = table_argument(ctx, "crsql_as_crr", argv[0]);
  if (!name) return;
  guarded(ctx, "crsql_as_crr", [&]() -> Status {
    ConnectionState& state = state_of(ctx);
    if (!state.has_site_id()) {
      if (auto s = state.load_site_id(); !s) return s;
    }
    auto live = inspect_table(state.db(), *name);
    if (!live) return live.failure();
    return track_table(state, *live);
  });
}

void begin_alter_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto name = table_argument(ctx, "crsql_begin_alter", argv[0]);
  if (!name) return;
  guarded(ctx, "crsql_begin_alter", [&]() -> Status {
    ConnectionState& state = state_of(ctx);
    auto recorded = recorded_table(state, *name);
    if (!recorded) return recorded.failure();
    // Until the commit the table's writes are not recorded; the commit reconciles them.
    return drop_triggers(state.db(), *recorded);
  });
}

void commit_alter_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto name = table_argument(ctx, "crsql_commit_alter", argv[0]);
  if (!name) return;
  guarded(ctx, "crsql_commit_alter", [&]() -> Status {
    ConnectionState& state = state_of(ctx);
    // This only checks that the table is registered, so committing an ALTER on an unregistered
    // table fails instead of starting to track it.
    if (auto recorded = recorded_table(state, *name); !recorded) return recorded.failure();
    auto live = inspect_table(state.db(), *name);
    if (!live) return live.failure();
    // Cached statements may name columns that changed.
    state.release_statements();
    return track_table(state, *live);
  });
}

void finalize_function(sqlite3_context* ctx, int, sqlite3_value**) {
  state_of(ctx).release_statements();
  sqlite3_result_null(ctx);
}

void version_function(sqlite3_context* ctx, int, sqlite3_value**) {
  auto version = state_of(ctx).db_version();
  if (!version) return result_error(ctx, "crsql_internal_version", version.error());
  sqlite3_result_int64(ctx, *version);
}

void seq_function(sqlite3_context* ctx, int, sqlite3_value**) {
  auto seq = state_of(ctx).next_seq();
  if (!seq) return result_error(ctx, "crsql_internal_seq", seq.error());
  sqlite3_result_int64(ctx, *seq);
}

void merging_function(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int(ctx, state_of(ctx).merging() ? 1 : 0);
}

void fingerprint_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  sqlite3_result_int64(ctx, fingerprint(argc, argv));
}

// Registered as the destructor of crsql_site_id only, so the state is freed once, when that
// function is dropped.
void destroy_state(void* state) { delete static_cast<ConnectionState*>(state); }

}  // namespace

// before is copied before the savepoint, so reconcile compares against the record as it was.
Status track_table(ConnectionState& state, const TrackedTable& live) {
  sqlite3* db = state.db();
  auto recorded = state.find_table(live.name);
  if (!recorded) return recorded.failure();
  std::optional<TrackedTable> before;
  if (*recorded != nullptr) before = **recorded;
  Status status = in_savepoint(db, "crsql_track", [&]() -> Status {
    if (auto made = ensure_meta_tables(db); !made) return made.failure();
    if (auto s = create_clock_tables(db, live); !s) return s;
    if (auto s = reconcile(state, live, before ? &*before : nullptr); !s) return s;
    return create_triggers(db, live);
  });
  // The cached tables are forgotten whether or not the savepoint succeeded, so the next lookup
  // reads the registry again.
  state.forget_tables();
  return status;
}

int register_sql_functions(ConnectionState* state) {
  sqlite3* db = state->db();
  // SQLITE_DIRECTONLY keeps the user functions out of triggers and views. The internal ones lack
  // it because triggers call them.
  constexpr int kUser = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  constexpr int kInternal = SQLITE_UTF8;
  int rc = sqlite3_create_function_v2(db, "crsql_site_id", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, state,
                                      site_id_function, nullptr, nullptr, destroy_state);
  if (rc != SQLITE_OK) {
    delete state;
    return rc;
  }
  const struct {
    const char* name;
    int args;
    int flags;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  } functions[] = {
      {"crsql_as_crr", 1, kUser, as_crr_function},
      {"crsql_begin_alter", 1, kUser, begin_alter_function},
      {"crsql_commit_alter", 1, kUser, commit_alter_function},
      {"crsql_finalize", 0, kUser, finalize_function},
      {"crsql_internal_version", 0, kInternal, version_function},
      {"crsql_internal_seq", 0, kInternal, seq_function},
      {"crsql_internal_merging", 0, kInternal, merging_function},
      {"crsql_internal_fingerprint", -1, kInternal | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
       fingerprint_function},
  };
  // The rest pass no destructor. If one fails, the functions registered before it stay registered.
  for (const auto& f : functions) {
    rc = sqlite3_create_function_v2(db, f.name, f.args, f.flags, state, f.fn, nullptr, nullptr,
                                    nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace hushlane::crsql
