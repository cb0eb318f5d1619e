/*
 * Owns SQLite connection and statement handles, closing or finalizing them in destructors and on
 * move assignment; a move leaves the source null. Callers open a Connection, prepare a Statement,
 * chain bind calls, then step or run it and read columns. Bind results are not returned but kept
 * in bind_rc_, and the first nonzero code is reported by the next step. reset clears bindings and
 * that code so a statement can be reused.
 */
#include "db/sqlite.h"

#include <utility>

namespace hushlane::db {

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle already held is closed before taking the other's, so it is not left open.
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* handle = nullptr;
  // SQLITE_OPEN_URI lets path be a file: URI. SQLITE_OPEN_NOMUTEX means SQLite does not serialize
  // access, so one connection must not be used from two threads at once.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // When opening fails, SQLite may still return a handle that carries the message; it is read,
    // then closed.
    std::string text = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    if (handle != nullptr) sqlite3_close_v2(handle);
    return fail(text);
  }
  // Extended result codes stay off, so codes seen later are primary ones.
  sqlite3_extended_result_codes(handle, 0);
  return Connection(handle);
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not guarantee.
  std::string owned(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle_, owned.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(text);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return fail(last_error());
  }
  // Prepare succeeds with a null statement for input that is empty or only a comment.
  if (stmt == nullptr) return fail("not an SQL statement");
  return Statement(stmt);
}

std::string Connection::last_error() const {
  return handle_ != nullptr ? sqlite3_errmsg(handle_) : "no database connection";
}

std::int64_t Connection::changes() const { return sqlite3_changes64(handle_); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), bind_rc_(other.bind_rc_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_rc_ = other.bind_rc_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

namespace {
// Example: binding ?1 fails with SQLITE_RANGE and ?2 succeeds. bind_rc_ stays SQLITE_RANGE, and
// step fails with its text.
int keep_first_error(int current, int rc) { return current != SQLITE_OK ? current : rc; }
}  // namespace

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound view need only live through this
  // call.
  bind_rc_ = keep_first_error(bind_rc_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                                            SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  bind_rc_ = keep_first_error(bind_rc_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  bind_rc_ = keep_first_error(bind_rc_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  bind_rc_ =
      keep_first_error(bind_rc_, sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_null(int index) {
  bind_rc_ = keep_first_error(bind_rc_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<bool> Statement::step() {
  sqlite3* db = sqlite3_db_handle(stmt_);
  // This is checked before stepping, so a statement with a bad binding never runs.
  if (bind_rc_ != SQLITE_OK) return fail(sqlite3_errstr(bind_rc_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db));
}

Status Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return more.failure();
    if (!*more) return {};
  }
}

Status Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_rc_ = SQLITE_OK;
  return {};
}

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }
bool Statement::is_null(int column) const { return column_type(column) == SQLITE_NULL; }

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // The size is read after the text pointer, so it matches the UTF-8 form returned.
  const int size = sqlite3_column_bytes(stmt_, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
}

Result<std::uint32_t> get_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return stmt.failure();
  auto row = stmt->step();
  if (!row) return row.failure();
  if (!*row) return fail("PRAGMA user_version returned no row");
  const std::int64_t v = stmt->column_int(0);
  // Values outside 0 to 4294967295 fail here instead of wrapping in the cast.
  if (v < 0 || v > 0xFFFFFFFFLL) return fail("user_version out of range: " + std::to_string(v));
  return static_cast<std::uint32_t>(v);
}

}  // namespace hushlane::db
