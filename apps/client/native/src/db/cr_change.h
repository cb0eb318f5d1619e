#pragma once
// CrChange: one row of the change feed as it crosses the command boundary. Members, in
// this order: table, pk (quote() text of the key), cid, val (string or null), colVersion,
// dbVersion, siteId (hex of the origin site), cl, seq.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "bridge/arg_decoder.h"
#include "db/sqlite.h"

namespace hushlane::db {

struct CrChange {
  std::string table;
  std::string pk;
  std::string cid;
  std::optional<std::string> val;
  std::int64_t col_version = 0;
  std::int64_t db_version = 0;
  std::string site_id;
  std::int64_t cl = 0;
  std::int64_t seq = 0;
};

Json to_json(const CrChange& change);

// The current row of the change query (table, quote(pk), cid, val, col_version, db_version,
// hex(site_id), cl, seq). `val` must be NULL or UTF-8 text; anything else answers why not.
Result<CrChange> read_cr_change(const Statement& stmt);

}  // namespace hushlane::db

namespace hushlane::bridge {

// Every member is required except `val` (absent or null means SQL NULL); other members
// are ignored.
template <>
struct ArgDecoder<db::CrChange> {
  static Result<db::CrChange> decode(const Json& v);
};

}  // namespace hushlane::bridge
