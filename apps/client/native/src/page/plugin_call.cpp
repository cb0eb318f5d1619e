/*
 * Splits a `plugin:{name}|{op}` command at its first '|': "plugin:dialog|open" gives {"dialog",
 * "open"}, while "plugin:dialog|", "plugin:|open" or "plugin:dialog" give empty parts, and other
 * commands give nullopt.
 */
#include "page/plugin_call.h"

namespace hushlane::page {

std::optional<PluginCall> parse_plugin_call(std::string_view cmd) {
  constexpr std::string_view kPrefix = "plugin:";
  if (cmd.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = cmd.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return PluginCall{};
  return PluginCall{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

}  // namespace hushlane::page
