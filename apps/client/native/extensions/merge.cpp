/*
 * Checks one incoming nine-column change and merges it into a tracked table using causal length
 * (cl) and column versions. merge_change first reads the row record's key and cl and decides from
 * stored state alone whether the change wins. Only then does it write. Adopting a higher cl (odd
 * means alive, even means deleted) rewrites the row record, drops the column versions and creates
 * or deletes the base row, and a winning column updates the base table and its clock entry. All
 * writes run under MergeScope so the triggers stay silent, and they end by refreshing the row's
 * fingerprint.
 */
#include "merge.h"

#include <cstring>

#include "triggers.h"
#include "value_text.h"

namespace hushlane::crsql {

namespace {

// Only SQLite integers pass: a real such as 2.0 and numeric text are both rejected.
Result<std::int64_t> integer_column(sqlite3_value* value, const char* name, std::int64_t min) {
  if (sqlite3_value_type(value) != SQLITE_INTEGER) {
    return fail(std::string(name) + " must be an integer");
  }
  const std::int64_t n = sqlite3_value_int64(value);
  if (n < min) return fail(std::string(name) + " must be at least " + std::to_string(min));
  return n;
}

// The byte count is taken after the text call, so the length matches the UTF-8 text, and embedded
// NULs are kept.
Result<std::string> text_column(sqlite3_value* value, const char* name) {
  if (sqlite3_value_type(value) != SQLITE_TEXT) return fail(std::string(name) + " must be text");
  const auto* text = sqlite3_value_text(value);
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The statements a merge into one table needs, by purpose.
struct MergeSql {
  // t is declared first so the member initializers below can read it, and a MergeSql must not
  // outlive the TrackedTable it refers to.
  const TrackedTable& t;
  std::string table = quote_identifier(t.name);
  std::string pk = quote_identifier(t.pk);
  std::string rows = quote_identifier(t.rows_table());
  std::string clock = quote_identifier(t.clock_table());

  std::string row_state() const { return "SELECT key, cl FROM " + rows + " WHERE pk = ?1"; }
  // The upsert is keyed on pk, so it either creates the record or replaces its life. RETURNING
  // gives the existing or new key, and hash is set to NULL until it is refreshed.
  std::string adopt_life() const {
    return "INSERT INTO " + rows +
           " (pk, cl, db_version, seq, site, hash) VALUES (?1, ?2, ?3, ?4, ?5, NULL)"
           " ON CONFLICT (pk) DO UPDATE SET cl = excluded.cl, db_version = excluded.db_version,"
           " seq = excluded.seq, site = excluded.site, hash = NULL RETURNING key";
  }
  std::string drop_versions() const { return "DELETE FROM " + clock + " WHERE key = ?1"; }
  std::string delete_row() const { return "DELETE FROM " + table + " WHERE " + pk + " = ?1"; }
  std::string create_row() const {
    return "INSERT INTO " + table + " (" + pk + ") VALUES (?1) ON CONFLICT DO NOTHING";
  }
  std::string column_version() const {
    return "SELECT col_version FROM " + clock + " WHERE key = ?1 AND cid = ?2";
  }
  std::string column_value(const std::string& column) const {
    return "SELECT " + quote_identifier(column) + " FROM " + table + " WHERE " + pk + " = ?1";
  }
  std::string write_column(const std::string& column) const {
    return "UPDATE " + table + " SET " + quote_identifier(column) + " = ?2 WHERE " + pk + " = ?1";
  }
  std::string record_column() const {
    return "INSERT INTO " + clock +
           " (key, cid, col_version, db_version, seq, site) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
           " ON CONFLICT (key, cid) DO UPDATE SET col_version = excluded.col_version,"
           " db_version = excluded.db_version, seq = excluded.seq, site = excluded.site";
  }
  // If the base row is absent, the subquery yields NULL and hash becomes NULL.
  std::string refresh_fingerprint() const {
    return "UPDATE " + rows + " SET hash = (SELECT " + fingerprint_call(t, "t") + " FROM " + table +
           " t WHERE t." + pk + " = " + rows + ".pk) WHERE key = ?1";
  }
};

// The Cached handle resets the statement when the helper returns.
Status run_pk(ConnectionState& state, const std::string& sql, const PkValue& pk) {
  auto stmt = state.cached(sql);
  if (!stmt) return stmt.failure();
  bind_pk(**stmt, 1, pk);
  return (*stmt)->run();
}

Status run_key(ConnectionState& state, const std::string& sql, std::int64_t key) {
  auto stmt = state.cached(sql);
  if (!stmt) return stmt.failure();
  (*stmt)->bind(1, key);
  return (*stmt)->run();
}

}  // namespace

// `v` holds the nine column values in schema order. change.val borrows v[3], so the change must
// not outlive the xUpdate call. Each field is checked in turn: col_version and cl must be at least
// 1, db_version and seq at least 0, and site a 16-byte blob.
Result<IncomingChange> read_incoming(sqlite3_value** v) {
  IncomingChange change;
  auto table = text_column(v[0], "table");
  if (!table) return table.failure();
  change.table = std::move(table).value();
  auto pk = pk_from_value(v[1]);
  if (!pk) return pk.failure();
  change.pk = std::move(pk).value();
  auto cid = text_column(v[2], "cid");
  if (!cid) return cid.failure();
  change.cid = std::move(cid).value();
  change.val = v[3];
  auto col_version = integer_column(v[4], "col_version", 1);
  if (!col_version) return col_version.failure();
  change.col_version = *col_version;
  auto db_version = integer_column(v[5], "db_version", 0);
  if (!db_version) return db_version.failure();
  change.db_version = *db_version;
  if (sqlite3_value_type(v[6]) != SQLITE_BLOB ||
      sqlite3_value_bytes(v[6]) != static_cast<int>(change.site.size())) {
    return fail("site_id must be a 16-byte blob");
  }
  std::memcpy(change.site.data(), sqlite3_value_blob(v[6]), change.site.size());
  auto cl = integer_column(v[7], "cl", 1);
  if (!cl) return cl.failure();
  change.cl = *cl;
  auto seq = integer_column(v[8], "seq", 0);
  if (!seq) return seq.failure();
  change.seq = *seq;
  return change;
}

Status merge_change(ConnectionState& state, const IncomingChange& change) {
  auto found = state.find_table(change.table);
  if (!found) return found.failure();
  if (*found == nullptr || !(*found)->live) {
    return fail("table " + quote_literal(change.table) + " is not replicated");
  }
  const TrackedTable& table = **found;
  const MergeSql sql{table};
  const bool row_change = change.cid == kRowCid;
  const bool known_column = !row_change && table.tracks(change.cid);

  // Decide from what is stored before writing anything.
  std::int64_t key = -1;
  std::int64_t local_cl = 0;
  {
    auto stmt = state.cached(sql.row_state());
    if (!stmt) return stmt.failure();
    bind_pk(**stmt, 1, change.pk);
    auto row = (*stmt)->step();
    if (!row) return row.failure();
    if (*row) {
      key = (*stmt)->column_int(0);
      local_cl = (*stmt)->column_int(1);
    }
  }
  // A lower cl is an older life and is ignored: for example, a local cl of 3 with an incoming cl
  // of 2. With no row record local_cl is 0, so any valid change is a new life.
  if (change.cl < local_cl) return {};
  const bool new_life = change.cl > local_cl;
  // Within the same life, nothing applies to a deleted row (even cl), nor to a row-level change or
  // an untracked column.
  if (!new_life && (local_cl % 2 == 0 || !known_column)) return {};

  bool column_wins = known_column;
  // The higher col_version wins. On a tie the travel forms are compared, and the incoming value
  // must be strictly greater. For example, local 2 against incoming 3 wins, while an equal version
  // with an equal value loses. A missing local value compares as a default TravelValue.
  if (known_column && !new_life) {
    std::int64_t local_version = 0;
    auto stmt = state.cached(sql.column_version());
    if (!stmt) return stmt.failure();
    (*stmt)->bind(1, key).bind_text(2, change.cid);
    auto row = (*stmt)->step();
    if (!row) return row.failure();
    if (*row) local_version = (*stmt)->column_int(0);
    if (change.col_version != local_version) {
      column_wins = change.col_version > local_version;
    } else {
      auto value = state.cached(sql.column_value(change.cid));
      if (!value) return value.failure();
      bind_pk(**value, 1, change.pk);
      auto has = (*value)->step();
      if (!has) return has.failure();
      TravelValue local;
      if (*has) local = travel_form((*value)->column_value(0));
      column_wins = compare_travel(travel_form(change.val), local) > 0;
    }
  }
  if (!new_life && !column_wins) return {};

  // The site ordinal and db_version are taken only after a change has won, so a losing change
  // records no site and claims no version.
  auto site = state.site_ordinal(change.site);
  if (!site) return site.failure();
  auto version = state.db_version();
  if (!version) return version.failure();
  ConnectionState::MergeScope silent(state);

  // The row record takes its seq before any column record of this merge.
  if (new_life) {
    auto seq = state.next_seq();
    if (!seq) return seq.failure();
    auto adopt = state.cached(sql.adopt_life());
    if (!adopt) return adopt.failure();
    bind_pk(**adopt, 1, change.pk);
    (*adopt)->bind(2, change.cl).bind(3, *version).bind(4, *seq).bind(5, *site);
    auto row = (*adopt)->step();
    if (!row) return row.failure();
    if (!*row) return fail("row record was not written");
    key = (*adopt)->column_int(0);
    (*adopt)->reset();
    // A new life starts with no column versions, which is why a known column in a new life always
    // wins below.
    if (auto s = run_key(state, sql.drop_versions(), key); !s) return s;
    // An even cl is a deletion. It removes the base row and returns early, so the hash stays NULL
    // as adopt_life set it.
    if (change.cl % 2 == 0) return run_pk(state, sql.delete_row(), change.pk);
    // Creates the base row with only its pk, and an existing row is left as it is.
    if (auto s = run_pk(state, sql.create_row(), change.pk); !s) return s;
  }

  // For a row-level change in a new life, column_wins is false, and only the fingerprint is
  // refreshed.
  if (column_wins) {
    auto write = state.cached(sql.write_column(change.cid));
    if (!write) return write.failure();
    bind_pk(**write, 1, change.pk);
    (*write)->bind_value(2, change.val);
    if (auto s = (*write)->run(); !s) return s;
    // The count of rows changed by the UPDATE is 0 when no base row matched the pk.
    if (sqlite3_changes64(state.db()) == 0) {
      // The row was missing although its record says alive: create it and write again.
      if (auto s = run_pk(state, sql.create_row(), change.pk); !s) return s;
      (*write)->reset();
      bind_pk(**write, 1, change.pk);
      (*write)->bind_value(2, change.val);
      if (auto s = (*write)->run(); !s) return s;
    }
    // Each column record gets its own seq, following any seq the row record took.
    auto seq = state.next_seq();
    if (!seq) return seq.failure();
    auto record = state.cached(sql.record_column());
    if (!record) return record.failure();
    (*record)->bind(1, key).bind_text(2, change.cid).bind(3, change.col_version);
    (*record)->bind(4, *version).bind(5, *seq).bind(6, *site);
    if (auto s = (*record)->run(); !s) return s;
  }
  // The fingerprint is recomputed from the base row under the key of the row record.
  return run_key(state, sql.refresh_fingerprint(), key);
}

}  // namespace hushlane::crsql
