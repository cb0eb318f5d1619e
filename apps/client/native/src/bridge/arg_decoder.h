#pragma once
// ArgDecoder<T>: turns one JSON argument into a typed value before a command body runs.
// decode() answers the value or a short text saying what was expected; the registry
// puts the command and key in front of it. Specialise it for a record type to accept
// that record as an argument.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace hushlane::bridge {

template <typename T, typename Enable = void>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const Json& v) {
    if (!v.is_string()) return fail("expected a string");
    return v.get<std::string>();
  }
};

template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const Json& v) {
    if (!v.is_boolean()) return fail("expected a boolean");
    return v.get<bool>();
  }
};

template <>
struct ArgDecoder<double> {
  static Result<double> decode(const Json& v) {
    if (!v.is_number()) return fail("expected a number");
    return v.get<double>();
  }
};

// Integers must be JSON integers inside the target type's range.
template <typename T>
struct ArgDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> decode(const Json& v) {
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    } else if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          (n < 0 || static_cast<std::uint64_t>(n) <=
                        static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return static_cast<T>(n);
      }
    }
    return fail(std::string("expected an integer from ") +
                std::to_string(std::numeric_limits<T>::min()) + " to " +
                std::to_string(std::numeric_limits<T>::max()));
  }
};

template <>
struct ArgDecoder<Json> {
  static Result<Json> decode(const Json& v) { return v; }
};

template <typename T>
struct ArgDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return fail("expected an array");
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = ArgDecoder<T>::decode(v[i]);
      if (!item) return fail("item " + std::to_string(i) + ": " + item.error());
      out.push_back(std::move(item).value());
    }
    return out;
  }
};

}  // namespace hushlane::bridge
