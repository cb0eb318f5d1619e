// Change feed throughput on real database files in a temporary directory:
//   BM_ReadChanges   db_get_changes_since over the whole feed of 10 000 messages
//   BM_MergeChanges  db_apply_changes of that feed into a fresh database, as the command
//                    runs and inside one surrounding transaction
//   BM_AddMessage    db_add_message with the extension (tracked) and without it
// Counters: changes/s or messages/s as items per second, over wall-clock time (a commit
// waits for its WAL sync).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bridge/command_registry.h"
#include "db/change_feed_commands.h"
#include "db/database.h"
#include "db/message_commands.h"

namespace {

using hushlane::Json;
using hushlane::bridge::CommandRegistry;
using hushlane::db::Database;

// Feed size: the number of messages in the origin database and the number of inserts per
// BM_AddMessage run.
constexpr int kMessages = 10000;

std::filesystem::path bench_dir() {
  // Created once per process; the pid in the name keeps concurrent runs apart, and main removes
  // the whole directory.
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("hushlane-change-feed-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

class Store {
 public:
  Store(const std::string& name, bool extension) : path_(bench_dir() / name) {
    // Deleting leftovers first makes each Store start from an empty database.
    remove_files();
    std::ostringstream ignored;
    // The extension path comes from the HUSHLANE_BENCH_EXTENSION build macro; the open's log text
    // goes to a discarded stream.
    auto opened = Database::open(
        path_,
        extension ? std::optional<std::filesystem::path>(HUSHLANE_BENCH_EXTENSION) : std::nullopt,
        ignored);
    if (!opened) throw std::runtime_error(opened.error());
    db_ = std::make_unique<Database>(std::move(opened).value());
    hushlane::db::register_change_feed_commands(registry_, *db_);
    hushlane::db::register_message_commands(registry_, *db_);
  }
  ~Store() {
    // The database is closed before its files are deleted, including the -wal and -shm side files.
    db_.reset();
    remove_files();
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void exec(const std::string& sql) {
    auto conn = db_->lock();
    if (!conn) throw std::runtime_error(conn.error());
    if (auto s = (*conn)->exec(sql); !s) throw std::runtime_error(sql + ": " + s.error());
  }

  Json call(std::string_view command, const Json& args) {
    auto result = registry_.call(command, args);
    if (!result) throw std::runtime_error(std::string(command) + ": " + result.error());
    return std::move(result).value();
  }

  void add_message(int n) {
    // n from 0 to 9999 gives suffixes 1000000 to 1009999, so every ID is unique and the same
    // length.
    const std::string id = "01HBENCH" + std::to_string(1000000 + n);
    call("db_add_message",
         {{"message",
           {{"id", id},
            {"senderPeerId", std::string(64, 'a')},
            {"senderName", "Alice"},
            {"recipientPeerId", std::string(64, 'b')},
            {"body", "a message body of a typical length, around sixty characters."},
            {"timestamp", 1700000000000 + n}}}});
  }

 private:
  void remove_files() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(path_.string() + suffix);
    }
  }

  std::filesystem::path path_;
  std::unique_ptr<Database> db_;
  CommandRegistry registry_;
};

// The origin database with 10 000 tracked messages, built once.
Store& origin() {
  static Store* store = [] {
    // Built on first use and never destroyed; its files disappear with main's remove_all.
    auto* s = new Store("origin.db", true);
    for (int n = 0; n < kMessages; ++n) s->add_message(n);
    return s;
  }();
  return *store;
}

const Json& full_feed() {
  // sinceVersion 0 asks for every change, built once and shared by the merge benchmark.
  static const Json feed =
      origin().call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  return feed;
}

void BM_ReadChanges(benchmark::State& state) {
  Store& store = origin();
  std::size_t changes = 0;
  for (auto _ : state) {
    Json feed = store.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
    // The feed size doesn't change between iterations, so the last value stands for all of them.
    changes = feed.size();
    benchmark::DoNotOptimize(feed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * changes));
  state.counters["changes"] = static_cast<double>(changes);
  // An iteration-invariant rate multiplies 10 000 by the iterations and divides by the elapsed
  // time, giving messages per second.
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(kMessages),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadChanges)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: exactly as db_apply_changes runs (every change its own transaction, so one WAL
// sync each). Arg 1: the same call inside one surrounding transaction, which leaves the
// extension's own merge cost.
void BM_MergeChanges(benchmark::State& state) {
  const bool one_transaction = state.range(0) != 0;
  const Json& feed = full_feed();
  const Json args = {{"changes", feed}};
  for (auto _ : state) {
    // The target database is built and destroyed with the timer paused, so only the merge itself
    // is measured.
    state.PauseTiming();
    auto target = std::make_unique<Store>("target.db", true);
    state.ResumeTiming();
    if (one_transaction) target->exec("BEGIN");
    benchmark::DoNotOptimize(target->call("db_apply_changes", args));
    if (one_transaction) target->exec("COMMIT");
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * feed.size()));
  state.counters["changes"] = static_cast<double>(feed.size());
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(kMessages),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(one_transaction ? "inside one transaction" : "as the command runs");
}
// One iteration suffices: each is a full 10 000-change import measured in seconds.
BENCHMARK(BM_MergeChanges)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_AddMessage(benchmark::State& state) {
  const bool tracked = state.range(0) != 0;
  Store store(tracked ? "add-tracked.db" : "add-plain.db", tracked);
  int n = 0;
  // n keeps increasing, so every inserted message ID is new.
  for (auto _ : state) store.add_message(n++);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(tracked ? "with extension" : "without extension");
}
// 10 000 inserts per variant, each measured in microseconds.
BENCHMARK(BM_AddMessage)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kMessages)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  std::filesystem::remove_all(bench_dir(), ec);
  return 0;
}
