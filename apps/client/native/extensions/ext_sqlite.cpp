/*
 * Implements the quoting helpers, the Stmt wrapper and exec. Bind calls never return an error
 * themselves. The first failing return code is stored in bind_rc_, so binds can be chained without
 * checks, step reports the stored failure before touching SQLite, and reset clears it.
 */
#include "ext_sqlite.h"

namespace hushlane::crsql {

// Works byte by byte. UTF-8 multibyte sequences never contain the quote byte, so they pass through
// unchanged.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string quote_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// The statement already held is finalized before the other one is taken over. Self-assignment does
// nothing.
Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_rc_ = other.bind_rc_;
  }
  return *this;
}

Stmt::~Stmt() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// Only the first statement in `sql` is compiled. Empty or comment-only input succeeds in SQLite
// with a null handle, and here it is turned into a failure.
Result<Stmt> Stmt::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return fail(sqlite3_errmsg(db));
  }
  if (stmt == nullptr) return fail("not an SQL statement");
  return Stmt(stmt);
}

namespace {
// Keeps the earliest bind error, so a later successful bind cannot hide it.
int keep_first(int current, int rc) { return current != SQLITE_OK ? current : rc; }
}  // namespace

Stmt& Stmt::bind(int index, std::int64_t value) {
  bind_rc_ = keep_first(bind_rc_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Stmt& Stmt::bind_text(int index, std::string_view text) {
  bind_rc_ = keep_first(bind_rc_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                                      SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::bind_blob(int index, const void* data, std::size_t size) {
  bind_rc_ = keep_first(bind_rc_, sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::bind_value(int index, sqlite3_value* value) {
  bind_rc_ = keep_first(bind_rc_, sqlite3_bind_value(stmt_, index, value));
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  bind_rc_ = keep_first(bind_rc_, sqlite3_bind_null(stmt_, index));
  return *this;
}

// A pending bind error is reported without stepping. Any other result code fails with the
// connection's current message.
Result<bool> Stmt::step() {
  if (bind_rc_ != SQLITE_OK) return fail(sqlite3_errstr(bind_rc_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

Status Stmt::run() {
  for (;;) {
    auto more = step();
    if (!more) return more.failure();
    if (!*more) return {};
  }
}

// Clears the bindings as well as the execution state, so a reused statement starts with every
// parameter NULL and no stored bind error.
void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_rc_ = SQLITE_OK;
}

// The byte count is read after the text call so that it measures the UTF-8 form. A NULL column
// gives an empty string.
std::string Stmt::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

// The input is copied because a string_view need not be NUL-terminated. Every statement in the
// text is run.
Status exec(sqlite3* db, std::string_view sql) {
  std::string owned(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, owned.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(text);
  }
  return {};
}

}  // namespace hushlane::crsql
