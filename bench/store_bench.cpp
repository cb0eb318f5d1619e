// Store benchmarks, each pair in the same run:
//   AddMessage/Registry  db_add_message through the command registry, one call per message
//   AddMessage/Raw       the same INSERT OR IGNORE with one prepared statement
// both under synchronous=FULL and NORMAL (WAL mode, as the store opens it), and
//   Search/Registry      db_search_messages on 100 000 indexed messages
//   Search/Raw           the same FTS5 statement, prepared once
// Database files live under HUSHLANE_BENCH_DIR (default: the system temporary folder),
// which must be on a real disk for the synchronous comparison to mean anything.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/command_registry.h"
#include "db/database.h"
#include "db/message_commands.h"

namespace {

using hushlane::Json;
using hushlane::bridge::CommandRegistry;
using hushlane::db::Connection;
using hushlane::db::Database;
namespace fs = std::filesystem;

fs::path bench_root() {
  const char* dir = std::getenv("HUSHLANE_BENCH_DIR");
  fs::path root = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::temp_directory_path();
  root /= "hushlane-store-bench-" + std::to_string(std::random_device{}());
  fs::create_directories(root);
  return root;
}

// A fresh database with the message commands registered; removed when dropped.
struct Store {
  explicit Store(const char* synchronous) : dir(bench_root()) {
    std::ostringstream quiet;
    auto opened = Database::open(dir / "hushlane.db", std::nullopt, quiet);
    if (!opened) throw std::runtime_error(opened.error());
    db = std::make_unique<Database>(std::move(opened).value());
    auto lock = db->lock();
    auto set = (*lock.value()).exec(std::string("PRAGMA synchronous = ") + synchronous);
    if (!set) throw std::runtime_error(set.error());
    hushlane::db::register_message_commands(registry, *db);
  }
  ~Store() {
    registry = CommandRegistry();
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The connection for raw SQLite work; the registry cannot run while it is held.
  Database::Lock lock() { return std::move(db->lock().value()); }

  fs::path dir;
  std::unique_ptr<Database> db;
  CommandRegistry registry;
};

const char* sync_mode(const benchmark::State& state) {
  return state.range(0) == 0 ? "FULL" : "NORMAL";
}

std::string message_id(std::int64_t n) {
  // ULID-like, sortable.
  std::string id = std::to_string(n);
  return "01HZ" + std::string(22 - id.size(), '0') + id;
}

constexpr const char* kBody = "A typical chat message body of some sixty characters or so.";

void AddMessage_Registry(benchmark::State& state) {
  Store store(sync_mode(state));
  std::int64_t n = 0;
  for (auto _ : state) {
    Json args = {{"message",
                  {{"id", message_id(n)},
                   {"senderPeerId", std::string(64, 'a')},
                   {"senderName", "Alice"},
                   {"recipientPeerId", std::string(64, 'b')},
                   {"body", kBody},
                   {"timestamp", 1700000000000 + n},
                   {"encrypted", false},
                   {"messageType", "text"}}}};
    auto r = store.registry.call("db_add_message", args);
    if (!r || *r != Json(true)) state.SkipWithError("db_add_message failed");
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(sync_mode(state));
}

void AddMessage_Raw(benchmark::State& state) {
  Store store(sync_mode(state));
  auto lock = store.lock();
  auto stmt = (*lock).prepare(
      "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, "
      "body, timestamp, encrypted, message_type, reply_to, expires_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  const std::string sender(64, 'a');
  const std::string recipient(64, 'b');
  std::int64_t n = 0;
  for (auto _ : state) {
    stmt->bind(1, message_id(n))
        .bind(2, sender)
        .bind(3, "Alice")
        .bind(4, recipient)
        .bind(5, kBody)
        .bind(6, static_cast<std::int64_t>(1700000000000 + n))
        .bind(7, 0)
        .bind(8, "text")
        .bind(9, "")
        .bind(10, static_cast<std::int64_t>(0));
    if (!stmt->run()) state.SkipWithError("insert failed");
    (void)stmt->reset();
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(sync_mode(state));
}

// 100 000 indexed messages drawn from a 2 000-word vocabulary (Zipf-like: low word numbers
// are common), built once for all search benchmarks.
constexpr int kIndexedMessages = 100000;

Store& search_store() {
  static std::unique_ptr<Store> store = [] {
    auto s = std::make_unique<Store>("NORMAL");
    auto lock = s->lock();
    Connection& c = *lock;
    (void)c.exec("BEGIN");
    auto insert = c.prepare(
        "INSERT INTO message_fts (message_id, plaintext_body, sender_name, timestamp) "
        "VALUES (?1, ?2, ?3, ?4)");
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < kIndexedMessages; ++i) {
      std::string body;
      const int words = 6 + static_cast<int>(u(rng) * 20);
      for (int w = 0; w < words; ++w) {
        const int word = static_cast<int>(2000 * u(rng) * u(rng) * u(rng));
        body += "w" + std::to_string(word) + " ";
      }
      insert->bind(1, message_id(i)).bind(2, body).bind(3, "Alice").bind(4, std::int64_t{i});
      (void)insert->run();
      (void)insert->reset();
    }
    (void)c.exec("COMMIT");
    return s;
  }();
  return *store;
}

// Query 0: a very common word (many hits, first 50 by rank); 1: a rare word; 2: a phrase.
const char* search_query(const benchmark::State& state) {
  switch (state.range(0)) {
    case 0:
      return "w1";
    case 1:
      return "w1900";
    default:
      return "\"w3 w4\"";
  }
}

void Search_Registry(benchmark::State& state) {
  Store& store = search_store();
  const Json args = {{"query", search_query(state)}, {"limit", 50}};
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = store.registry.call("db_search_messages", args);
    if (!r) state.SkipWithError("search failed");
    hits = r->size();
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(search_query(state));
}

void Search_Raw(benchmark::State& state) {
  Store& store = search_store();
  auto lock = store.lock();
  auto stmt = (*lock).prepare(
      "SELECT message_id, snippet(message_fts, 1, '<mark>', '</mark>', '...', 32), "
      "sender_name, timestamp FROM message_fts WHERE message_fts MATCH ?1 "
      "ORDER BY rank LIMIT ?2");
  std::size_t hits = 0;
  for (auto _ : state) {
    stmt->bind(1, search_query(state)).bind(2, 50);
    hits = 0;
    while (*stmt->step()) {
      benchmark::DoNotOptimize(stmt->column_text(0));
      benchmark::DoNotOptimize(stmt->column_text(1));
      ++hits;
    }
    (void)stmt->reset();
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(search_query(state));
}

}  // namespace

// Wall-clock time: waiting for the disk is the cost being compared, and it is not CPU time.
BENCHMARK(AddMessage_Registry)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(AddMessage_Raw)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(Search_Registry)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Search_Raw)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
