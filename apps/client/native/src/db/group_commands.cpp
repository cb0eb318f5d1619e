/*
 * Stores groups, their members, their current and earlier keys and the groups left, each command
 * taking the database connection through with_connection. Groups are read with one query, then one
 * member query per group to fill each group's members array. Key reads share read_key_row for both
 * key tables. Creating and deleting a group run several statements with no transaction, each
 * stopping at the first failure.
 */
#include "db/group_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "db/command_support.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

Result<Json> create_group(Connection& conn, const std::string& id, const std::string& name,
                          const std::vector<std::string>& members, const std::string& creator) {
  // An id already stored keeps its first name, time and creator, yet the member loop below still
  // runs for it.
  auto created = execute(conn,
                         "INSERT OR IGNORE INTO groups (id, name, created_at, creator_peer_id) "
                         "VALUES (?1, ?2, ?3, ?4)",
                         "create group failed", [&](Statement& s) {
                           s.bind(1, id).bind(2, name).bind(3, unix_now()).bind(4, creator);
                         });
  if (!created) return created.failure();
  // No transaction: when one member insert fails, the group and the members before it stay
  // written.
  for (const auto& member : members) {
    auto added =
        execute(conn, "INSERT OR IGNORE INTO group_members (group_id, peer_id) VALUES (?1, ?2)",
                "add group member failed", [&](Statement& s) { s.bind(1, id).bind(2, member); });
    if (!added) return added.failure();
  }
  return Json(nullptr);
}

// GroupRow: id, name, createdAt, members, creatorPeerId.
Result<Json> get_groups(Connection& conn) {
  auto groups = query_array(
      conn,
      "SELECT id, name, created_at, creator_peer_id FROM groups "
      "ORDER BY created_at",
      [](Statement&) {},
      [](const Statement& stmt) -> Result<Json> {
        RowReader r(stmt);
        Json group = Json::object();
        group["id"] = r.text(0);
        group["name"] = r.text(1);
        group["createdAt"] = r.integer(2);
        // An empty array first, so a group without members still answers [] once the loop below
        // fills nothing.
        group["members"] = Json::array();
        group["creatorPeerId"] = r.text(3);
        if (!r.ok()) return fail(r.error());
        return group;
      });
  if (!groups) return groups.failure();
  // One extra query per group; the id is read back from the JSON because the row reader is gone by
  // now.
  for (auto& group : *groups) {
    const std::string id = group["id"].get<std::string>();
    auto members =
        query_array(conn, "SELECT peer_id FROM group_members WHERE group_id = ?1",
                    [&](Statement& s) { s.bind(1, id); }, read_text_row,
                    {"prepare members failed", "query members failed", "collect members failed"});
    if (!members) return members.failure();
    group["members"] = std::move(members).value();
  }
  return groups;
}

// GroupKeyRow: groupId, symmetricKey.
Result<Json> read_key_row(const Statement& stmt) {
  RowReader r(stmt);
  Json key = Json::object();
  key["groupId"] = r.text(0);
  key["symmetricKey"] = r.text(1);
  if (!r.ok()) return fail(r.error());
  return key;
}

Result<Json> get_group_keys(Connection& conn) {
  // No ORDER BY, so the keys come back in no defined order.
  return query_array(
      conn, "SELECT group_id, symmetric_key FROM group_keys", [](Statement&) {}, read_key_row);
}

// Newest first: the key a rotation replaced last is the likeliest to open an older body.
Result<Json> get_earlier_group_keys(Connection& conn) {
  // rowid DESC orders by insertion, newest first; kept_at is not used for the order.
  return query_array(
      conn,
      "SELECT group_id, symmetric_key FROM group_earlier_keys "
      "ORDER BY rowid DESC",
      [](Statement&) {}, read_key_row);
}

// Four deletes in turn with no transaction: a failure stops there and leaves the earlier deletes
// done. groups_left is not touched.
Result<Json> delete_group(Connection& conn, const std::string& id) {
  auto bind_id = [&](Statement& s) { s.bind(1, id); };
  auto members = execute(conn, "DELETE FROM group_members WHERE group_id = ?1",
                         "delete group members failed", bind_id);
  if (!members) return members.failure();
  auto group = execute(conn, "DELETE FROM groups WHERE id = ?1", "delete group failed", bind_id);
  if (!group) return group.failure();
  auto key = execute(conn, "DELETE FROM group_keys WHERE group_id = ?1", "delete group key failed",
                     bind_id);
  if (!key) return key.failure();
  return null_or_failure(execute(conn, "DELETE FROM group_earlier_keys WHERE group_id = ?1",
                                 "delete earlier group keys failed", bind_id));
}

}  // namespace

void register_group_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_create_group", {"id", "name", "members", "creatorPeerId"},
               [&db](std::string id, std::string name, std::vector<std::string> members,
                     std::optional<std::string> creator) {
                 return with_connection(db, [&](Connection& conn) {
                   // An absent creatorPeerId is stored as an empty string.
                   return create_group(conn, id, name, members, creator.value_or(""));
                 });
               });

  registry.add("db_get_groups", {}, [&db]() { return with_connection(db, get_groups); });

  // Members, then the group, then its keys; the group's messages stay.
  registry.add("db_delete_group", {"id"}, [&db](std::string id) {
    return with_connection(db, [&](Connection& conn) { return delete_group(conn, id); });
  });

  registry.add("db_remove_group_member", {"groupId", "peerId"},
               [&db](std::string group_id, std::string peer_id) {
                 return with_connection(db, [&](Connection& conn) {
                   // Succeeds with nothing removed when the pair is not stored.
                   return null_or_failure(execute(
                       conn, "DELETE FROM group_members WHERE group_id = ?1 AND peer_id = ?2",
                       "remove group member failed",
                       [&](Statement& s) { s.bind(1, group_id).bind(2, peer_id); }));
                 });
               });

  registry.add(
      "db_save_group_key", {"groupId", "symmetricKey"},
      [&db](std::string group_id, std::string key) {
        return with_connection(db, [&](Connection& conn) {
          // INSERT OR REPLACE: a row that conflicts on a unique column is replaced with the new
          // key rather than failing.
          return null_or_failure(execute(
              conn,
              "INSERT OR REPLACE INTO group_keys (group_id, symmetric_key) "
              "VALUES (?1, ?2)",
              "save group key failed", [&](Statement& s) { s.bind(1, group_id).bind(2, key); }));
        });
      });

  registry.add("db_get_all_group_keys", {},
               [&db]() { return with_connection(db, get_group_keys); });

  // A key a rotation replaced, kept so that the messages sealed with it still open.
  registry.add(
      "db_keep_earlier_group_key", {"groupId", "symmetricKey"},
      [&db](std::string group_id, std::string key) {
        return with_connection(db, [&](Connection& conn) {
          // INSERT OR IGNORE: a row that conflicts on a unique column is skipped, keeping its
          // first kept_at.
          return null_or_failure(execute(conn,
                                         "INSERT OR IGNORE INTO group_earlier_keys "
                                         "(group_id, symmetric_key, kept_at) VALUES (?1, ?2, ?3)",
                                         "keep earlier group key failed", [&](Statement& s) {
                                           s.bind(1, group_id).bind(2, key).bind(3, unix_now());
                                         }));
        });
      });

  registry.add("db_get_earlier_group_keys", {},
               [&db]() { return with_connection(db, get_earlier_group_keys); });

  registry.add("db_mark_group_left", {"groupId"}, [&db](std::string group_id) {
    return with_connection(db, [&](Connection& conn) {
      // INSERT OR REPLACE, so marking a group left again stores the new left_at.
      return null_or_failure(
          execute(conn, "INSERT OR REPLACE INTO groups_left (group_id, left_at) VALUES (?1, ?2)",
                  "mark group left failed",
                  [&](Statement& s) { s.bind(1, group_id).bind(2, unix_now()); }));
    });
  });

  registry.add("db_get_left_groups", {}, [&db]() {
    return with_connection(db, [](Connection& conn) {
      // left_at orders by time; group_id breaks ties between groups left in the same second.
      return query_array(
          conn, "SELECT group_id FROM groups_left ORDER BY left_at, group_id", [](Statement&) {},
          read_text_row,
          {"prepare left groups failed", "query left groups failed", "collect left groups failed"});
    });
  });
}

}  // namespace hushlane::db
