#pragma once
// Serve mode's answers to shell plug-in calls. A browser does notifications itself and
// the page builds its own folder picker on list_directory, so only the process plug-in
// is answered here: `plugin:process|exit` {code?} ends the serve process with that code and
// `plugin:process|restart` starts it again. The updater plug-in answers later, from its
// worker (the bridge session hands those calls to updater/updater.h). Every other plug-in
// call fails with "not supported in serve mode".

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "serve/serve_context.h"

namespace hushlane::serve {

struct PluginAnswer {
  Result<Json> result;
  std::optional<ProcessEnd> then;  // to do once the reply has been written
};

// `cmd` is a plug-in call's full name ("plugin:process|exit").
PluginAnswer answer_serve_plugin(std::string_view cmd, const Json& args);

}  // namespace hushlane::serve
