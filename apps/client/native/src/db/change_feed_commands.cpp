#include "db/change_feed_commands.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/command_support.h"
#include "db/cr_change.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

// Changes a peer has not seen: newer than its watermark, and never the ones that came
// from that peer (an invalid site id makes unhex() NULL and the condition false).
constexpr const char* kChangesSince =
    "SELECT [table], quote([pk]), [cid], [val], [col_version], [db_version], hex([site_id]), "
    "[cl], [seq] FROM crsql_changes WHERE db_version > ?1 AND site_id != unhex(?2) "
    "ORDER BY db_version, seq";

// One page of the same feed, resuming after the change (?1, ?3) and holding at most ?4 rows
// (a negative count is no limit). `db_version >= ?1` is the constraint the extension serves
// from its index, so every page starts where the last one ended instead of scanning the feed.
constexpr const char* kChangesPage =
    "SELECT [table], quote([pk]), [cid], [val], [col_version], [db_version], hex([site_id]), "
    "[cl], [seq] FROM crsql_changes WHERE db_version >= ?1 AND site_id != unhex(?2) "
    "AND NOT (db_version = ?1 AND seq <= ?3) ORDER BY db_version, seq LIMIT ?4";

constexpr const char* kApplyChange =
    "INSERT INTO crsql_changes ([table], [pk], [cid], [val], [col_version], [db_version], "
    "[site_id], [cl], [seq]) VALUES (?1, ?2, ?3, ?4, ?5, ?6, unhex(?7), ?8, ?9)";

// A merge must never bring back a message this installation deleted.
constexpr const char* kDeletedMessageCleanup =
    "DELETE FROM messages WHERE id IN (SELECT id FROM deleted_messages)";

constexpr const char* kHighestVersion = "SELECT COALESCE(MAX(db_version), 0) FROM crsql_changes";

Result<Json> site_id(Connection& conn) {
  auto stmt = conn.prepare("SELECT hex(crsql_site_id())");
  if (!stmt) return fail("failed to prepare site_id query: " + stmt.error());
  auto row = stmt->step();
  if (!row) return fail("failed to get site_id: " + row.error());
  if (!*row) return fail("failed to get site_id: no row");
  RowReader r(stmt.value());
  std::string hex = r.text(0);
  if (!r.ok()) return fail("failed to get site_id: " + r.error());
  return Json(std::move(hex));
}

// Without `after_seq` and `limit` the whole feed past `since`; with either, one page of it that
// resumes after the change (since, after_seq).
Result<Json> changes_since(Connection& conn, const std::string& peer_site, std::int64_t since,
                           std::optional<std::int64_t> after_seq,
                           std::optional<std::int64_t> limit) {
  const bool paged = after_seq.has_value() || limit.has_value();
  return query_array(
      conn, paged ? kChangesPage : kChangesSince,
      [&](Statement& s) {
        if (!paged) {
          s.bind(1, since).bind(2, peer_site);
          return;
        }
        // Without `after_seq` a page starts past `since` as the whole feed does: every seq of
        // version `since` is skipped.
        s.bind(1, since)
            .bind(2, peer_site)
            .bind(3, after_seq.value_or(std::numeric_limits<std::int64_t>::max()))
            .bind(4, limit.value_or(-1));
      },
      [](const Statement& stmt) -> Result<Json> {
        auto change = read_cr_change(stmt);
        if (!change) return change.failure();
        return to_json(*change);
      },
      {"failed to prepare changes query", "failed to query changes", "row read failed"});
}

Result<Json> apply_changes(Connection& conn, const std::vector<CrChange>& changes) {
  auto insert = conn.prepare(kApplyChange);
  if (!insert) return fail("failed to prepare apply changes: " + insert.error());
  // No enclosing transaction: each change is merged on its own, and the changes before a
  // failing one stay merged.
  for (const auto& c : changes) {
    (void)insert->reset();
    insert->bind(1, c.table)
        .bind(2, c.pk)
        .bind(3, c.cid)
        .bind(4, c.val)
        .bind(5, c.col_version)
        .bind(6, c.db_version)
        .bind(7, c.site_id)
        .bind(8, c.cl)
        .bind(9, c.seq);
    if (auto s = insert->run(); !s) return fail("failed to apply change: " + s.error());
  }
  if (auto s = execute(conn, kDeletedMessageCleanup, "blocklist cleanup failed"); !s) {
    return s.failure();
  }
  auto highest = conn.prepare(kHighestVersion);
  if (!highest) return fail("failed to get db_version: " + highest.error());
  auto row = highest->step();
  if (!row) return fail("failed to get db_version: " + row.error());
  if (!*row) return fail("failed to get db_version: no row");
  return Json(highest->column_int(0));
}

Result<Json> sync_states(Connection& conn) {
  return query_array(
      conn, "SELECT peer_id, site_id, last_seen_version FROM cr_sync_state", [](Statement&) {},
      [](const Statement& stmt) -> Result<Json> {
        RowReader r(stmt);
        Json row = Json::object();
        row["peerId"] = r.text(0);
        row["siteId"] = r.text(1);
        row["lastSeenVersion"] = r.integer(2);
        if (!r.ok()) return fail(r.error());
        return row;
      });
}

}  // namespace

void register_change_feed_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_get_site_id", {}, [&db]() { return with_connection(db, site_id); });

  registry.add("db_get_changes_since", {"peerSiteId", "sinceVersion", "afterSeq", "limit"},
               [&db](std::string peer_site, std::int64_t since,
                     std::optional<std::int64_t> after_seq, std::optional<std::int64_t> limit) {
                 return with_connection(db, [&](Connection& conn) {
                   return changes_since(conn, peer_site, since, after_seq, limit);
                 });
               });

  registry.add("db_apply_changes", {"changes"}, [&db](std::vector<CrChange> changes) {
    return with_connection(db, [&](Connection& conn) { return apply_changes(conn, changes); });
  });

  registry.add("db_save_cr_sync_state", {"peerId", "siteId", "lastSeenVersion"},
               [&db](std::string peer_id, std::string site, std::int64_t last_seen) {
                 return with_connection(db, [&](Connection& conn) {
                   return null_or_failure(execute(
                       conn,
                       "INSERT OR REPLACE INTO cr_sync_state (peer_id, site_id, "
                       "last_seen_version) VALUES (?1, ?2, ?3)",
                       "save cr sync state failed",
                       [&](Statement& s) { s.bind(1, peer_id).bind(2, site).bind(3, last_seen); }));
                 });
               });

  registry.add("db_get_cr_sync_states", {}, [&db]() { return with_connection(db, sync_states); });
}

}  // namespace hushlane::db
