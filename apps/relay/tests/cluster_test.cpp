// Cluster mode against a real redis-server on a free loopback port: nodes on one Redis list
// each other's peers, route signals between them in order, drop a dead node's peers once its
// presence expires, and come back together after Redis restarts.

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "child_process.h"
#include "test_support.h"

namespace hushlane::relay::testing {
namespace {

// Runs redis-server on a loopback port fixed at construction, so start after kill brings it back
// on the same port; with --save "" and --appendonly no nothing persists, and a restarted server
// starts empty.
class RedisServer {
 public:
  explicit RedisServer(std::string program) : program_(std::move(program)), port_(free_port()) {}
  bool start() {
    auto child = ChildProcess::start(
        program_, {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
                   "--appendonly", "no", "--daemonize", "no", "--loglevel", "warning"});
    if (!child) return false;
    // The move assignment kills and reaps any earlier process first.
    process_ = std::move(*child);
    // The server counts as ready only when its port accepts TCP connections within 5 s; a false
    // result fails SetUp's assertion.
    return wait_for_port(port_, 5s);
  }
  void kill() {
    if (process_) process_->kill_now();
  }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string program_;
  std::uint16_t port_;
  std::optional<ChildProcess> process_;
};

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto program = find_program("redis-server");
    // GTEST_SKIP inside SetUp marks the test as skipped, and its body does not run.
    if (!program) GTEST_SKIP() << "redis-server is not installed: cluster tests skipped";
    redis_.emplace(*program);
    ASSERT_TRUE(redis_->start()) << "redis-server did not start";
  }

  // Every node built from this config uses the one Redis; ttl becomes the config's presence_ttl.
  Config node_config(Millis ttl = 30s) {
    Config config = test_config();
    config.redis = RedisAddress{"127.0.0.1", redis_->port()};
    config.presence_ttl = ttl;
    return config;
  }

  std::optional<RedisServer> redis_;
};

// True once `client` has been told about `peer_id` (in `list` or by a later peer-joined).
bool learns_of(TestClient& client, const Json& list, const std::string& peer_id,
               std::chrono::milliseconds timeout = 5s) {
  // The list returned by join is checked first; after that only peer-joined messages count, each
  // awaited for up to 1 s until the overall timeout runs out.
  for (const Json& peer : list["peers"]) {
    if (peer["peerId"] == peer_id) return true;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto joined = client.next_of("peer-joined", 1s);
    if (joined && (*joined)["peer"]["peerId"] == peer_id) return true;
  }
  return false;
}

// Unlike learns_of, this looks only at the given list and waits for nothing.
bool lists(const Json& list, const std::string& peer_id) {
  for (const Json& peer : list["peers"]) {
    if (peer["peerId"] == peer_id) return true;
  }
  return false;
}

Json signal_to(const std::string& target, const Json& payload) {
  return Json{{"type", "signal"}, {"targetPeerId", target}, {"payload", payload}};
}

TEST_F(ClusterTest, PeersOnDifferentNodesSeeEachOtherAndSignalInOrder) {
  NodeRunner one(node_config());
  NodeRunner two(node_config());
  // Waits until each node counts two nodes, so the cluster is formed before any client joins.
  ASSERT_TRUE(eventually([&] { return one.node().node_count() == 2; }));
  ASSERT_TRUE(eventually([&] { return two.node().node_count() == 2; }));

  TestIdentity alice, bob;
  auto a = TestClient::connect(one.port());
  auto a_list = a->join(alice, "alice");
  ASSERT_TRUE(a_list.ok()) << a_list.error();
  auto b = TestClient::connect(two.port());
  auto b_list = b->join(bob, "bob");
  ASSERT_TRUE(b_list.ok()) << b_list.error();
  EXPECT_TRUE(learns_of(*b, *b_list, alice.peer_id));
  EXPECT_TRUE(learns_of(*a, *a_list, bob.peer_id));

  // Many signals in a row arrive in the order they were sent, both ways.
  constexpr int kSignals = 50;
  for (int i = 0; i < kSignals; ++i) {
    // All 50 offers go out before any is read, so ordering is checked across a burst rather than
    // one round trip at a time.
    a->send(signal_to(bob.peer_id, offer_payload("a" + std::to_string(i))));
  }
  b->send(signal_to(alice.peer_id, Json{{"type", "answer"}, {"sdp", "b0"}}));
  for (int i = 0; i < kSignals; ++i) {
    auto signal = b->next_of("signal");
    ASSERT_TRUE(signal.ok()) << signal.error();
    EXPECT_EQ((*signal)["fromPeerId"], alice.peer_id);
    EXPECT_EQ((*signal)["payload"]["sdp"], "a" + std::to_string(i));
  }
  // Bob's answer was sent before bob read any offer, and it must still reach alice unchanged.
  auto answer = a->next_of("signal");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["payload"], (Json{{"type", "answer"}, {"sdp", "b0"}}));

  // Health and the network map cover the whole cluster.
  auto health = Json::parse(http_get(one.port(), "/health").body());
  // The health figures count both nodes and both peers, although only node one was asked.
  EXPECT_EQ(health, (Json{{"nodes", 2}, {"peers", 2}}));
  Json map;
  // Network maps may arrive before bob is included; the latest one is kept until it lists two
  // peers.
  ASSERT_TRUE(eventually(
      [&] {
        auto next = a->next_of("network-map", 1s);
        if (next) map = *next;
        return map.is_object() && map["topology"]["peers"].size() == 2;
      },
      5s))
      << map.dump();
  std::set<std::string> urls;
  for (const Json& server : map["topology"]["servers"]) urls.insert(server["url"]);
  EXPECT_EQ(urls, (std::set<std::string>{one.url(), two.url()}));

  // A node that stops leaves at once (long before the 30 s presence lifetime).
  two.stop();
  // peer-left must arrive within 5 s of two.stop(), well under the 30 s presence lifetime that
  // node_config uses by default.
  auto left = a->next_of("peer-left", 5s);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ((*left)["peerId"], bob.peer_id);
  EXPECT_TRUE(eventually([&] { return one.node().node_count() == 1; }));
}

TEST_F(ClusterTest, SignalToAnOfflinePeerGetsTheSameAnswerAsOnOneNode) {
  // alone runs test_config without Redis and serves as the single-node reference for the error
  // text.
  NodeRunner alone(test_config());
  NodeRunner one(node_config());
  NodeRunner two(node_config());
  TestIdentity gone;
  {
    // A peer that was on the other node and left.
    auto g = TestClient::connect(two.port());
    ASSERT_TRUE(g->join(gone).ok());
  }
  // Waits until node one counts no peers, so that gone's leaving has been seen there before any
  // signal is sent.
  ASSERT_TRUE(eventually([&] { return one.node().peer_count() == 0; }));
  std::string never = TestIdentity().peer_id;
  for (std::uint16_t port : {alone.port(), one.port()}) {
    // One target never joined and the other joined and left; both must get the same error on the
    // single node and on the cluster node.
    for (const std::string& target : {never, gone.peer_id}) {
      TestIdentity sender;
      auto client = TestClient::connect(port);
      ASSERT_TRUE(client->join(sender).ok());
      client->send(signal_to(target, offer_payload()));
      auto error = client->next_of("error");
      ASSERT_TRUE(error.ok()) << error.error();
      EXPECT_EQ((*error)["message"], "peer is not online") << "port " << port;
    }
  }
}

TEST_F(ClusterTest, KilledNodeLeavesNoListedPeerAfterThePresenceLifetime) {
  constexpr auto kTtl = 2s;
  NodeRunner one(node_config(kTtl));
  // A separate relay process, not an in-process NodeRunner, so that SIGKILL can end it without any
  // chance to remove its presence from Redis.
  auto relay =
      ChildProcess::start(HUSHLANE_RELAY_BIN, {"--listen", "127.0.0.1:0", "--redis", redis_->url(),
                                               "--presence-ttl", "2s", "--log-level", "error"});
  ASSERT_TRUE(relay);
  auto line = relay->read_line();
  ASSERT_TRUE(line);
  std::smatch match;
  // The relay listens on port 0 and reports the port it got in its first line of standard output.
  ASSERT_TRUE(std::regex_search(*line, match, std::regex("listening on port (\\d+)"))) << *line;
  auto port = static_cast<std::uint16_t>(std::stoi(match[1]));

  TestIdentity alice, bob;
  auto b = TestClient::connect(port);
  ASSERT_TRUE(b->join(bob, "bob").ok());
  auto a = TestClient::connect(one.port());
  // Alice answers pings, so her connection stays open through the long wait below.
  a->answer_pings(true);
  auto a_list = a->join(alice, "alice");
  ASSERT_TRUE(a_list.ok());
  ASSERT_TRUE(learns_of(*a, *a_list, bob.peer_id));

  auto killed_at = std::chrono::steady_clock::now();
  relay->signal(SIGKILL);
  // wait returns the reaped status; an empty result means the relay was still running after 5 s.
  ASSERT_TRUE(relay->wait(5s));
  // Keys expire within the lifetime; the check runs every third of it.
  auto left = a->next_of("peer-left", kTtl + kTtl / 3 + 1s);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ((*left)["peerId"], bob.peer_id);
  EXPECT_LE(std::chrono::steady_clock::now() - killed_at, kTtl + kTtl / 3 + 1s);

  TestIdentity carol;
  auto c = TestClient::connect(one.port());
  auto c_list = c->join(carol, "carol");
  ASSERT_TRUE(c_list.ok());
  // A newcomer's list must leave out bob and still include alice.
  EXPECT_FALSE(lists(*c_list, bob.peer_id));
  EXPECT_TRUE(lists(*c_list, alice.peer_id));
  // Only node one remains in the count.
  EXPECT_EQ(one.node().node_count(), 1u);
}

TEST_F(ClusterTest, PresenceSurvivesARedisRestartOnceNodesReannounce) {
  NodeRunner one(node_config(3s));
  NodeRunner two(node_config(3s));
  TestIdentity alice, bob;
  auto a = TestClient::connect(one.port());
  a->answer_pings(true);
  auto a_list = a->join(alice, "alice");
  ASSERT_TRUE(a_list.ok());
  auto b = TestClient::connect(two.port());
  b->answer_pings(true);
  ASSERT_TRUE(b->join(bob, "bob").ok());
  ASSERT_TRUE(learns_of(*a, *a_list, bob.peer_id));

  // Redis loses everything (no persistence) and comes back on the same port.
  redis_->kill();
  // A short pause before restarting on the same port.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(redis_->start());

  // A newcomer on node one lists bob once both nodes have written their presence again. Every
  // try is a new connection of the same device, which replaces the one before without anyone
  // being told that carol left; they stay open to the end.
  TestIdentity carol;
  // Every try stays open in tries until the test ends.
  std::vector<std::unique_ptr<TestClient>> tries;
  bool listed = eventually(
      [&] {
        tries.push_back(TestClient::connect(one.port()));
        auto list = tries.back()->join(carol, "carol");
        // A failed join, or a list without bob, means the nodes have not written their presence
        // again yet, and eventually tries once more.
        return list && lists(*list, bob.peer_id);
      },
      10s);
  EXPECT_TRUE(listed);
  // Signals flow again, and alice was never told that bob left.
  bool delivered = eventually(
      [&] {
        // Each round sends a new signal and waits up to 500 ms for one carrying this text to reach
        // bob.
        a->send(signal_to(bob.peer_id, offer_payload("after restart")));
        auto signal = b->next_of("signal", 500ms);
        return signal && (*signal)["payload"]["sdp"] == "after restart";
      },
      10s);
  EXPECT_TRUE(delivered);
  auto probe = a->probe("peer-left");
  EXPECT_TRUE(probe.ok()) << probe.error();
}

TEST(ClusterConfig, RedisAndTurnOptionsAreChecked) {
  // No environment variable is ever found, so each case is decided by its arguments alone.
  auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{"--redis", "redis://127.0.0.1:6390"}, ""},
      {{"--redis", "redis://localhost"}, ""},
      {{"--redis", "redis://[::1]:7000/"}, ""},
      {{"--redis", "http://127.0.0.1:6379"}, "--redis: expected redis://HOST[:PORT]"},
      {{"--redis", "redis://:pw@127.0.0.1:6379"},
       "--redis: expected redis://HOST[:PORT] (no user, "
       "password or database)"},
      {{"--redis", "redis://127.0.0.1:0"},
       "--redis: expected redis://HOST[:PORT] with a port "
       "from 1 to 65535"},
      {{"--presence-ttl", "500ms"}, "--presence-ttl: expected at least 1s"},
      {{"--turn-url", "turn:127.0.0.1:3478"}, "--turn-url needs --turn-secret-file"},
      {{"--turn-url", "stun:127.0.0.1:3478"}, "--turn-url: expected a turn: or turns: URL"},
      {{"--turn-lifetime", "500ms"}, "--turn-lifetime: expected at least 1s"},
  };
  for (const Case& c : cases) {
    auto config = parse_config(c.args, no_env);
    if (c.error.empty()) {
      // c.args[1] is the option's value, which names the case in a failure message.
      EXPECT_TRUE(config.ok()) << c.args[1] << ": " << config.error();
    } else {
      ASSERT_FALSE(config.ok()) << c.args[1];
      EXPECT_EQ(config.error(), c.error);
    }
  }
  auto parsed = parse_config(std::vector<std::string>{"--redis", "redis://10.0.0.5"}, no_env);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->redis->host, "10.0.0.5");
  // When the URL has no port, the Redis address defaults to port 6379.
  EXPECT_EQ(parsed->redis->port, 6379);
  // With no arguments at all, the Redis URL is taken from HUSHLANE_RELAY_REDIS.
  auto from_env = parse_config(std::vector<std::string>{}, [](const char* name) {
    return std::string(name) == "HUSHLANE_RELAY_REDIS"
               ? std::optional<std::string>("redis://127.0.0.1:7001")
               : std::nullopt;
  });
  ASSERT_TRUE(from_env.ok());
  EXPECT_EQ(from_env->redis->port, 7001);
}

}  // namespace
}  // namespace hushlane::relay::testing
