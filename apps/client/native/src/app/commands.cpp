#include "app/commands.h"

#include "app/application.h"

namespace hushlane::app {

void register_commands(Application& app) { (void)app; }

}  // namespace hushlane::app
