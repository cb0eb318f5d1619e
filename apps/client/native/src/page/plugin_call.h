#pragma once
// Shell plug-in calls travel on the command bridge as `plugin:{name}|{op}`; the shell
// that owns the transport answers them instead of the command registry.

#include <optional>
#include <string>
#include <string_view>

namespace hushlane::page {

struct PluginCall {
  std::string plugin;  // "notification", "dialog", "process", ...
  std::string op;      // "notify", "open", "exit", ...
};

// The call named by `cmd` when it is a plug-in call (starts with "plugin:"). A name
// that starts so but lacks the "|" or a part comes back with empty parts, so the
// shell can refuse it instead of passing it to the registry.
std::optional<PluginCall> parse_plugin_call(std::string_view cmd);

}  // namespace hushlane::page
