/*
 * Converts SQLite values to the text or blob form they travel in, orders two such forms, and
 * hashes a list of values. travel_form does the conversion, result_travel_form returns it from an
 * SQL function, compare_travel orders travel forms, and fingerprint hashes the raw values with the
 * Fnv helper.
 */
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace hushlane::crsql {

namespace {

std::string real_text(double value) {
  // Infinities get a decimal too large for a double, which reads back as the same infinity.
  if (std::isinf(value)) return value > 0 ? "1e999" : "-1e999";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // to_chars gives the shortest round-trip text, which for whole numbers has no point: 3.0 comes
  // out as "3" and becomes "3.0", while "1e+20" and "0.5" are kept as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Accumulates a 64-bit FNV-1a hash: each byte is XORed in, then the hash is multiplied by the FNV
// prime.
class Fnv {
 public:
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= bytes[i];
      hash_ *= 0x100000001b3ULL;
    }
  }
  void add_u64(std::uint64_t v) {
    unsigned char bytes[8];
    // Bytes go in low byte first, so the hash does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    add(bytes, sizeof(bytes));
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

TravelValue travel_form(sqlite3_value* value) {
  TravelValue out;
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      out.type = SQLITE_TEXT;
      out.bytes = std::to_string(sqlite3_value_int64(value));
      break;
    case SQLITE_FLOAT:
      out.type = SQLITE_TEXT;
      out.bytes = real_text(sqlite3_value_double(value));
      break;
    case SQLITE_BLOB: {
      out.type = SQLITE_BLOB;
      const void* data = sqlite3_value_blob(value);
      // An empty blob may come back as a null pointer; its size is then 0, so the empty literal
      // just yields an empty string.
      out.bytes.assign(data != nullptr ? static_cast<const char*>(data) : "",
                       static_cast<std::size_t>(sqlite3_value_bytes(value)));
      break;
    }
    // Only TEXT reaches this case.
    default: {
      out.type = SQLITE_TEXT;
      const auto* text = sqlite3_value_text(value);
      out.bytes.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "",
                       static_cast<std::size_t>(sqlite3_value_bytes(value)));
      break;
    }
  }
  return out;
}

void result_travel_form(sqlite3_context* ctx, sqlite3_value* value) {
  // NULL, TEXT and BLOB already are their travel form and pass through; INTEGER and REAL are
  // converted. SQLITE_TRANSIENT makes SQLite copy the bytes, because form is destroyed when this
  // returns.
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      sqlite3_result_value(ctx, value);
      return;
    default: {
      const TravelValue form = travel_form(value);
      sqlite3_result_text64(ctx, form.bytes.data(), form.bytes.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
      return;
    }
  }
}

int compare_travel(const TravelValue& a, const TravelValue& b) {
  const bool a_null = a.type == SQLITE_NULL;
  const bool b_null = b.type == SQLITE_NULL;
  // Both NULL gives 0, only a NULL gives -1 and only b NULL gives 1. Beyond NULL the type is not
  // compared, so a text and a blob with the same bytes are equal.
  if (a_null || b_null) return (a_null ? 0 : 1) - (b_null ? 0 : 1);
  const std::size_t common = std::min(a.bytes.size(), b.bytes.size());
  if (common > 0) {
    const int c = std::memcmp(a.bytes.data(), b.bytes.data(), common);
    if (c != 0) return c;
  }
  // When the common part is equal the shorter value comes first, e.g. "ab" before "abc".
  if (a.bytes.size() != b.bytes.size()) return a.bytes.size() < b.bytes.size() ? -1 : 1;
  return 0;
}

std::int64_t fingerprint(int argc, sqlite3_value** argv) {
  Fnv fnv;
  for (int i = 0; i < argc; ++i) {
    const int type = sqlite3_value_type(argv[i]);
    const auto tag = static_cast<unsigned char>(type);
    // The storage-class tag makes integer 1 and text '1' hash differently.
    fnv.add(&tag, 1);
    switch (type) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        fnv.add_u64(static_cast<std::uint64_t>(sqlite3_value_int64(argv[i])));
        break;
      case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(argv[i]);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof(bits));
        fnv.add_u64(bits);
        break;
      }
      default: {
        // Read the bytes in the storage class they have (text stays UTF-8, blobs raw).
        const void* data = type == SQLITE_BLOB
                               ? sqlite3_value_blob(argv[i])
                               : static_cast<const void*>(sqlite3_value_text(argv[i]));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[i]));
        // The length goes in before the bytes, so ("ab","c") and ("a","bc") hash differently. A
        // null pointer for an empty value adds only the length.
        fnv.add_u64(size);
        if (data != nullptr) fnv.add(data, size);
        break;
      }
    }
  }
  // The unsigned hash comes back as the same bits in a signed 64-bit value, SQLite's integer type.
  return static_cast<std::int64_t>(fnv.value());
}

}  // namespace hushlane::crsql
