#pragma once
// ConnectionState: everything the extension keeps for one database connection — the
// site id, the tracked tables, the version of the transaction in progress and a cache of
// prepared statements. Created when the extension is loaded, freed when the connection
// closes.
//
// Versions: the first change of a transaction takes db_version = (highest version stored)
// + 1, and every change recorded in that transaction gets it, with seq counting 0, 1, ...
// The commit and rollback hooks end the transaction's version.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ext_sqlite.h"
#include "tracked_table.h"

namespace hushlane::crsql {

using SiteId = std::array<unsigned char, 16>;

class ConnectionState {
 public:
  explicit ConnectionState(sqlite3* db) : db_(db) {}
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  sqlite3* db() const { return db_; }

  // Reads this database's site id, creating it (16 random bytes) on first use.
  Status load_site_id();
  const SiteId& site_id() const { return site_id_; }
  bool has_site_id() const { return has_site_id_; }
  // The small integer stored for a site in the bookkeeping tables (0 = this database),
  // recording a new site when it is first seen.
  Result<std::int64_t> site_ordinal(const SiteId& site);

  // The tracked tables, reread from the registry after a rollback.
  Result<const std::vector<TrackedTable>*> tables();
  Result<const TrackedTable*> find_table(std::string_view name);
  void forget_tables() { tables_loaded_ = false; }

  // db_version of the transaction in progress, taken on first use.
  Result<std::int64_t> db_version();
  // The next seq within the transaction in progress.
  Result<std::int64_t> next_seq();
  // Highest db_version stored (0 when none), ignoring the transaction in progress.
  Result<std::int64_t> stored_max_version();
  void end_transaction(bool rolled_back);

  // While a merge writes to a tracked table the triggers stay silent.
  bool merging() const { return merging_ > 0; }
  class MergeScope {
   public:
    explicit MergeScope(ConnectionState& state) : state_(state) { ++state_.merging_; }
    ~MergeScope() { --state_.merging_; }
    MergeScope(const MergeScope&) = delete;
    MergeScope& operator=(const MergeScope&) = delete;

   private:
    ConnectionState& state_;
  };

  // A prepared statement kept for reuse, reset when the returned handle goes away.
  class Cached {
   public:
    explicit Cached(Stmt* stmt) : stmt_(stmt) {}
    Cached(Cached&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Cached(const Cached&) = delete;
    Cached& operator=(const Cached&) = delete;
    Cached& operator=(Cached&&) = delete;
    ~Cached() {
      if (stmt_ != nullptr) stmt_->reset();
    }
    Stmt& operator*() { return *stmt_; }
    Stmt* operator->() { return stmt_; }

   private:
    Stmt* stmt_;
  };
  Result<Cached> cached(const std::string& sql);
  // Finalizes every cached statement (crsql_finalize, schema changes, and closing: the
  // crsql_changes table is connected at load and disconnected first thing on close).
  void release_statements() { statements_.clear(); }

 private:
  sqlite3* db_;
  SiteId site_id_{};
  bool has_site_id_ = false;
  std::map<SiteId, std::int64_t> ordinals_;

  std::vector<TrackedTable> tables_;
  bool tables_loaded_ = false;

  std::int64_t tx_version_ = -1;
  std::int64_t tx_seq_ = 0;
  int merging_ = 0;

  std::map<std::string, std::unique_ptr<Stmt>, std::less<>> statements_;
};

}  // namespace hushlane::crsql
