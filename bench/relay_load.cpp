// relay_load: starts hushlane-relay nodes as child processes, opens N verified WebSocket
// clients, and measures signal round trips (rate, p50, p99) through one node and across two
// federated nodes, plus the node's resident memory per connection.
//
//   relay_load [--clients N] [--remote-clients M] [--pairs P] [--seconds S] [--relay PATH]
//              [--node-arg ARG]...
//   relay_load --cluster-nodes K [--clients N] [--pairs P] [--seconds S] ...
//
// With --cluster-nodes it starts a redis-server on a free loopback port instead and, for 1, 2,
// ... K nodes in cluster mode, spreads N clients over the nodes and measures round trips between
// pairs on different nodes (on the one node for 1), with the CPU time the generator, the nodes
// and Redis used meanwhile.
//
// A round trip: client X sends `signal` (offer) to its partner Y through the node(s); Y
// answers with a `signal` (answer) back; X measures the time and sends the next at once.
// Every pair has one round trip in flight.

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "base/signing_context.h"
#include "net.h"
#include "relay_bench_client.h"

namespace {

using namespace hushlane;
using namespace hushlane::relay;
using namespace hushlane::relay_bench;

struct Options {
  std::size_t clients = 10000;
  std::size_t remote_clients = 5000;
  std::size_t pairs = 1000;
  int seconds = 10;
  std::string relay = HUSHLANE_RELAY_BIN;
  std::vector<std::string> node_args;
  int cluster_nodes = 0;
};

// ---- child nodes ----------------------------------------------------------------------

std::unique_ptr<NodeProcess> start_node(const Options& options, std::vector<std::string> extra) {
  std::vector<std::string> args = {
      "--listen",       "127.0.0.1:0", "--max-connections", "30000",  "--max-per-address", "30000",
      "--message-rate", "100000",      "--message-burst",   "100000", "--log-level",       "warn"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), options.node_args.begin(), options.node_args.end());
  return start_node_process(options.relay, args);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--clients")
      options.clients = std::stoul(value);
    else if (flag == "--remote-clients")
      options.remote_clients = std::stoul(value);
    else if (flag == "--pairs")
      options.pairs = std::stoul(value);
    else if (flag == "--seconds")
      options.seconds = std::stoi(value);
    else if (flag == "--relay")
      options.relay = value;
    else if (flag == "--cluster-nodes")
      options.cluster_nodes = std::stoi(value);
    else if (flag == "--node-arg")
      options.node_args.push_back(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      std::exit(2);
    }
  }
  return options;
}

// CPU the generator (this process) and some child processes use from construction to report().
class CpuMeter {
 public:
  explicit CpuMeter(std::vector<pid_t> pids) : pids_(std::move(pids)), start_(Clock::now()) {
    own_ = own_cpu_seconds();
    for (pid_t pid : pids_) others_.push_back(cpu_seconds(pid));
  }
  // "generator G, <label> A B ..." in cores busy (CPU seconds per wall second).
  std::string report(const char* label) const {
    double wall = std::chrono::duration<double>(Clock::now() - start_).count();
    char text[64];
    std::snprintf(text, sizeof text, "generator %.2f, %s", (own_cpu_seconds() - own_) / wall,
                  label);
    std::string out = text;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      std::snprintf(text, sizeof text, " %.2f", (cpu_seconds(pids_[i]) - others_[i]) / wall);
      out += text;
    }
    return out;
  }
  // "generator G ms, <label> A B ... ms": CPU milliseconds per item (e.g. per verified client).
  std::string per_item(std::size_t items, const char* label) const {
    double n = static_cast<double>(std::max<std::size_t>(1, items));
    char text[64];
    std::snprintf(text, sizeof text, "generator %.3f ms, %s", (own_cpu_seconds() - own_) * 1e3 / n,
                  label);
    std::string out = text;
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      std::snprintf(text, sizeof text, " %.3f", (cpu_seconds(pids_[i]) - others_[i]) * 1e3 / n);
      out += text;
    }
    return out + " ms";
  }

 private:
  std::vector<pid_t> pids_;
  Clock::time_point start_;
  double own_ = 0;
  std::vector<double> others_;
};

std::uint16_t free_loopback_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// A redis-server on a free loopback port, without persistence; stopped with the object.
struct RedisProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
  ~RedisProcess() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

std::unique_ptr<RedisProcess> start_redis() {
  auto redis = std::make_unique<RedisProcess>();
  redis->port = free_loopback_port();
  std::vector<std::string> args = {"/usr/bin/redis-server",
                                   "--port",
                                   std::to_string(redis->port),
                                   "--bind",
                                   "127.0.0.1",
                                   "--save",
                                   "",
                                   "--appendonly",
                                   "no",
                                   "--loglevel",
                                   "warning"};
  redis->pid = fork();
  if (redis->pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(args[0].c_str(), argv.data());
    _exit(127);
  }
  asio::io_context io;
  for (int i = 0; i < 250; ++i) {
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), redis->port), ec);
    if (!ec) return redis;
    usleep(20'000);
  }
  return nullptr;
}

// One cluster of `count` nodes on a fresh Redis: clients spread evenly, pairs across nodes.
int run_cluster(const Options& options, int count) {
  auto redis = start_redis();
  if (!redis) {
    std::fprintf(stderr, "cannot start /usr/bin/redis-server\n");
    return 1;
  }
  std::string url = "redis://127.0.0.1:" + std::to_string(redis->port);
  std::vector<std::unique_ptr<NodeProcess>> nodes;
  for (int i = 0; i < count; ++i) {
    auto node = start_node(options, {"--redis", url});
    if (!node) return 1;
    nodes.push_back(std::move(node));
  }
  asio::io_context io;
  Stats stats;
  for (int i = 0; i < 100; ++i) {
    Json h = health(nodes[0]->port);
    if (h.is_object() && h["nodes"] == count) break;
    usleep(100'000);  // the io_context has no work yet: running it would stop it
  }
  std::vector<long> rss_before;
  for (auto& node : nodes) rss_before.push_back(rss_kib(node->pid));
  std::vector<std::vector<std::shared_ptr<LoadClient>>> clients;
  std::vector<std::vector<LoadIdentity>> identities;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    identities.push_back(make_identities(options.clients / nodes.size()));
  }
  std::vector<pid_t> node_pids;
  for (auto& node : nodes) node_pids.push_back(node->pid);
  CpuMeter accept_cpu(node_pids);
  auto t0 = Clock::now();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    clients.push_back(open_clients(io, stats, nodes[i]->port, identities[i]));
  }
  double connect_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string accept_report = accept_cpu.report("nodes");
  for (int i = 0; i < 600; ++i) {
    Json h = health(nodes[0]->port);
    if (h.is_object() && h["peers"].get<std::size_t>() >= stats.verified) break;
    io.run_for(std::chrono::milliseconds(100));
  }
  settle(io, stats, std::chrono::milliseconds(1500));
  double rss_delta = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    rss_delta += static_cast<double>(rss_kib(nodes[i]->pid) - rss_before[i]);
  }
  std::printf(
      "%d node(s): %zu clients verified (%zu failed) in %.1f s (%.0f/s); %.1f KiB per connection "
      "(node RSS growth, each node also lists the others' peers)\n"
      "  CPU while accepting (cores busy): %s\n",
      count, stats.verified, stats.failed, connect_s,
      static_cast<double>(stats.verified) / connect_s,
      rss_delta / static_cast<double>(std::max<std::size_t>(1, stats.verified)),
      accept_report.c_str());

  // Pair i: a sender on node i % count, its receiver on the next node (the same one alone).
  std::size_t per_node = options.clients / nodes.size();
  std::size_t pairs = std::min(options.pairs, per_node / 2);
  std::vector<std::shared_ptr<LoadClient>> senders, receivers;
  for (std::size_t i = 0; i < pairs; ++i) {
    std::size_t from = i % nodes.size();
    std::size_t to = (i + 1) % nodes.size();
    std::size_t slot = i / nodes.size();
    senders.push_back(clients[from][slot]);
    receivers.push_back(clients[to][per_node - 1 - slot]);
  }
  std::vector<pid_t> redis_and_nodes{redis->pid};
  redis_and_nodes.insert(redis_and_nodes.end(), node_pids.begin(), node_pids.end());
  CpuMeter run_cpu(redis_and_nodes);
  RoundTrips result = measure(io, senders, receivers, options.seconds);
  std::string label = std::to_string(count) + " node(s) with Redis:";
  print_round_trips(label.c_str(), pairs, result);
  std::printf("  CPU during the run (cores busy): %s\n",
              run_cpu.report("Redis, then nodes").c_str());
  clients.clear();
  for (auto& node : nodes) node->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show up as they are measured
  Options options = parse_options(argc, argv);
  std::size_t files = raise_open_files();
  // This process holds every client socket of both phases, plus a margin.
  std::size_t budget = files > 200 ? files - 200 : 0;
  if (options.clients + options.remote_clients > budget) {
    std::size_t total = options.clients + options.remote_clients;
    options.clients = options.clients * budget / total;
    options.remote_clients = budget - options.clients;
    std::printf("open-file limit %zu: using %zu + %zu clients\n", files, options.clients,
                options.remote_clients);
  }
  if (options.cluster_nodes > 0) {
    for (int count = 1; count <= options.cluster_nodes; ++count) {
      if (int failed = run_cluster(options, count); failed != 0) return failed;
    }
    return 0;
  }
  options.pairs = std::min({options.pairs, options.clients / 2, options.remote_clients});

  char secret_path[] = "/tmp/relay-load-secretXXXXXX";
  int secret_fd = mkstemp(secret_path);
  std::string secret = "relay load federation secret " + std::to_string(getpid());
  if (secret_fd < 0 || write(secret_fd, secret.data(), secret.size()) < 0) return 1;
  close(secret_fd);

  auto node_a = start_node(options, {"--federation-secret-file", secret_path});
  if (!node_a) {
    std::fprintf(stderr, "cannot start %s\n", options.relay.c_str());
    return 1;
  }
  std::printf("node A %s (pid %d), open-file limit %zu\n", node_a->url.c_str(), node_a->pid, files);

  asio::io_context io;
  Stats stats;
  long rss_before = rss_kib(node_a->pid);
  auto local_identities = make_identities(options.clients);
  CpuMeter accept_cpu({node_a->pid});
  auto t0 = Clock::now();
  auto local = open_clients(io, stats, node_a->port, local_identities);
  double connect_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string accept_report = accept_cpu.report("node A");
  std::string accept_per_client = accept_cpu.per_item(stats.verified, "node A");
  settle(io, stats, std::chrono::milliseconds(1500));
  long rss_after = rss_kib(node_a->pid);
  std::printf(
      "clients on A: %zu verified, %zu failed, in %.1f s (%.0f/s); CPU (cores busy): %s\n"
      "  CPU per verified client: %s\n",
      stats.verified, stats.failed, connect_s, static_cast<double>(stats.verified) / connect_s,
      accept_report.c_str(), accept_per_client.c_str());
  std::printf("node A RSS: %ld KiB idle, %ld KiB with clients -> %.1f KiB per connection\n",
              rss_before, rss_after,
              static_cast<double>(rss_after - rss_before) / static_cast<double>(stats.verified));

  std::vector<std::shared_ptr<LoadClient>> senders(local.begin(), local.begin() + options.pairs);
  std::vector<std::shared_ptr<LoadClient>> receivers(local.begin() + options.pairs,
                                                     local.begin() + 2 * options.pairs);
  CpuMeter one_node_cpu({node_a->pid});
  print_round_trips("one node (A -> A -> A):", options.pairs,
                    measure(io, senders, receivers, options.seconds));
  std::printf("  CPU (cores busy): %s\n", one_node_cpu.report("node A").c_str());

  auto node_b =
      start_node(options, {"--federation-secret-file", secret_path, "--peer", node_a->url});
  if (!node_b) return 1;
  std::printf("node B %s (pid %d), federated with A\n", node_b->url.c_str(), node_b->pid);
  // Wait for the link.
  for (int i = 0; i < 100; ++i) {
    Json h = health(node_a->port);
    if (h.is_object() && h["nodes"] == 2) break;
    io.run_for(std::chrono::milliseconds(100));
  }
  long rss_b_before = rss_kib(node_b->pid);
  std::size_t verified_before = stats.verified;
  auto remote_identities = make_identities(options.remote_clients);
  CpuMeter remote_accept_cpu({node_b->pid, node_a->pid});
  t0 = Clock::now();
  auto remote = open_clients(io, stats, node_b->port, remote_identities);
  connect_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string remote_accept_report = remote_accept_cpu.report("nodes B, A");
  std::string remote_per_client =
      remote_accept_cpu.per_item(stats.verified - verified_before, "nodes B, A");
  // Wait until A knows B's peers, then for the presence traffic to calm down.
  for (int i = 0; i < 600; ++i) {
    Json h = health(node_a->port);
    if (h.is_object() && h["peers"].get<std::size_t>() >= stats.verified) break;
    io.run_for(std::chrono::milliseconds(100));
  }
  settle(io, stats, std::chrono::milliseconds(1500));
  long rss_b_after = rss_kib(node_b->pid);
  std::size_t remote_verified = stats.verified - verified_before;
  std::printf(
      "clients on B: %zu verified in %.1f s (%.0f/s); node B RSS %ld -> %ld KiB (%.1f KiB per "
      "connection, incl. %zu remote peers); CPU (cores busy): %s\n"
      "  CPU per verified client: %s\n",
      remote_verified, connect_s, static_cast<double>(remote_verified) / connect_s, rss_b_before,
      rss_b_after,
      static_cast<double>(rss_b_after - rss_b_before) /
          static_cast<double>(std::max<std::size_t>(1, remote_verified)),
      local.size(), remote_accept_report.c_str(), remote_per_client.c_str());
  Json health_a = health(node_a->port);
  std::printf("health A: %s\n", health_a.dump().c_str());

  std::vector<std::shared_ptr<LoadClient>> far(remote.begin(), remote.begin() + options.pairs);
  CpuMeter two_node_cpu({node_a->pid, node_b->pid});
  print_round_trips("two nodes (A -> A -> B -> B):", options.pairs,
                    measure(io, senders, far, options.seconds));
  std::printf("  CPU (cores busy): %s\n", two_node_cpu.report("nodes A, B").c_str());

  node_b->stop();
  node_a->stop();
  unlink(secret_path);
  return 0;
}
