#pragma once
// Primary keys travel as the SQL literal that quote() makes of the stored key: 'text' (a
// quote doubled inside), an integer such as -42, or a blob as X'0A1B'. parse_pk_literal
// turns that text back into the key value; NULL, reals and anything else are refused.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ext_sqlite.h"

namespace hushlane::crsql {

struct PkValue {
  int type = SQLITE_TEXT;  // SQLITE_TEXT, SQLITE_INTEGER or SQLITE_BLOB
  std::int64_t integer = 0;
  std::string bytes;
};

Result<PkValue> parse_pk_literal(std::string_view literal);

// A key given directly as a value (integer or blob) rather than as literal text.
Result<PkValue> pk_from_value(sqlite3_value* value);

void bind_pk(Stmt& stmt, int index, const PkValue& pk);

}  // namespace hushlane::crsql
