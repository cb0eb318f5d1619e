#pragma once
// How column values travel in the change feed, and how they are compared and fingerprinted.
//
// Travel form: NULL stays NULL; TEXT travels as it is; INTEGER as its decimal text; REAL as
// the shortest decimal text that reads back to the same double (always with a '.' or an
// exponent); BLOB stays a BLOB (outside the text format; the feed refuses it). Written
// back into a column, the text takes that column's affinity again.

#include <cstdint>
#include <string>

#include "ext_sqlite.h"

namespace hushlane::crsql {

struct TravelValue {
  int type = SQLITE_NULL;  // SQLITE_NULL, SQLITE_TEXT or SQLITE_BLOB
  std::string bytes;
};

TravelValue travel_form(sqlite3_value* value);
// Sets the travel form of `value` as the function or column result.
void result_travel_form(sqlite3_context* ctx, sqlite3_value* value);

// Total order used to break ties between concurrent writes of equal version: NULL first,
// then by bytes (shorter first when one is a prefix of the other). Negative, 0, positive.
int compare_travel(const TravelValue& a, const TravelValue& b);

// 64-bit FNV-1a over the storage class and content of each value, in order: the row
// fingerprint that reveals changes made while the extension was not loaded.
std::int64_t fingerprint(int argc, sqlite3_value** argv);

}  // namespace hushlane::crsql
