/*
 * Registers the three crash-report commands on the shared command helpers. Adding binds every
 * payload member as a parameter, listing reads each row back into a CrashReportRow, and clearing
 * deletes every row. Each command runs under the database lock through with_connection, and adding
 * and clearing answer null on success.
 */
#include "db/crash_report_commands.h"

#include "db/command_support.h"
#include "db/record_fields.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

// CrashReportRow: the seven members of the payload, in its order.
Result<Json> read_crash_report(const Statement& stmt) {
  // Column positions must match the SELECT in db_get_crash_reports: id, timestamp, error, stack,
  // app_version, os, source.
  RowReader r(stmt);
  Json report = Json::object();
  report["id"] = r.text(0);
  report["timestamp"] = r.integer(1);
  report["error"] = r.text(2);
  report["stack"] = r.text(3);
  report["appVersion"] = r.text(4);
  report["os"] = r.text(5);
  report["source"] = r.text(6);
  if (!r.ok()) return fail(r.error());
  return report;
}

}  // namespace

void register_crash_report_commands(bridge::CommandRegistry& registry, Database& db) {
  // An existing id keeps its first report.
  registry.add("db_add_crash_report", {"report"}, [&db](CrashReportPayload report) {
    return with_connection(db, [&](Connection& conn) {
      // With OR IGNORE, a duplicate id changes no rows but still answers null, so the caller
      // cannot tell an ignored report from a stored one.
      return null_or_failure(
          execute(conn,
                  "INSERT OR IGNORE INTO crash_reports (id, timestamp, error, stack, app_version, "
                  "os, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                  "insert crash report failed", [&](Statement& s) {
                    s.bind(1, report.id)
                        .bind(2, report.timestamp)
                        .bind(3, report.error)
                        .bind(4, report.stack)
                        .bind(5, report.app_version)
                        .bind(6, report.os)
                        .bind(7, report.source);
                  }));
    });
  });

  registry.add("db_get_crash_reports", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      // Reports come newest first by their own timestamp; an empty table answers [].
      return query_array(
          conn,
          "SELECT id, timestamp, error, stack, app_version, os, source "
          "FROM crash_reports ORDER BY timestamp DESC",
          [](Statement&) {}, read_crash_report);
    });
  });

  registry.add("db_clear_crash_reports", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      // The delete has no condition, and an empty table still counts as success.
      return null_or_failure(
          execute(conn, "DELETE FROM crash_reports", "clear crash reports failed"));
    });
  });
}

}  // namespace hushlane::db

namespace hushlane::bridge {

Result<db::CrashReportPayload> ArgDecoder<db::CrashReportPayload>::decode(const Json& v) {
  db::CrashReportPayload report;
  // A missing or mistyped member is reported by finish, and the command then never runs.
  db::RecordFields f(v);
  f.required("id", report.id);
  f.required("timestamp", report.timestamp);
  f.required("error", report.error);
  f.required("stack", report.stack);
  f.required("appVersion", report.app_version);
  f.required("os", report.os);
  f.required("source", report.source);
  return f.finish(std::move(report));
}

}  // namespace hushlane::bridge
