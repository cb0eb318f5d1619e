#pragma once
// One SQLite transaction on a connection: rolled back on destruction unless committed, so a
// write that fails part-way leaves nothing behind.

#include "base/result.h"
#include "db/sqlite.h"

namespace hushlane::db {

class Transaction {
 public:
  explicit Transaction(Connection& conn) : conn_(conn) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) (void)conn_.exec("ROLLBACK");
  }
  Status begin() {
    auto s = conn_.exec("BEGIN DEFERRED");
    open_ = s.ok();
    return s;
  }
  Status commit() {
    auto s = conn_.exec("COMMIT");
    if (s) open_ = false;
    return s;
  }

 private:
  Connection& conn_;
  bool open_ = false;
};

}  // namespace hushlane::db
