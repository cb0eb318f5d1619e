/*
 * Maps a plug-in call's name to serve mode's reply and an optional process end; only process|exit
 * and process|restart succeed, both replying null.
 */
#include "serve/serve_plugins.h"

#include "bridge/arg_decoder.h"
#include "bridge/command_registry.h"
#include "page/plugin_call.h"

namespace hushlane::serve {

PluginAnswer answer_serve_plugin(std::string_view cmd, const Json& args) {
  const auto call = page::parse_plugin_call(cmd);
  if (!call || call->plugin != "process") return {fail("not supported in serve mode"), {}};
  if (call->op == "exit") {
    int code = 0;
    if (args.is_object()) {
      // An absent or null code keeps exit code 0, while a present one must decode as an int, so
      // {"code": 3} ends the process with 3.
      if (auto found = args.find("code"); found != args.end() && !found->is_null()) {
        auto decoded = bridge::ArgDecoder<int>::decode(*found);
        if (!decoded) return {fail(bridge::argument_error(cmd, "code", decoded.error())), {}};
        code = *decoded;
      }
    }
    return {Json(nullptr), ProcessEnd{code, false}};
  }
  if (call->op == "restart") return {Json(nullptr), ProcessEnd{0, true}};
  return {fail("not supported in serve mode"), {}};
}

}  // namespace hushlane::serve
