/*
 * Turns a primary key into a PkValue tagged with its SQLite type, and binds that value back to a
 * statement parameter. Text is read as one of the quote() literal forms (a quoted string, an X'..'
 * hex blob, or else a decimal integer), while pk_from_value passes text to that parser and takes
 * integers and blobs as they are.
 */
#include "pk_literal.h"

#include <charconv>

#include "base/hex.h"

namespace hushlane::crsql {

namespace {

Failure not_literal(std::string_view literal) {
  // Only the first 40 bytes of a bad literal go into the error, followed by "..." when more were
  // cut, so a very long key stays out of the message.
  constexpr std::size_t kShown = 40;
  std::string shown(literal.substr(0, kShown));
  if (literal.size() > kShown) shown += "...";
  return fail("pk is not a quoted key literal: " + shown);
}

}  // namespace

Result<PkValue> parse_pk_literal(std::string_view literal) {
  PkValue out;
  if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
    out.type = SQLITE_TEXT;
    const std::string_view body = literal.substr(1, literal.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
      // Example: the body it''s yields the key it's, while it's with a single quote is refused.
      if (body[i] == '\'') {
        // Inside the quotes a quote only appears doubled.
        if (i + 1 >= body.size() || body[i + 1] != '\'') return not_literal(literal);
        ++i;
      }
      out.bytes += body[i];
    }
    return out;
  }
  // At least three characters, so X'' is the empty blob. Anything from_hex rejects is refused.
  if (literal.size() >= 3 && (literal[0] == 'X' || literal[0] == 'x') && literal[1] == '\'' &&
      literal.back() == '\'') {
    out.type = SQLITE_BLOB;
    auto bytes = from_hex(literal.substr(2, literal.size() - 3));
    if (!bytes) return not_literal(literal);
    out.bytes.assign(bytes->begin(), bytes->end());
    return out;
  }
  // Fallback: the whole text must be one int64. from_chars accepts a leading '-' but not '+' or
  // spaces, an out-of-range value sets ec, and end != last catches trailing text such as "42x".
  out.type = SQLITE_INTEGER;
  const char* first = literal.data();
  const char* last = literal.data() + literal.size();
  auto [end, ec] = std::from_chars(first, last, out.integer);
  if (literal.empty() || ec != std::errc() || end != last) return not_literal(literal);
  return out;
}

Result<PkValue> pk_from_value(sqlite3_value* value) {
  PkValue out;
  switch (sqlite3_value_type(value)) {
    case SQLITE_TEXT: {
      const auto* text = sqlite3_value_text(value);
      return parse_pk_literal(
          std::string_view(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_value_bytes(value))));
    }
    case SQLITE_INTEGER:
      out.type = SQLITE_INTEGER;
      out.integer = sqlite3_value_int64(value);
      return out;
    case SQLITE_BLOB: {
      out.type = SQLITE_BLOB;
      const void* data = sqlite3_value_blob(value);
      // A zero-length blob can come back as a null pointer, so an empty source with size 0 is used
      // instead.
      out.bytes.assign(data != nullptr ? static_cast<const char*>(data) : "",
                       static_cast<std::size_t>(sqlite3_value_bytes(value)));
      return out;
    }
    default:
      return fail("pk must be a quoted key literal, not NULL or a real");
  }
}

void bind_pk(Stmt& stmt, int index, const PkValue& pk) {
  switch (pk.type) {
    case SQLITE_INTEGER:
      stmt.bind(index, pk.integer);
      break;
    case SQLITE_BLOB:
      stmt.bind_blob(index, pk.bytes.data(), pk.bytes.size());
      break;
    // Text keys, and any type other than integer or blob, are bound as text from bytes.
    default:
      stmt.bind_text(index, pk.bytes);
      break;
  }
}

}  // namespace hushlane::crsql
