/*
 * Registers commands that read and write text values in app_settings by key, plus a boolean view
 * of the crash-reporting key. Reads go through read_setting, which yields JSON null for a missing
 * key. Writes go through write_setting, which upserts. Both report failures under the caller's
 * label.
 */
#include "db/setting_commands.h"

#include <optional>
#include <string>

#include "db/command_support.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

// The stored value of `key`, null when absent. Every failure is "{failure}: {e}".
Result<Json> read_setting(Connection& conn, const std::string& key, std::string_view failure) {
  // The value stays null when no row matches the key.
  Json value = nullptr;
  auto status = for_each_row(
      conn, "SELECT value FROM app_settings WHERE key = ?1", [&](Statement& s) { s.bind(1, key); },
      [&](const Statement& stmt) -> Status {
        RowReader r(stmt);
        value = r.text(0);
        if (!r.ok()) return fail(r.error());
        return {};
      },
      {failure, failure, failure});
  if (!status) return status.failure();
  return value;
}

Result<Json> write_setting(Connection& conn, const std::string& key, const std::string& value,
                           std::string_view failure) {
  // INSERT OR REPLACE overwrites the value of a row whose key conflicts, so setting a key twice
  // keeps one row.
  return null_or_failure(execute(conn,
                                 "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)",
                                 failure, [&](Statement& s) { s.bind(1, key).bind(2, value); }));
}

}  // namespace

void register_setting_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_get_app_setting", {"key"}, [&db](std::string key) {
    return with_connection(
        db, [&](Connection& conn) { return read_setting(conn, key, "get app setting failed"); });
  });

  registry.add("db_set_app_setting", {"key", "value"}, [&db](std::string key, std::string value) {
    return with_connection(db, [&](Connection& conn) {
      return write_setting(conn, key, value, "set app setting failed");
    });
  });

  // True only for a stored "true"; an absent key or a failed read counts as off.
  registry.add("db_get_crash_reporting_enabled", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) -> Result<Json> {
      auto value = read_setting(conn, kCrashReportingEnabledKey, "read failed");
      // Only the exact text true gives true. "false", null, a non-text value or a read failure all
      // give false, and the failure is never reported.
      return Json(value.ok() && *value == "true");
    });
  });

  registry.add("db_set_crash_reporting_enabled", {"enabled"}, [&db](bool enabled) {
    return with_connection(db, [&](Connection& conn) {
      return write_setting(conn, kCrashReportingEnabledKey, enabled ? "true" : "false",
                           "set crash reporting enabled failed");
    });
  });
}

}  // namespace hushlane::db
