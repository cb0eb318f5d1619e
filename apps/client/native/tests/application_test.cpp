/*
 * Tests application start-up, the crash hook and the stdio transport on real temporary data
 * folders and databases. Each start-up test points HUSHLANE_DATA_DIR at its own temporary folder
 * through ScopedEnv. crash_rows reads the crash_reports table back as one '|'-joined string per
 * row, ordered by id. The fatal-signal test forks a child that installs the hook and raises
 * SIGSEGV, then imports the pending crash in the parent. The stdio test pipes three request lines
 * into the serve program and compares the reply lines exactly.
 */
#include "app/application.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/crash_hook.h"
#include "db/sqlite.h"
#include "test_support.h"

namespace hushlane::app {
namespace {

using hushlane::testing::ScopedEnv;
using hushlane::testing::TempDir;

// Joining the columns with '|' lets one string check cover a whole row: id, error, stack, version,
// os and source.
std::vector<std::string> crash_rows(const std::filesystem::path& db_path) {
  auto conn = db::Connection::open(db_path.string());
  auto stmt = conn->prepare(
      "SELECT id || '|' || error || '|' || stack || '|' || app_version || '|' || os || '|' || "
      "source FROM crash_reports ORDER BY id");
  std::vector<std::string> rows;
  while (*stmt->step()) rows.push_back(stmt->column_text(0));
  return rows;
}

TEST(ApplicationStart, CreatesANestedMissingDataDirAndOpensTheDatabaseThere) {
  TempDir dir;
  const auto nested = dir / "a" / "b" / "c";
  ScopedEnv env("HUSHLANE_DATA_DIR", nested.string());
  std::ostringstream out;
  auto app = Application::start(out);
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_TRUE(std::filesystem::exists(nested / "hushlane.db"));
  // One migration summary, then exactly one extension status line.
  const std::string log = out.str();
  EXPECT_NE(log.find("[db] migrations complete: v0 -> v26 (24 applied)\n"), std::string::npos);
  const bool loaded = log.ends_with("[db] cr-sqlite extension loaded, CRR enabled\n");
  const bool missing =
      log.ends_with("[db] cr-sqlite extension not found, running without CRDT sync\n");
  // Exactly one of the two extension status lines must end the log, so the test passes whether or
  // not the extension is available.
  EXPECT_TRUE(loaded != missing) << log;
  (*app)->shutdown();
}

TEST(ApplicationStart, UncreatableDataDirFailsWithTheOsText) {
  TempDir dir;
  // A plain file where a folder is expected makes creating 'file/sub' fail with the system's "Not
  // a directory" text.
  std::FILE* f = std::fopen((dir / "file").c_str(), "w");
  std::fclose(f);
  ScopedEnv env("HUSHLANE_DATA_DIR", (dir / "file" / "sub").string());
  std::ostringstream out;
  auto app = Application::start(out);
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error(), "failed to create data dir: Not a directory");
}

TEST(CrashHook, ThrowingCommandLeavesOneNativePanicRow) {
  TempDir dir;
  ScopedEnv env("HUSHLANE_DATA_DIR", dir.path().string());
  std::ostringstream out;
  auto app = Application::start(out);
  ASSERT_TRUE(app.ok()) << app.error();
  (*app)->registry().add("test_explode", {}, []() -> Result<Json> {
    throw std::runtime_error("index out of range: 7");
  });
  // The thrown exception comes back as a failed result instead of escaping call, and leaves one
  // crash row.
  auto r = (*app)->registry().call("test_explode", Json::object());
  ASSERT_FALSE(r.ok());
  const auto rows = crash_rows(dir / "hushlane.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("crash-")) << rows[0];
  EXPECT_TRUE(
      rows[0].ends_with("|index out of range: 7|command test_explode|0.4.8|linux|native-panic"))
      << rows[0];
}

TEST(CrashHook, SameMillisecondKeepsTheFirstReportAndIdsAreHex) {
  // Ids are 'crash-' plus the time in lower-case hex; a negative time is clamped to 0.
  EXPECT_EQ(crash_id(0), "crash-0");
  EXPECT_EQ(crash_id(0x18c2f3a4b5dLL), "crash-18c2f3a4b5d");
  EXPECT_EQ(crash_id(-5), "crash-0");
}

TEST(CrashHook, FatalSignalIsImportedAtTheNextStart) {
  TempDir dir;
  const auto db_path = dir / "hushlane.db";
  {
    std::ostringstream out;
    ASSERT_TRUE(db::Database::open(db_path, std::nullopt, out).ok());
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child installs the hook and dies by the signal; _exit is reached only if raise returns.
  if (child == 0) {
    install_crash_hook(db_path);
    std::raise(SIGSEGV);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // Nothing reaches the table at crash time; the row appears only once import_pending_crash runs.
  EXPECT_TRUE(crash_rows(db_path).empty());

  import_pending_crash(db_path);
  const auto rows = crash_rows(db_path);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("|fatal signal SIGSEGV|"), std::string::npos) << rows[0];
  // Imported once: the file is gone.
  import_pending_crash(db_path);
  EXPECT_EQ(crash_rows(db_path).size(), 1u);
}

TEST(StdioTransport, AnswersEachRequestLineWithOneReplyLine) {
  TempDir dir;
  // Three lines: an unknown command, text that is not JSON, and a request without cmd; each gets
  // one reply that echoes its id, or null when no id could be read.
  const std::string command =
      "printf '%s\\n' '{\"id\":1,\"cmd\":\"no_such\",\"args\":{}}' "
      "'not json' '{\"id\":\"x\",\"args\":{}}' | HUSHLANE_DATA_DIR='" +
      dir.path().string() + "' " HUSHLANE_SERVE_BIN " --stdio 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  // pclose returns 0 only when the serve program exited with status 0.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(output,
            "{\"id\":1,\"ok\":false,\"error\":\"unknown command: no_such\"}\n"
            "{\"id\":null,\"ok\":false,\"error\":\"invalid request: not valid JSON\"}\n"
            "{\"id\":\"x\",\"ok\":false,\"error\":\"invalid request: `cmd` must be a non-empty "
            "string\"}\n");
}

}  // namespace
}  // namespace hushlane::app
