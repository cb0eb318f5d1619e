#pragma once
// A real database file in a temporary directory with the store commands registered, and
// helpers to call them with JSON in and out.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "bridge/command_registry.h"
#include "db/crash_report_commands.h"
#include "db/database.h"
#include "db/group_commands.h"
#include "db/known_key_commands.h"
#include "db/maintenance_commands.h"
#include "db/message_commands.h"
#include "db/reaction_commands.h"
#include "db/setting_commands.h"
#include "test_support.h"

namespace hushlane::db::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ostringstream ignored;
    auto opened = Database::open(dir_ / "hushlane.db", std::nullopt, ignored);
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_.emplace(std::move(opened).value());
    register_message_commands(registry_, *db_);
    register_known_key_commands(registry_, *db_);
    register_group_commands(registry_, *db_);
    register_reaction_commands(registry_, *db_);
    register_setting_commands(registry_, *db_);
    register_crash_report_commands(registry_, *db_);
    register_maintenance_commands(registry_, *db_);
  }

  // The result of a command that must succeed.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto r = registry_.call(name, args);
    EXPECT_TRUE(r.ok()) << name << " " << args.dump() << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Json();
  }

  // The failure text of a command that must fail.
  std::string error(const std::string& name, const Json& args = Json::object()) {
    auto r = registry_.call(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << args.dump() << " answered " << r->dump();
    return r.ok() ? std::string() : r.error();
  }

  // Runs SQL directly on the store's connection (for states the commands cannot make).
  void sql(const std::string& text) {
    auto lock = db_->lock();
    ASSERT_TRUE(lock.ok());
    auto done = (*lock.value()).exec(text);
    ASSERT_TRUE(done.ok()) << text << ": " << done.error();
  }

  std::int64_t scalar(const std::string& text) {
    auto lock = db_->lock();
    auto stmt = (*lock.value()).prepare(text);
    EXPECT_TRUE(stmt.ok()) << text;
    if (!stmt.ok()) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << text;
    return stmt->column_int(0);
  }

  // Leaves the database lock poisoned, as a command that threw while holding it would.
  void poison_database_lock() {
    try {
      auto lock = db_->lock();
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  }

  static Json message(const std::string& id, const std::string& from, const std::string& to,
                      const std::string& body = "hello", std::int64_t timestamp = 1000) {
    return {{"id", id},
            {"senderPeerId", from},
            {"senderName", "name-" + from},
            {"recipientPeerId", to},
            {"body", body},
            {"timestamp", timestamp}};
  }

  void add(const Json& m) { ASSERT_EQ(ok("db_add_message", {{"message", m}}), Json(true)); }

  static std::vector<std::string> ids_of(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
      out.push_back(row.is_string() ? row.get<std::string>() : row.at("id").get<std::string>());
    return out;
  }

  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  hushlane::testing::TempDir dir_;
  std::optional<Database> db_;
  bridge::CommandRegistry registry_;
};

}  // namespace hushlane::db::testing
