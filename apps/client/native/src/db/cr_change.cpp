/*
 * Moves change-feed rows between SQLite and JSON. read_cr_change reads one row of the change query
 * by column position, to_json answers that row, and the ArgDecoder rebuilds a CrChange from a
 * peer's JSON. Throughout, val stays optional so that SQL NULL remains distinct from an empty
 * string.
 */
#include "db/cr_change.h"

#include <utility>

#include "db/record_fields.h"
#include "db/row_reader.h"

namespace hushlane::db {

Json to_json(const CrChange& change) {
  Json out = Json::object();
  out["table"] = change.table;
  out["pk"] = change.pk;
  out["cid"] = change.cid;
  out["val"] = change.val ? Json(*change.val) : Json(nullptr);
  out["colVersion"] = change.col_version;
  out["dbVersion"] = change.db_version;
  out["siteId"] = change.site_id;
  out["cl"] = change.cl;
  out["seq"] = change.seq;
  return out;
}

Result<CrChange> read_cr_change(const Statement& stmt) {
  RowReader r(stmt);
  CrChange change;
  change.table = r.text(0);
  change.pk = r.text(1);
  change.cid = r.text(2);
  // A NULL leaves val as nullopt instead of being read as text.
  if (!stmt.is_null(3)) change.val = r.text(3);
  change.col_version = r.integer(4);
  change.db_version = r.integer(5);
  change.site_id = r.text(6);
  change.cl = r.integer(7);
  change.seq = r.integer(8);
  if (!r.ok()) return fail(r.error());
  return change;
}

}  // namespace hushlane::db

namespace hushlane::bridge {

Result<db::CrChange> ArgDecoder<db::CrChange>::decode(const Json& v) {
  db::CrChange change;
  db::RecordFields f(v);
  f.required("table", change.table);
  f.required("pk", change.pk);
  f.required("cid", change.cid);
  f.required("colVersion", change.col_version);
  f.required("dbVersion", change.db_version);
  f.required("siteId", change.site_id);
  f.required("cl", change.cl);
  f.required("seq", change.seq);
  auto record = f.finish(std::move(change));
  // Failures of the required fields are answered before val is looked at.
  if (!record) return record;
  // val is checked by hand because it may be absent, null or a string; for example {"val": 5}
  // fails with "field `val`: expected a string or null".
  if (auto val = v.find("val"); val != v.end() && !val->is_null()) {
    if (!val->is_string()) return fail("field `val`: expected a string or null");
    record->val = val->get<std::string>();
  }
  return record;
}

}  // namespace hushlane::bridge
