/*
 * Reads typed column values from a statement's current row, checking SQLite's storage class before
 * converting, and records the first failure as "column `name`: problem". Each read method starts
 * from ok(), so after one failure every later read returns an empty value and the first message
 * stays. read_text_row wraps the reader for single-column lists, and is_valid_utf8 is the strict
 * check text() relies on.
 */
#include "db/row_reader.h"

#include <limits>

namespace hushlane::db {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      // SQLITE_NULL and any unknown code both print as null.
      return "null";
  }
}

}  // namespace

bool RowReader::expect(int column, int type) {
  if (!ok()) return false;
  const int found = stmt_.column_type(column);
  if (found == type) return true;
  fail_column(column, std::string("expected ") + storage_class_name(type) + ", found " +
                          storage_class_name(found));
  return false;
}

void RowReader::fail_column(int column, const std::string& problem) {
  // When SQLite has no name, the column index is used instead, giving e.g. "column `2`: ...".
  const char* name = sqlite3_column_name(stmt_.get(), column);
  error_ =
      "column `" + std::string(name != nullptr ? name : std::to_string(column)) + "`: " + problem;
}

std::string RowReader::text(int column) {
  if (!expect(column, SQLITE_TEXT)) return {};
  std::string value = stmt_.column_text(column);
  if (!is_valid_utf8(value)) {
    fail_column(column, "text is not valid UTF-8");
    return {};
  }
  return value;
}

std::string RowReader::blob(int column) {
  if (!ok()) return {};
  const int found = stmt_.column_type(column);
  // TEXT is accepted here too and returned as its raw bytes, with no UTF-8 check.
  if (found != SQLITE_BLOB && found != SQLITE_TEXT) {
    fail_column(column, std::string("expected blob, found ") + storage_class_name(found));
    return {};
  }
  return stmt_.column_blob(column);
}

std::int64_t RowReader::integer(int column) {
  if (!expect(column, SQLITE_INTEGER)) return 0;
  return stmt_.column_int(column);
}

std::int32_t RowReader::integer32(int column) {
  // If integer() already failed it returns 0, which is in range, so the first message is kept.
  const std::int64_t value = integer(column);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    fail_column(column, std::to_string(value) + " does not fit in a 32-bit integer");
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

// A failed read yields 0 and therefore false, so check ok().
bool RowReader::flag(int column) { return integer(column) != 0; }

Result<Json> read_text_row(const Statement& stmt) {
  RowReader r(stmt);
  Json value = r.text(0);
  if (!r.ok()) return fail(r.error());
  return value;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Lead bytes C0 and C1 could only start overlong two-byte forms. F5 to FF, or a bare
    // continuation byte 80 to BF, starts nothing, so all of these fall to the else branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;   // no overlong forms
      if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // This is checked before indexing, so a sequence cut off by the end of the input is rejected
    // without reading past it. Example: ED A0 80 passes here but fails at b1, since A0 is above
    // high 9F.
    if (i + length > n) return false;
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    if (b1 < low || b1 > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace hushlane::db
