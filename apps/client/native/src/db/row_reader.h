#pragma once
// RowReader: typed reads of the current row of a statement. A value of the wrong storage
// class, an integer out of range or text that is not UTF-8 does not convert; the reader
// keeps the first such failure (naming the column) and answers empty values after it, so
// a row is read in one go and checked once with ok()/error().

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "db/sqlite.h"

namespace hushlane::db {

class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

  std::string text(int column);        // TEXT holding valid UTF-8
  std::string blob(int column);        // BLOB (or TEXT) bytes as they are
  std::int64_t integer(int column);    // INTEGER
  std::int32_t integer32(int column);  // INTEGER within the 32-bit range
  bool flag(int column);               // INTEGER, true when not 0

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool expect(int column, int type);
  void fail_column(int column, const std::string& problem);

  const Statement& stmt_;
  std::string error_;
};

// The first column of the current row as a JSON string (for lists of ids).
Result<Json> read_text_row(const Statement& stmt);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace hushlane::db
