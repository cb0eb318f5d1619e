// hushlane-serve --stdio killed (SIGKILL) at random moments while it writes: messages
// added, edited and deleted, an identity created and rotated. After every kill the
// database passes PRAGMA integrity_check, every write whose reply reached the caller is
// there, a write without a reply is wholly done or not at all, and the identity is the old
// or the new one and opens with its password. Seeded and bounded: a few seconds in all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "database_integrity.h"
#include "identity/credential.h"
#include "test_support.h"

namespace hushlane::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One core speaking JSON lines on pipes; killed with SIGKILL, never asked to stop.
class StdioCore {
 public:
  explicit StdioCore(const fs::path& data_dir) {
    ::signal(SIGPIPE, SIG_IGN);  // a write to a killed core fails instead of ending the test
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(null, STDERR_FILENO);
      ::execl(HUSHLANE_SERVE_BIN, HUSHLANE_SERVE_BIN, "--stdio", "--data-dir", data_dir.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_core_ = in[1];
    from_core_ = out[0];
  }
  ~StdioCore() {
    kill();
    if (to_core_ >= 0) ::close(to_core_);
    if (from_core_ >= 0) ::close(from_core_);
  }

  void send(const Json& request) {
    const std::string line = request.dump() + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(to_core_, line.data() + done, line.size() - done);
      if (n <= 0) return;  // the core is gone; its missing reply says so
      done += static_cast<std::size_t>(n);
    }
  }

  // Reply lines read until `deadline`, until `enough` of them came, or until the core's
  // output ends.
  std::vector<Json> replies_until(Clock::time_point deadline, std::size_t enough = SIZE_MAX) {
    std::vector<Json> replies;
    while (replies.size() < enough) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{from_core_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) break;
      char chunk[4096];
      const ssize_t n = ::read(from_core_, chunk, sizeof chunk);
      if (n <= 0) break;
      pending_.append(chunk, static_cast<std::size_t>(n));
      take_lines(replies);
      if (left <= 0) break;
    }
    return replies;
  }

  // The reply to one request, waiting as long as a slow derivation may take.
  Json call(const std::string& cmd, const Json& args) {
    send({{"id", ++last_id_}, {"cmd", cmd}, {"args", args}});
    auto replies = replies_until(Clock::now() + std::chrono::seconds(30), 1);
    return replies.empty() ? Json{{"ok", false}, {"error", "no reply"}} : replies.front();
  }

  // SIGKILL, then every reply line the core had already written: those reached the caller.
  std::vector<Json> kill() {
    std::vector<Json> late;
    if (pid_ <= 0) return late;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(from_core_, chunk, sizeof chunk)) > 0) {
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
    take_lines(late);
    return late;
  }

 private:
  void take_lines(std::vector<Json>& into) {
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      into.push_back(Json::parse(pending_.substr(0, end)));
      pending_.erase(0, end + 1);
    }
  }

  pid_t pid_ = -1;
  int to_core_ = -1;
  int from_core_ = -1;
  std::string pending_;
  int last_id_ = 1000000;
};

Json message(const std::string& id, const std::string& body) {
  return {{"id", id},
          {"senderPeerId", "alice"},
          {"senderName", "Alice"},
          {"recipientPeerId", "bob"},
          {"body", body},
          {"timestamp", 1}};
}

// What a message id may hold after a kill: its body, or absent (nullopt).
using State = std::optional<std::string>;

class CrashConsistency : public ::testing::Test {
 protected:
  TempDir temp_;
  fs::path data_ = temp_ / "data";
  std::mt19937 rng_{20261216};

  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
};

TEST_F(CrashConsistency, MessageWritesSurviveKillsAtRandomMoments) {
  std::map<std::string, std::string> stored;  // acknowledged state: id -> body
  int next_id = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each write of a round touches its own id, so each id has one before and one after.
    struct Write {
      std::string id;
      State before, after;
    };
    std::vector<Write> writes;
    std::vector<std::string> known;
    for (const auto& [id, body] : stored) known.push_back(id);
    std::shuffle(known.begin(), known.end(), rng_);
    std::vector<Json> requests;
    for (int i = 0; i < 40; ++i) {
      const int kind = known.empty() ? 0 : uniform(0, 2);
      if (kind == 0) {
        const std::string id = "m" + std::to_string(next_id++);
        const std::string body = "body of " + id;
        requests.push_back({{"cmd", "db_add_message"}, {"args", {{"message", message(id, body)}}}});
        writes.push_back({id, std::nullopt, body});
      } else {
        const std::string id = known.back();
        known.pop_back();
        if (kind == 1) {
          const std::string body = "edited " + std::to_string(round) + " " + id;
          requests.push_back(
              {{"cmd", "db_edit_message"},
               {"args", {{"id", id}, {"newBody", body}, {"encrypted", false}, {"editedAt", 2}}}});
          writes.push_back({id, stored[id], body});
        } else {
          requests.push_back({{"cmd", "db_delete_single_message"}, {"args", {{"id", id}}}});
          writes.push_back({id, stored[id], std::nullopt});
        }
      }
    }

    StdioCore core(data_);
    // Started and its database open: the kill lands among the writes, not before them.
    ASSERT_EQ(core.call("db_get_migration_version", Json::object())["result"], 26);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      requests[i]["id"] = static_cast<int>(i);
      core.send(requests[i]);
    }
    auto replies = core.replies_until(Clock::now() + std::chrono::milliseconds(uniform(0, 60)));
    for (auto& late : core.kill()) replies.push_back(std::move(late));

    std::set<std::size_t> acknowledged;
    for (const Json& reply : replies) {
      ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
      acknowledged.insert(reply["id"].get<std::size_t>());
    }
    ASSERT_EQ(integrity(data_ / "hushlane.db"), "ok");

    StdioCore after(data_);
    const Json all = after.call("db_get_all_messages", Json::object());
    ASSERT_TRUE(all.value("ok", false)) << all.dump();
    std::map<std::string, std::string> found;
    for (const Json& row : all["result"]) found[row["id"]] = row["body"];
    const Json deleted = after.call("db_get_deleted_message_ids", Json::object());
    std::set<std::string> tombstones;
    for (const Json& id : deleted["result"]) tombstones.insert(id.get<std::string>());

    for (std::size_t i = 0; i < writes.size(); ++i) {
      const Write& w = writes[i];
      SCOPED_TRACE(requests[i].dump());
      State now = found.count(w.id) ? State(found[w.id]) : std::nullopt;
      if (acknowledged.count(i)) {
        EXPECT_EQ(now, w.after);
      } else {
        EXPECT_TRUE(now == w.before || now == w.after);
      }
      // A deletion is whole: the row gone exactly when its id is remembered as deleted.
      if (!w.after.has_value() && w.before.has_value()) {
        EXPECT_EQ(now.has_value(), tombstones.count(w.id) == 0);
      }
      if (now) {
        stored[w.id] = *now;
      } else {
        stored.erase(w.id);
      }
    }
    // The rows this round did not touch are exactly as they were.
    EXPECT_EQ(found, stored);
  }
}

TEST_F(CrashConsistency, IdentityIsTheOldOrTheNewOneAfterKillsDuringSetupAndRotation) {
  struct Credentials {
    std::string username, password;
  };
  // How long an uninterrupted setup takes here (one derivation); kills are spread over that
  // time so that some land before the commit point and some after it.
  const auto started = Clock::now();
  {
    TempDir elsewhere;
    StdioCore core(elsewhere / "data");
    const Json set_up =
        core.call("setup_identity",
                  {{"username", "u"}, {"password", "calibration password"}, {"displayName", "U"}});
    ASSERT_TRUE(set_up.value("ok", false)) << set_up.dump();
  }
  const int derivation_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());

  std::optional<Credentials> current;  // nothing set up yet
  int changed = 0;
  int kept = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Credentials fresh{"user" + std::to_string(round),
                            "password of round " + std::to_string(round)};
    StdioCore core(data_);
    if (!current) {
      core.send({{"id", 1},
                 {"cmd", "setup_identity"},
                 {"args",
                  {{"username", fresh.username},
                   {"password", fresh.password},
                   {"displayName", "Person"}}}});
    } else {
      // The rotation needs the identity unlocked first; its reply is awaited.
      const Json unlocked = core.call("unlock_identity", {{"password", current->password}});
      ASSERT_TRUE(unlocked.value("ok", false)) << unlocked.dump();
      core.send({{"id", 1},
                 {"cmd", "rotate_identity"},
                 {"args",
                  {{"currentPassword", current->password},
                   {"newUsername", fresh.username},
                   {"newPassword", fresh.password}}}});
    }
    // Setup derives once, rotation twice: kill anywhere from before the first derivation to
    // after the last write.
    const int span = (current ? 3 : 2) * derivation_ms;
    auto replies = core.replies_until(Clock::now() + std::chrono::milliseconds(uniform(0, span)));
    for (auto& late : core.kill()) replies.push_back(std::move(late));
    bool acknowledged = false;
    for (const Json& reply : replies) {
      if (reply["id"] == 1) acknowledged = reply.value("ok", false);
    }

    StdioCore after(data_);
    const bool has_identity = after.call("has_identity", Json::object())["result"].get<bool>();
    const Json with_new = after.call("unlock_identity", {{"password", fresh.password}});
    const bool new_opens = with_new.value("ok", false);
    bool old_opens = false;
    if (current && !new_opens) {
      old_opens =
          after.call("unlock_identity", {{"password", current->password}}).value("ok", false);
    }
    if (acknowledged) {
      EXPECT_TRUE(new_opens) << with_new.dump();
    }
    if (!current) {
      // Creation: no identity at all, or the complete new one.
      EXPECT_EQ(has_identity, new_opens) << with_new.dump();
    } else {
      EXPECT_TRUE(has_identity);
      EXPECT_TRUE(new_opens != old_opens) << "neither or both passwords open the identity";
    }
    if (new_opens) {
      const Json info = after.call("get_identity_info", Json::object());
      EXPECT_EQ(info["result"]["public_key"],
                identity::derive_identity(fresh.username, fresh.password).value().peer_id());
      current = fresh;
      ++changed;
    } else {
      ++kept;
    }
  }
  std::cout << "[ crash    ] identity rounds: " << changed << " took the new one, " << kept
            << " kept the old one\n";
}

}  // namespace
}  // namespace hushlane::testing
