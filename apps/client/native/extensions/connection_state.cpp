/*
 * Keeps per-connection bookkeeping: the local site id (ordinal 0 in crsql_sites), a memo of other
 * sites' ordinals, the lazily loaded tracked-table registry, the db_version and seq counter of the
 * current transaction, and prepared statements cached by their SQL text. db_version is taken on
 * first use as the stored maximum plus one, and end_transaction clears it. A rollback also drops
 * the ordinal memo and the registry, because rows the transaction inserted may be gone.
 */
#include "connection_state.h"

#include <sodium.h>

#include <cstring>

namespace hushlane::crsql {

namespace {

SiteId site_from(const void* data) {
  SiteId site{};
  std::memcpy(site.data(), data, site.size());
  return site;
}

// Answers false when ordinal 0 has no row, and fails on a blob of the wrong type or size. In both
// cases `out` is left unchanged.
Result<bool> read_local_site(sqlite3* db, SiteId& out) {
  auto stmt = Stmt::prepare(db, "SELECT site_id FROM crsql_sites WHERE ordinal = 0");
  if (!stmt) return stmt.failure();
  auto row = stmt->step();
  if (!row) return row.failure();
  if (!*row) return false;
  if (stmt->column_type(0) != SQLITE_BLOB ||
      sqlite3_column_bytes(stmt->get(), 0) != static_cast<int>(out.size())) {
    return fail("stored site id is not a 16-byte blob");
  }
  out = site_from(sqlite3_column_blob(stmt->get(), 0));
  return true;
}

}  // namespace

Status ConnectionState::load_site_id() {
  // A read-only database can neither create the meta tables nor insert an id, so this branch only
  // reads, and has_site_id_ may stay false.
  if (sqlite3_db_readonly(db_, "main") == 1) {
    auto found = read_local_site(db_, site_id_);
    if (!found) return found.failure();
    has_site_id_ = *found;
    return {};
  }
  // The savepoint makes creating the tables and storing a new id all-or-nothing.
  return in_savepoint(db_, "crsql_site", [&]() -> Status {
    if (auto made = ensure_meta_tables(db_); !made) return made.failure();
    auto found = read_local_site(db_, site_id_);
    if (!found) return found.failure();
    if (!*found) {
      // sodium_init must succeed before randombytes_buf is used.
      if (sodium_init() < 0) return fail("random source unavailable");
      randombytes_buf(site_id_.data(), site_id_.size());
      auto insert = Stmt::prepare(db_, "INSERT INTO crsql_sites (ordinal, site_id) VALUES (0, ?1)");
      if (!insert) return insert.failure();
      insert->bind_blob(1, site_id_.data(), site_id_.size());
      if (auto s = insert->run(); !s) return s;
    }
    has_site_id_ = true;
    return {};
  });
}

Result<std::int64_t> ConnectionState::site_ordinal(const SiteId& site) {
  // The local site answers 0 without a query. Otherwise the memo is checked, then the table is
  // searched, and a new row is inserted only when the site is unknown.
  if (has_site_id_ && site == site_id_) return std::int64_t{0};
  if (auto known = ordinals_.find(site); known != ordinals_.end()) return known->second;
  auto select = cached("SELECT ordinal FROM crsql_sites WHERE site_id = ?1");
  if (!select) return select.failure();
  (*select)->bind_blob(1, site.data(), site.size());
  auto row = (*select)->step();
  if (!row) return row.failure();
  std::int64_t ordinal = 0;
  if (*row) {
    ordinal = (*select)->column_int(0);
  } else {
    auto insert = cached("INSERT INTO crsql_sites (site_id) VALUES (?1) RETURNING ordinal");
    if (!insert) return insert.failure();
    (*insert)->bind_blob(1, site.data(), site.size());
    auto added = (*insert)->step();
    if (!added) return added.failure();
    if (!*added) return fail("site id was not recorded");
    ordinal = (*insert)->column_int(0);
  }
  // The memo may hold an ordinal inserted by the current transaction, which is why end_transaction
  // clears it after a rollback.
  ordinals_.emplace(site, ordinal);
  return ordinal;
}

// The returned pointer, and any pointer from find_table, refers into tables_. A reload replaces
// that vector, so such pointers must not be kept across forget_tables or a rollback.
Result<const std::vector<TrackedTable>*> ConnectionState::tables() {
  if (!tables_loaded_) {
    auto loaded = load_registry(db_);
    if (!loaded) return loaded.failure();
    tables_ = std::move(loaded).value();
    tables_loaded_ = true;
  }
  return &tables_;
}

Result<const TrackedTable*> ConnectionState::find_table(std::string_view name) {
  auto all = tables();
  if (!all) return all.failure();
  for (const auto& table : **all) {
    if (table.name == name) return &table;
  }
  // An unknown name is a success holding nullptr, not a failure.
  return static_cast<const TrackedTable*>(nullptr);
}

// Takes the largest of the floor value and each table's row and clock maxima, with missing values
// counted as 0. For example, a floor of 5, a row maximum of 7 and a clock maximum of 9 give 9. A
// changed table list yields new SQL text and so a new cache entry.
Result<std::int64_t> ConnectionState::stored_max_version() {
  auto all = tables();
  if (!all) return all.failure();
  std::string sql =
      "SELECT max(0, COALESCE((SELECT value FROM crsql_meta WHERE key = 'db_version_floor'), 0)";
  for (const auto& table : **all) {
    sql += ", COALESCE((SELECT max(db_version) FROM " + quote_identifier(table.rows_table()) +
           "), 0), COALESCE((SELECT max(db_version) FROM " + quote_identifier(table.clock_table()) +
           "), 0)";
  }
  sql += ")";
  auto stmt = cached(sql);
  if (!stmt) return stmt.failure();
  auto row = (*stmt)->step();
  if (!row) return row.failure();
  return *row ? (*stmt)->column_int(0) : std::int64_t{0};
}

Result<std::int64_t> ConnectionState::db_version() {
  // -1 means no version has been taken in this transaction. With a stored maximum of 9 the version
  // becomes 10, and seq restarts at 0.
  if (tx_version_ < 0) {
    auto stored = stored_max_version();
    if (!stored) return stored.failure();
    tx_version_ = *stored + 1;
    tx_seq_ = 0;
  }
  return tx_version_;
}

Result<std::int64_t> ConnectionState::next_seq() {
  // The version is fixed first, because taking it resets seq. The first call in a transaction then
  // returns 0, the next returns 1, and so on.
  if (auto version = db_version(); !version) return version.failure();
  return tx_seq_++;
}

void ConnectionState::end_transaction(bool rolled_back) {
  tx_version_ = -1;
  tx_seq_ = 0;
  if (rolled_back) {
    // Sites and registry rows written by the transaction are gone again.
    ordinals_.clear();
    tables_loaded_ = false;
  }
}

// Entries are never evicted. Each Stmt lives behind a unique_ptr, so its address stays fixed while
// the map grows. The Cached handle resets the statement when it goes out of scope.
Result<ConnectionState::Cached> ConnectionState::cached(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    auto stmt = Stmt::prepare(db_, sql);
    if (!stmt) return stmt.failure();
    found = statements_.emplace(sql, std::make_unique<Stmt>(std::move(stmt).value())).first;
  }
  return Cached(found->second.get());
}

}  // namespace hushlane::crsql
