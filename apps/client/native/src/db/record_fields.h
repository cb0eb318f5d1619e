#pragma once
// RecordFields: reads the members of a JSON object argument into a record, member by
// member, with the same decoders the command arguments use. The first problem is kept as
// a short text ("missing field `id`", "field `timestamp`: expected an integer ..."), for
// an ArgDecoder specialisation to answer.

#include <string>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "bridge/arg_decoder.h"

namespace hushlane::db {

class RecordFields {
 public:
  explicit RecordFields(const Json& value) : value_(value) {
    if (!value_.is_object()) error_ = "expected an object";
  }

  // A member that must be present (and not null).
  template <typename T>
  void required(const char* key, T& out) {
    if (!error_.empty()) return;
    auto found = value_.find(key);
    if (found == value_.end() || found->is_null()) {
      error_ = std::string("missing field `") + key + "`";
      return;
    }
    decode(key, *found, out);
  }

  // A member that may be absent or null; `out` then keeps its default.
  template <typename T>
  void optional(const char* key, T& out) {
    if (!error_.empty()) return;
    auto found = value_.find(key);
    if (found == value_.end() || found->is_null()) return;
    decode(key, *found, out);
  }

  // The record, or the first problem found.
  template <typename Record>
  Result<Record> finish(Record record) const {
    if (!error_.empty()) return fail(error_);
    return record;
  }

 private:
  template <typename T>
  void decode(const char* key, const Json& member, T& out) {
    auto decoded = bridge::ArgDecoder<T>::decode(member);
    if (!decoded) {
      error_ = std::string("field `") + key + "`: " + decoded.error();
      return;
    }
    out = std::move(decoded).value();
  }

  const Json& value_;
  std::string error_;
};

}  // namespace hushlane::db
