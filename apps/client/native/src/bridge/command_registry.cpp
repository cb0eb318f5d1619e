/*
 * Stores command handlers by name and dispatches calls to them. call looks up the name, checks
 * that args is an object or null and passes null on as an empty object. Any exception from a
 * handler becomes a failure result and is reported to the panic observer when one is set.
 */
#include "bridge/command_registry.h"

#include <exception>

namespace hushlane::bridge {

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view problem) {
  // For command db_get_known_key and key peerId with problem "missing required key", this gives
  // "invalid args `peerId` for command `db_get_known_key`: missing required key".
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(problem);
}

void CommandRegistry::insert(std::string name, Handler handler) {
  // Registering the same name twice ends the process.
  if (handlers_.contains(name)) std::terminate();  // two owners for one name
  handlers_.emplace(std::move(name), std::move(handler));
}

Result<Json> CommandRegistry::call(std::string_view name, const Json& args) const {
  // The std::less<> comparator lets a string_view be looked up without building a std::string.
  auto found = handlers_.find(name);
  if (found == handlers_.end()) return fail("unknown command: " + std::string(name));
  if (!args.is_null() && !args.is_object()) {
    return fail("invalid args for command `" + std::string(name) + "`: expected an object");
  }
  // Null args become an empty object, so a handler whose parameters are all optional still runs.
  const Json empty = Json::object();
  try {
    return found->second(args.is_null() ? empty : args);
  } catch (const std::exception& e) {
    if (observer_) observer_(e.what(), "command " + std::string(name));
    return fail(e.what());
  } catch (...) {
    if (observer_) observer_("unknown panic", "command " + std::string(name));
    return fail("unknown panic");
  }
}

bool CommandRegistry::contains(std::string_view name) const {
  return handlers_.find(name) != handlers_.end();
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

}  // namespace hushlane::bridge
