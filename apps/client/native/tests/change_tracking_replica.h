#pragma once
// Replica: one database file opened through a raw SQLite connection with the
// change-tracking extension loaded, holding the `messages` table of schema version 23.
// Reads and merges changes with the same SQL the change feed commands issue, so the
// extension can be tested on its own. Helpers throw std::runtime_error on SQL failures.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/cr_change.h"
#include "db/unhex.h"

namespace hushlane::testing {

inline constexpr const char* kMessagesSchema =
    "CREATE TABLE IF NOT EXISTS messages ("
    " id TEXT NOT NULL PRIMARY KEY,"
    " sender_peer_id TEXT NOT NULL DEFAULT '',"
    " sender_name TEXT NOT NULL DEFAULT '',"
    " recipient_peer_id TEXT NOT NULL DEFAULT '',"
    " body TEXT NOT NULL DEFAULT '',"
    " timestamp INTEGER NOT NULL DEFAULT 0,"
    " encrypted INTEGER NOT NULL DEFAULT 0,"
    " message_type TEXT NOT NULL DEFAULT 'text',"
    " reply_to TEXT NOT NULL DEFAULT '',"
    " edited INTEGER NOT NULL DEFAULT 0,"
    " edited_at INTEGER NOT NULL DEFAULT 0,"
    " delivered INTEGER NOT NULL DEFAULT 0,"
    " expires_at INTEGER NOT NULL DEFAULT 0)";

// One change as the feed commands carry it.
using Change = hushlane::db::CrChange;

class Replica {
 public:
  // Opens `file`; with `extension` the library is loaded and, when `replicate`,
  // messages is created and made replicated.
  explicit Replica(const std::filesystem::path& file, bool extension = true,
                   bool replicate = true) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error("open failed: " + std::string(sqlite3_errmsg(db_)));
    }
    exec("PRAGMA journal_mode = WAL");
    if (!hushlane::db::register_unhex(db_).ok()) throw std::runtime_error("unhex failed");
    if (extension) {
      sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
      char* message = nullptr;
      if (sqlite3_load_extension(db_, HUSHLANE_TEST_EXTENSION, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error("load failed: " + text);
      }
    }
    if (extension && replicate) {
      exec(kMessagesSchema);
      exec("SELECT crsql_as_crr('messages')");
    }
  }
  ~Replica() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  Replica(const Replica&) = delete;
  Replica& operator=(const Replica&) = delete;

  sqlite3* get() const { return db_; }

  // Closes the connection and answers sqlite3_close's result (SQLITE_BUSY when a
  // statement was left open).
  int close() {
    const int rc = sqlite3_close(db_);
    if (rc == SQLITE_OK) db_ = nullptr;
    return rc;
  }

  void exec(const std::string& sql) {
    if (auto error = try_exec(sql)) throw std::runtime_error(sql + ": " + *error);
  }

  // SQLite's error message, or nothing when `sql` ran.
  std::optional<std::string> try_exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) {
      return std::nullopt;
    }
    std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return text;
  }

  // Every row of `sql`, each column rendered with quote() semantics: NULL, 'text', 42.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* stmt = prepare(sql);
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) row.push_back(render(stmt, i));
      out.push_back(std::move(row));
    }
    finish(stmt, sql);
    return out;
  }

  // The single value of a one-row, one-column query, rendered as in rows().
  std::string value(const std::string& sql) {
    auto all = rows(sql);
    if (all.size() != 1 || all[0].size() != 1) throw std::runtime_error("not one value: " + sql);
    return all[0][0];
  }

  std::int64_t integer(const std::string& sql) { return std::stoll(value(sql)); }

  std::string site() { return text("SELECT hex(crsql_site_id())"); }

  std::int64_t max_version() {
    return integer("SELECT COALESCE(MAX(db_version), 0) FROM crsql_changes");
  }

  // The messages table, every column of every row in id order, for comparing replicas.
  std::vector<std::vector<std::string>> messages() {
    return rows("SELECT * FROM messages ORDER BY id");
  }

  std::vector<Change> changes_since(const std::string& peer_site, std::int64_t since) {
    sqlite3_stmt* stmt = prepare(
        "SELECT [table], quote([pk]), [cid], [val], [col_version], [db_version], "
        "hex([site_id]), [cl], [seq] FROM crsql_changes WHERE db_version > ?1 AND "
        "site_id != unhex(?2) ORDER BY db_version, seq");
    sqlite3_bind_int64(stmt, 1, since);
    sqlite3_bind_text(stmt, 2, peer_site.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<Change> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Change c;
      c.table = column_text(stmt, 0);
      c.pk = column_text(stmt, 1);
      c.cid = column_text(stmt, 2);
      if (sqlite3_column_type(stmt, 3) != SQLITE_NULL) {
        if (sqlite3_column_type(stmt, 3) != SQLITE_TEXT) {
          throw std::runtime_error("val of a change is neither text nor NULL");
        }
        c.val = column_text(stmt, 3);
      }
      c.col_version = sqlite3_column_int64(stmt, 4);
      c.db_version = sqlite3_column_int64(stmt, 5);
      c.site_id = column_text(stmt, 6);
      c.cl = sqlite3_column_int64(stmt, 7);
      c.seq = sqlite3_column_int64(stmt, 8);
      out.push_back(std::move(c));
    }
    finish(stmt, "changes query");
    return out;
  }

  // Merges `changes` one statement each, as db_apply_changes does; the first failure's
  // message is answered and the rest are not applied.
  std::optional<std::string> apply(const std::vector<Change>& changes) {
    sqlite3_stmt* stmt = prepare(
        "INSERT INTO crsql_changes ([table], [pk], [cid], [val], [col_version], [db_version], "
        "[site_id], [cl], [seq]) VALUES (?1, ?2, ?3, ?4, ?5, ?6, unhex(?7), ?8, ?9)");
    std::optional<std::string> error;
    for (const auto& c : changes) {
      sqlite3_reset(stmt);
      sqlite3_bind_text(stmt, 1, c.table.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, c.pk.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, c.cid.c_str(), -1, SQLITE_TRANSIENT);
      if (c.val) {
        sqlite3_bind_text(stmt, 4, c.val->c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt, 4);
      }
      sqlite3_bind_int64(stmt, 5, c.col_version);
      sqlite3_bind_int64(stmt, 6, c.db_version);
      sqlite3_bind_text(stmt, 7, c.site_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 8, c.cl);
      sqlite3_bind_int64(stmt, 9, c.seq);
      if (sqlite3_step(stmt) != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        break;
      }
    }
    sqlite3_finalize(stmt);
    return error;
  }

  // Everything `from` has that this replica has not sent itself, merged here.
  void pull(Replica& from) {
    if (auto error = apply(from.changes_since(site(), 0))) {
      throw std::runtime_error("merge failed: " + *error);
    }
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    return stmt;
  }

  void finish(sqlite3_stmt* stmt, const std::string& what) {
    const int rc = sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) throw std::runtime_error(what + ": " + sqlite3_errmsg(db_));
  }

  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = prepare(sql);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) out = column_text(stmt, 0);
    finish(stmt, sql);
    return out;
  }

  static std::string column_text(sqlite3_stmt* stmt, int i) {
    const auto* text = sqlite3_column_text(stmt, i);
    return text != nullptr
               ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, i))
               : std::string();
  }

  static std::string render(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL:
        return "NULL";
      case SQLITE_INTEGER:
        return std::to_string(sqlite3_column_int64(stmt, i));
      case SQLITE_FLOAT:
        return std::to_string(sqlite3_column_double(stmt, i));
      case SQLITE_BLOB:
        return "blob:" + column_text(stmt, i);
      default:
        return "'" + column_text(stmt, i) + "'";
    }
  }

  sqlite3* db_ = nullptr;
};

}  // namespace hushlane::testing
