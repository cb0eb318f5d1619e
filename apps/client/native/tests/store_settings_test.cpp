// Application settings, the crash-reporting switch and crash reports.

#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

using Settings = StoreTest;

TEST_F(Settings, AbsentKeysReadAsNullAndWritesReplace) {
  // A key that was never written reads as JSON null rather than failing. The second write to the
  // same key must replace the first value.
  EXPECT_EQ(ok("db_get_app_setting", {{"key", "contacts_migration_v1_completed"}}), Json(nullptr));
  ok("db_set_app_setting", {{"key", "contacts_migration_v1_completed"}, {"value", "false"}});
  ok("db_set_app_setting", {{"key", "contacts_migration_v1_completed"}, {"value", "true"}});
  EXPECT_EQ(ok("db_get_app_setting", {{"key", "contacts_migration_v1_completed"}}), Json("true"));
}

// The switch's writer stores the strings "true" or "false" under crash_reporting_enabled. Its
// reader counts only the exact string "true" as on.
TEST_F(Settings, CrashReportingIsOnOnlyForTheExactValueTrue) {
  EXPECT_EQ(ok("db_get_crash_reporting_enabled"), Json(false));
  ok("db_set_crash_reporting_enabled", {{"enabled", true}});
  EXPECT_EQ(ok("db_get_app_setting", {{"key", "crash_reporting_enabled"}}), Json("true"));
  EXPECT_EQ(ok("db_get_crash_reporting_enabled"), Json(true));
  ok("db_set_crash_reporting_enabled", {{"enabled", false}});
  EXPECT_EQ(ok("db_get_app_setting", {{"key", "crash_reporting_enabled"}}), Json("false"));
  // These values are written with the generic setting command, which skips the switch's own
  // writer. Upper case, a digit, a word and a trailing space must all read as off.
  for (const char* stored : {"TRUE", "1", "yes", "true "}) {
    SCOPED_TRACE(stored);
    ok("db_set_app_setting", {{"key", "crash_reporting_enabled"}, {"value", stored}});
    EXPECT_EQ(ok("db_get_crash_reporting_enabled"), Json(false));
  }
}

TEST_F(Settings, AFailedSwitchReadCountsAsOff) {
  ok("db_set_crash_reporting_enabled", {{"enabled", true}});
  // Dropping the settings table makes every read of it fail. The switch still answers false
  // instead of an error, while the generic getter reports the failure with its prefix.
  sql("DROP TABLE app_settings");
  EXPECT_EQ(ok("db_get_crash_reporting_enabled"), Json(false));
  EXPECT_EQ(error("db_get_app_setting", {{"key", "k"}}).rfind("get app setting failed: ", 0), 0u);
}

using CrashReports = StoreTest;

// Builds a crash report holding every field the add command needs. Tests vary only the id, the
// timestamp and the error text.
Json report(const std::string& id, std::int64_t timestamp, const std::string& error) {
  return {{"id", id},
          {"timestamp", timestamp},
          {"error", error},
          {"stack", "at x:1:2"},
          {"appVersion", "0.4.8"},
          {"os", "linux"},
          {"source", "window-error"}};
}

TEST_F(CrashReports, NewestFirstAndAnExistingIdKeepsItsReport) {
  ok("db_add_crash_report", {{"report", report("c-old", 100, "first")}});
  ok("db_add_crash_report", {{"report", report("c-new", 300, "second")}});
  // Adding "c-old" again with timestamp 200 must not replace the stored report. The list keeps
  // timestamp 100 and error "first", and sorts newest first, so 300 comes before 100.
  ok("db_add_crash_report", {{"report", report("c-old", 200, "overwrite attempt")}});
  const Json rows = ok("db_get_crash_reports");
  ASSERT_EQ(rows.size(), 2u);
  // The exact dump also fixes the field order of a returned row.
  EXPECT_EQ(rows[0].dump(), R"({"id":"c-new","timestamp":300,"error":"second","stack":"at x:1:2",)"
                            R"("appVersion":"0.4.8","os":"linux","source":"window-error"})");
  EXPECT_EQ(rows[1]["error"], "first");
  ok("db_clear_crash_reports");
  EXPECT_EQ(ok("db_get_crash_reports"), Json::array());
}

TEST_F(CrashReports, AReportWithoutSourceIsRefusedBeforeTheDatabase) {
  Json r = report("c1", 1, "e");
  // Without "source" the command is refused while its arguments are read, with this exact message,
  // and nothing is stored.
  r.erase("source");
  EXPECT_EQ(error("db_add_crash_report", {{"report", r}}),
            "invalid args `report` for command `db_add_crash_report`: missing field `source`");
  EXPECT_EQ(ok("db_get_crash_reports"), Json::array());
}

}  // namespace
}  // namespace hushlane::db::testing
