#pragma once
// CommandRegistry: maps a command name to a handler. Arguments are extracted into the
// handler's parameter types before its body runs; a missing or ill-typed argument fails
// with a text naming the command and the key, and the body is not run.
//
//   registry.add("db_get_known_key", {"peerId"},
//                [&](std::string peer_id) -> Result<Json> { ... });
//
// A std::optional<T> parameter is optional: absent or null gives std::nullopt.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/arg_decoder.h"

namespace hushlane::bridge {

// Called when a command body throws: the message and the best location known.
using PanicObserver = std::function<void(const std::string& message, const std::string& location)>;

class CommandRegistry {
 public:
  using Handler = std::function<Result<Json>(const Json& args)>;

  // Registers `name`; keys[i] names the i-th parameter of `body`.
  template <typename F>
  void add(std::string name, std::vector<std::string> keys, F body);

  // Registers `name` with a handler that receives the argument object itself, for
  // commands that must check something (a loaded identity) before any argument is looked
  // at; such a handler extracts its arguments with argument<T>().
  void add_raw(std::string name, Handler handler) { insert(std::move(name), std::move(handler)); }

  // One argument extracted exactly as add() extracts it, with the same failure texts.
  template <typename T>
  static Result<T> argument(const std::string& command, const std::string& key, const Json& args) {
    return extract<T>(command, key, args);
  }

  // Runs one command on the calling thread. Unknown names, bad arguments and bodies
  // that throw all come back as failures; a throw is also reported to the observer.
  Result<Json> call(std::string_view name, const Json& args) const;

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;
  void set_panic_observer(PanicObserver observer) { observer_ = std::move(observer); }

 private:
  template <typename T>
  struct Param {
    using type = T;
    static constexpr bool optional = false;
  };
  template <typename T>
  struct Param<std::optional<T>> {
    using type = T;
    static constexpr bool optional = true;
  };

  template <typename T>
  struct Signature : Signature<decltype(&T::operator())> {};
  template <typename C, typename R, typename... A>
  struct Signature<R (C::*)(A...) const> {
    using args = std::tuple<std::decay_t<A>...>;
  };
  template <typename C, typename R, typename... A>
  struct Signature<R (C::*)(A...)> {
    using args = std::tuple<std::decay_t<A>...>;
  };

  template <typename T>
  static Result<T> extract(const std::string& command, const std::string& key, const Json& args);

  void insert(std::string name, Handler handler);

  std::map<std::string, Handler, std::less<>> handlers_;
  PanicObserver observer_;
};

// Text of an argument failure; shared so tests and transports agree on it.
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view problem);

template <typename T>
Result<T> CommandRegistry::extract(const std::string& command, const std::string& key,
                                   const Json& args) {
  using Target = typename Param<T>::type;
  auto found = args.is_object() ? args.find(key) : args.end();
  const bool absent = !args.is_object() || found == args.end() || found->is_null();
  if constexpr (Param<T>::optional) {
    if (absent) return T{std::nullopt};
  } else {
    if (!args.is_object() || found == args.end()) {
      return fail(argument_error(command, key, "missing required key"));
    }
  }
  auto decoded = ArgDecoder<Target>::decode(*found);
  if (!decoded) return fail(argument_error(command, key, decoded.error()));
  return T{std::move(decoded).value()};
}

template <typename F>
void CommandRegistry::add(std::string name, std::vector<std::string> keys, F body) {
  using Args = typename Signature<F>::args;
  constexpr std::size_t kArity = std::tuple_size_v<Args>;
  if (keys.size() != kArity) std::terminate();  // a registration bug, found at start-up
  auto handler = [name, keys = std::move(keys),
                  body = std::move(body)](const Json& args) -> Result<Json> {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Result<Json> {
      std::tuple<std::optional<std::tuple_element_t<I, Args>>...> values;
      std::string error;
      // Extract in declaration order; stop at the first failure.
      bool ok = ([&] {
        auto r = extract<std::tuple_element_t<I, Args>>(name, keys[I], args);
        if (!r) {
          error = r.error();
          return false;
        }
        std::get<I>(values).emplace(std::move(r).value());
        return true;
      }() && ...);
      if (!ok) return fail(error);
      return body(std::move(*std::get<I>(values))...);
    }
    (std::make_index_sequence<kArity>{});
  };
  insert(std::move(name), std::move(handler));
}

}  // namespace hushlane::bridge
