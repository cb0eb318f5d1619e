/*
 * Supplies a one-argument SQL function named unhex on connections whose SQLite does not already
 * have one. register_unhex probes first and only registers unhex_function when the probe fails to
 * prepare.
 */
#include "db/unhex.h"

#include <string_view>

#include "base/hex.h"

namespace hushlane::db {

namespace {

void unhex_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // A NULL argument, or text that from_hex rejects below, gives SQL NULL rather than an error.
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (text == nullptr) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto bytes =
      from_hex(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  if (!bytes) {
    sqlite3_result_null(ctx);
    return;
  }
  // An empty blob needs a non-null pointer; SQLite reads a null one as SQL NULL.
  const void* data = bytes->empty() ? static_cast<const void*>("") : bytes->data();
  // The decoded bytes are local, so SQLITE_TRANSIENT makes SQLite copy them.
  sqlite3_result_blob64(ctx, data, bytes->size(), SQLITE_TRANSIENT);
}

bool has_unhex(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  // Preparing fails when no unhex function exists, which is how its absence is detected. Finalize
  // accepts the null statement left by a failed prepare.
  const bool ok = sqlite3_prepare_v2(db, "SELECT unhex('00')", -1, &stmt, nullptr) == SQLITE_OK;
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace

Status register_unhex(sqlite3* db) {
  if (has_unhex(db)) return {};
  const int rc = sqlite3_create_function_v2(db, "unhex", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, unhex_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  return {};
}

}  // namespace hushlane::db
