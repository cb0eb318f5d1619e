#pragma once
// Registers every command of the native core on an Application's registry.

namespace hushlane::app {

class Application;

void register_commands(Application& app);

}  // namespace hushlane::app
