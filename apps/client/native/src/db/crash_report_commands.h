#pragma once
// Crash reports written by the client layer (table crash_reports). Native panics are
// written by the crash hook through its own connection, not through these commands.

#include <cstdint>
#include <string>

#include "bridge/arg_decoder.h"
#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// The argument `report` of db_add_crash_report; every member is required.
struct CrashReportPayload {
  std::string id;
  std::int64_t timestamp = 0;  // Unix seconds
  std::string error;
  std::string stack;
  std::string app_version;
  std::string os;
  std::string source;
};

// db_add_crash_report, db_get_crash_reports, db_clear_crash_reports.
void register_crash_report_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db

namespace hushlane::bridge {

template <>
struct ArgDecoder<db::CrashReportPayload> {
  static Result<db::CrashReportPayload> decode(const Json& v);
};

}  // namespace hushlane::bridge
