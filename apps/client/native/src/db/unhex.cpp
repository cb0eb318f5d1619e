#include "db/unhex.h"

#include <string>

namespace hushlane::db {

namespace {

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void unhex_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = sqlite3_value_text(argv[0]);
  const int size = sqlite3_value_bytes(argv[0]);
  if (text == nullptr || size % 2 != 0) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string out(static_cast<std::size_t>(size / 2), '\0');
  for (int i = 0; i < size; i += 2) {
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      sqlite3_result_null(ctx);
      return;
    }
    out[static_cast<std::size_t>(i / 2)] = static_cast<char>((hi << 4) | lo);
  }
  sqlite3_result_blob64(ctx, out.data(), out.size(), SQLITE_TRANSIENT);
}

bool has_unhex(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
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
