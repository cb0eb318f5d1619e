#pragma once
// Application settings (table app_settings, text key to text value), including the
// crash-reporting switch stored under "crash_reporting_enabled" as "true" or "false".

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

inline constexpr const char* kCrashReportingEnabledKey = "crash_reporting_enabled";

// db_get_app_setting, db_set_app_setting, db_get_crash_reporting_enabled,
// db_set_crash_reporting_enabled.
void register_setting_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
