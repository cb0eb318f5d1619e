/*
 * Implements the eponymous crsql_changes virtual table, which reads the change log of every
 * tracked table and merges inserted changes. x_best_index packs usable db_version constraints, an
 * ORDER BY on db_version (optionally followed by seq in the same direction) and any use of val
 * into bit flags in idxNum. x_filter turns those flags into one UNION ALL query over each table's
 * row-record and clock tables, binds the constraint arguments and steps once. x_next, x_column and
 * x_eof then read straight from that statement. x_update checks that the call is a nine-column
 * insert and hands it to merge_change, and every cursor shares the ConnectionState given at
 * registration.
 */
#include "changes_vtab.h"

#include <new>
#include <vector>

#include "merge.h"
#include "value_text.h"

namespace hushlane::crsql {

namespace {

// The order matches the schema declared in x_connect and the select lists built in
// table_changes_sql, so x_column can pass a column index straight to the union query.
enum Column { kTable, kPk, kCid, kVal, kColVersion, kDbVersion, kSiteId, kCl, kSeq };

// idxNum bits: which db_version bounds are bound (in this order), and the output order.
enum Plan : int {
  kGt = 1,
  kGe = 2,
  kLt = 4,
  kLe = 8,
  kEq = 16,
  kOrdered = 32,
  kDescending = 64,
  kNeedsVal = 128,
};

// This order fixes both the argvIndex numbering in x_best_index and the ?N numbering in
// bounds_sql, and x_filter binds argv positionally, so the two must agree: a plan of kGe|kLt gives
// ">= ?1 AND < ?2", and argv holds the >= value first.
constexpr struct {
  int op;
  int bit;
  const char* sql;
} kBounds[] = {
    {SQLITE_INDEX_CONSTRAINT_GT, kGt, ">"}, {SQLITE_INDEX_CONSTRAINT_GE, kGe, ">="},
    {SQLITE_INDEX_CONSTRAINT_LT, kLt, "<"}, {SQLITE_INDEX_CONSTRAINT_LE, kLe, "<="},
    {SQLITE_INDEX_CONSTRAINT_EQ, kEq, "="},
};

struct ChangesTable {
  sqlite3_vtab base{};
  ConnectionState* state = nullptr;
};

struct ChangesCursor {
  sqlite3_vtab_cursor base{};
  Stmt stmt;
  bool eof = true;
  sqlite3_int64 rowid = 0;
};

ConnectionState& state_of(sqlite3_vtab* vtab) {
  return *reinterpret_cast<ChangesTable*>(vtab)->state;
}

int set_error(sqlite3_vtab* vtab, const std::string& text) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", text.c_str());
  return SQLITE_ERROR;
}

// Every branch of the union, for every table, reuses the same ?1..?n names, so one bind per number
// fills all occurrences.
std::string bounds_sql(int plan, const std::string& column) {
  std::string sql;
  int param = 0;
  for (const auto& bound : kBounds) {
    if ((plan & bound.bit) == 0) continue;
    sql += " AND " + column + " " + bound.sql + " ?" + std::to_string(++param);
  }
  return sql;
}

// The first SELECT yields one row per row record, with cid kRowCid, val NULL and cl in the
// col_version slot. The second yields one row per clock entry. Site ordinals are turned back into
// 16-byte ids through crsql_sites.
std::string table_changes_sql(const TrackedTable& t, int plan) {
  const std::string name = quote_literal(t.name);
  const std::string rows = quote_identifier(t.rows_table());
  const std::string clock = quote_identifier(t.clock_table());
  // val is built only when the query reads it. The LEFT JOIN keeps a clock entry whose base row is
  // missing, and val is NULL in that case. A CASE with no matching cid also gives NULL.
  const bool with_val = (plan & kNeedsVal) != 0 && t.live && !t.columns.empty();
  std::string val = "NULL";
  std::string join;
  if (with_val) {
    val = "CASE c.cid";
    for (const auto& column : t.columns) {
      val += " WHEN " + quote_literal(column) + " THEN t." + quote_identifier(column);
    }
    val += " END";
    join = " LEFT JOIN main." + quote_identifier(t.name) + " t ON t." + quote_identifier(t.pk) +
           " = r.pk";
  }
  return "SELECT " + name + ", r.pk, " + quote_literal(kRowCid) +
         ", NULL, r.cl, r.db_version, s.site_id, r.cl, r.seq FROM " + rows +
         " r JOIN crsql_sites s ON s.ordinal = r.site WHERE 1" + bounds_sql(plan, "r.db_version") +
         " UNION ALL SELECT " + name + ", r.pk, c.cid, " + val +
         ", c.col_version, c.db_version, s.site_id, r.cl, c.seq FROM " + clock + " c JOIN " + rows +
         " r ON r.key = c.key JOIN crsql_sites s ON s.ordinal = c.site" + join + " WHERE 1" +
         bounds_sql(plan, "c.db_version");
}

int x_connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc =
      sqlite3_declare_vtab(db,
                           "CREATE TABLE x(\"table\" TEXT, pk, cid TEXT, val, col_version INTEGER,"
                           " db_version INTEGER, site_id BLOB, cl INTEGER, seq INTEGER)");
  if (rc != SQLITE_OK) return rc;
  // nothrow new keeps exceptions out of the C callback, and an allocation failure becomes
  // SQLITE_NOMEM.
  auto* table = new (std::nothrow) ChangesTable;
  if (table == nullptr) return SQLITE_NOMEM;
  table->state = static_cast<ConnectionState*>(aux);
  *out = &table->base;
  return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab* vtab) {
  // Closing the connection disconnects the table before it checks for open statements,
  // so the statements cached meanwhile are finalized here.
  state_of(vtab).release_statements();
  delete reinterpret_cast<ChangesTable*>(vtab);
  return SQLITE_OK;
}

// For each operator only the first usable db_version constraint is consumed and omitted, and any
// duplicate is left for SQLite to check. Only a lower bound or an equality counts as narrowing the
// estimate, so a query with only upper bounds is priced like a full scan.
int x_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int plan = 0;
  int args = 0;
  for (const auto& bound : kBounds) {
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (!c.usable || c.iColumn != kDbVersion || c.op != bound.op) continue;
      plan |= bound.bit;
      info->aConstraintUsage[i].argvIndex = ++args;
      info->aConstraintUsage[i].omit = 1;
      break;
    }
  }
  // The order is consumed only for "db_version" or "db_version, seq" in one direction, and
  // anything else is left for SQLite to sort.
  if (info->nOrderBy >= 1 && info->nOrderBy <= 2 && info->aOrderBy[0].iColumn == kDbVersion &&
      (info->nOrderBy == 1 ||
       (info->aOrderBy[1].iColumn == kSeq && info->aOrderBy[1].desc == info->aOrderBy[0].desc))) {
    info->orderByConsumed = 1;
    plan |= kOrdered | (info->aOrderBy[0].desc ? kDescending : 0);
  }
  if ((info->colUsed & (sqlite3_uint64{1} << kVal)) != 0) plan |= kNeedsVal;
  info->idxNum = plan;
  const bool narrowed = (plan & (kGt | kGe | kEq)) != 0;
  info->estimatedCost = narrowed ? 1000.0 : 100000.0;
  info->estimatedRows = narrowed ? 100 : 10000;
  return SQLITE_OK;
}

int x_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = new (std::nothrow) ChangesCursor;
  if (cursor == nullptr) return SQLITE_NOMEM;
  *out = &cursor->base;
  return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor* cur) {
  delete reinterpret_cast<ChangesCursor*>(cur);
  return SQLITE_OK;
}

// rowid counts the rows stepped since x_filter reset it to 0, so the first row is 1. It is a
// position in this result, not a stable key.
int x_next(sqlite3_vtab_cursor* cur) {
  auto* cursor = reinterpret_cast<ChangesCursor*>(cur);
  auto row = cursor->stmt.step();
  if (!row) return set_error(cur->pVtab, row.error());
  cursor->eof = !*row;
  ++cursor->rowid;
  return SQLITE_OK;
}

// The cursor is cleared first so that every early return leaves it at eof with no statement. The
// SQL depends on the plan and the current table list, so it is prepared anew on each call instead
// of being cached.
int x_filter(sqlite3_vtab_cursor* cur, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<ChangesCursor*>(cur);
  ConnectionState& state = state_of(cur->pVtab);
  cursor->eof = true;
  cursor->rowid = 0;
  cursor->stmt = Stmt();
  auto tables = state.tables();
  if (!tables) return set_error(cur->pVtab, tables.error());
  std::string sql;
  for (const auto& table : **tables) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += table_changes_sql(table, plan);
  }
  // With no tracked tables the result is empty, and eof stays true.
  if (sql.empty()) return SQLITE_OK;
  if ((plan & kOrdered) != 0) {
    // 6 and 9 are the result positions of db_version and seq.
    sql += (plan & kDescending) != 0 ? " ORDER BY 6 DESC, 9 DESC" : " ORDER BY 6, 9";
  }
  auto stmt = Stmt::prepare(state.db(), sql);
  if (!stmt) return set_error(cur->pVtab, stmt.error());
  cursor->stmt = std::move(stmt).value();
  // The argv order equals the argvIndex order, which is the kBounds order behind ?1..?n. A bind
  // failure is held in the Stmt and surfaces at the x_next step that follows.
  for (int i = 0; i < argc; ++i) cursor->stmt.bind_value(i + 1, argv[i]);
  return x_next(cur);
}

int x_eof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<ChangesCursor*>(cur)->eof ? 1 : 0; }

int x_column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int column) {
  auto* cursor = reinterpret_cast<ChangesCursor*>(cur);
  sqlite3_value* value = cursor->stmt.column_value(column);
  // Only val is converted to travel form, and every other column is passed through unchanged.
  if (column == kVal) {
    result_travel_form(ctx, value);
  } else {
    sqlite3_result_value(ctx, value);
  }
  return SQLITE_OK;
}

int x_rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<ChangesCursor*>(cur)->rowid;
  return SQLITE_OK;
}

// A DELETE arrives with argc 1 and an UPDATE has a non-NULL argv[0]. An INSERT has argv[0] NULL
// and argv[1] as the rowid, followed by nine columns, so argc is 11.
int x_update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  if (argc == 1 || sqlite3_value_type(argv[0]) != SQLITE_NULL) {
    return set_error(vtab, "crsql_changes accepts only inserts");
  }
  if (argc != 2 + kSeq + 1) return set_error(vtab, "crsql_changes expects nine columns");
  ConnectionState& state = state_of(vtab);
  const sqlite3_int64 last_rowid = sqlite3_last_insert_rowid(state.db());
  Status merged;
  try {
    // Exceptions must not cross back into SQLite, so a bad_alloc from parsing or merging becomes
    // SQLITE_NOMEM.
    auto change = read_incoming(argv + 2);
    merged = change ? merge_change(state, *change) : Status(change.failure());
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  // The bookkeeping inserts are not what the caller's last_insert_rowid() should see.
  sqlite3_set_last_insert_rowid(state.db(), last_rowid);
  if (!merged) return set_error(vtab, merged.error());
  *rowid = 0;
  return SQLITE_OK;
}

sqlite3_module changes_module() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only: the table exists on every connection as is
  m.xConnect = x_connect;
  m.xBestIndex = x_best_index;
  m.xDisconnect = x_disconnect;
  // Destroying reuses the disconnect path, since there is no xCreate and so no per-table storage
  // to remove.
  m.xDestroy = x_disconnect;
  m.xOpen = x_open;
  m.xClose = x_close;
  m.xFilter = x_filter;
  m.xNext = x_next;
  m.xEof = x_eof;
  m.xColumn = x_column;
  m.xRowid = x_rowid;
  m.xUpdate = x_update;
  return m;
}

}  // namespace

int register_changes_vtab(ConnectionState& state) {
  // SQLite keeps the module pointer, so the module is static and built once. The state goes in as
  // pAux with no destructor, so this registration never frees it.
  static const sqlite3_module kModule = changes_module();
  return sqlite3_create_module_v2(state.db(), "crsql_changes", &kModule, &state, nullptr);
}

}  // namespace hushlane::crsql
