// Two real nodes linked over 127.0.0.1: peers on different nodes find and signal each other,
// both appear on the map, a node that leaves is dropped, and a node without the secret is
// never linked.

#include <gtest/gtest.h>
#include <sodium.h>

#include "base/hex.h"
#include "federation_auth.h"
#include "test_support.h"

namespace hushlane::relay::testing {
namespace {

// The secret shared by every linked node; the intruder test uses a different one.
const std::string kSecret = "correct horse battery staple 42";

// Reads network maps until one satisfies `wanted`.
Result<Json> map_where(TestClient& client, const std::function<bool(const Json&)>& wanted) {
  // The loop ends 5 s after the start, so a stream of non-matching maps ends in failure instead of
  // looping forever. A failed read returns at once.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto map = client.next_of("network-map", 5s);
    if (!map) return map.failure();
    // Only the "topology" member is handed back, so callers index servers and peers directly.
    if (wanted((*map)["topology"])) return (*map)["topology"];
  }
  return fail("no matching network-map");
}

// A set makes the comparison ignore the order of servers.
std::set<std::string> server_urls(const Json& topology) {
  std::set<std::string> urls;
  for (const Json& server : topology["servers"]) urls.insert(server["url"]);
  return urls;
}

// Only B is given a peer URL, so B dials A. A's node count of 2 means itself plus B.
TEST(Federation, PeersOnLinkedNodesSeeAndSignalEachOther) {
  Config a_config = federated_config(kSecret);
  a_config.geo = GeoPoint{52.5, 13.4};
  NodeRunner a(a_config);
  Config b_config = federated_config(kSecret);
  b_config.peers = {a.url()};
  NodeRunner b(b_config);
  ASSERT_TRUE(eventually([&] { return a.node().node_count() == 2; }));

  TestIdentity ann_id, ben_id;
  auto ann = TestClient::connect(a.port());
  ASSERT_OK(ann->join(ann_id, "Ann"));
  auto ben = TestClient::connect(b.port());
  auto ben_list = ben->join(ben_id, "Ben");
  ASSERT_OK(ben_list);
  // Ann may or may not have reached B yet; either Ben's list or a later join shows her.
  if ((*ben_list)["peers"].empty()) {
    auto joined = ben->next_of("peer-joined");
    ASSERT_OK(joined);
    EXPECT_EQ((*joined)["peer"]["peerId"], ann_id.peer_id);
  } else {
    EXPECT_EQ((*ben_list)["peers"][0]["peerId"], ann_id.peer_id);
  }
  // Ann joined first, so she can learn of Ben only through a peer-joined event.
  auto ann_sees = ann->next_of("peer-joined");
  ASSERT_OK(ann_sees);
  EXPECT_EQ((*ann_sees)["peer"]["peerId"], ben_id.peer_id);

  // The relayed signal reaches Ben with `fromPeerId` in place of `targetPeerId` and the payload
  // unchanged.
  ann->send(Json{
      {"type", "signal"}, {"targetPeerId", ben_id.peer_id}, {"payload", offer_payload("across")}});
  auto at_ben = ben->next_of("signal");
  ASSERT_OK(at_ben);
  EXPECT_EQ(*at_ben, (Json{{"type", "signal"},
                           {"fromPeerId", ann_id.peer_id},
                           {"payload", offer_payload("across")}}));
  // A null sdpMid is a valid candidate shape and must cross both nodes unchanged.
  Json candidate{{"type", "ice-candidate"},
                 {"candidate", "candidate:1"},
                 {"sdpMid", nullptr},
                 {"sdpMLineIndex", 0}};
  ben->send(Json{{"type", "signal"}, {"targetPeerId", ann_id.peer_id}, {"payload", candidate}});
  auto at_ann = ann->next_of("signal");
  ASSERT_OK(at_ann);
  EXPECT_EQ((*at_ann)["payload"], candidate);

  // Maps sent before Ben was known list one peer, so wait for one listing both.
  auto topology = map_where(*ann, [](const Json& t) { return t["peers"].size() == 2; });
  ASSERT_OK(topology);
  EXPECT_EQ(server_urls(*topology), (std::set<std::string>{a.url(), b.url()}));
  EXPECT_EQ((*topology)["servers"][0]["url"], a.url());  // own node first
  // A's configured geo appears as a lat/lng object.
  EXPECT_EQ((*topology)["servers"][0]["geo"], (Json{{"lat", 52.5}, {"lng", 13.4}}));
  for (const Json& server : (*topology)["servers"]) {
    // Each node hosts exactly one peer here.
    EXPECT_EQ(server["peerCount"], 1);
    EXPECT_EQ(server["version"], HUSHLANE_RELAY_VERSION);
    EXPECT_TRUE(server.contains("geo"));
  }
  std::map<std::string, std::string> server_of;
  for (const Json& peer : (*topology)["peers"]) {
    server_of[peer["peerId"]] = peer["serverUrl"];
    // The peers joined without geo, so the key is present but null, not absent.
    EXPECT_TRUE(peer.contains("geo") && peer["geo"].is_null());
  }
  EXPECT_EQ(server_of[ann_id.peer_id], a.url());
  EXPECT_EQ(server_of[ben_id.peer_id], b.url());

  // Health on A counts nodes and peers across the whole federation, not only A's own.
  auto health = http_get(a.port(), "/health");
  EXPECT_EQ(Json::parse(health.body()), (Json{{"nodes", 2}, {"peers", 2}}));
}

TEST(Federation, NodeLeavingIsDroppedFromPeersAndMap) {
  NodeRunner a(federated_config(kSecret));
  Config b_config = federated_config(kSecret);
  b_config.peers = {a.url()};
  // Holding B in a unique_ptr lets the test destroy it partway through to shut the node down.
  auto b = std::make_unique<NodeRunner>(b_config);
  // The URL is saved now because B is gone by the time it is compared.
  std::string b_url = b->url();
  ASSERT_TRUE(eventually([&] { return a.node().node_count() == 2; }));
  TestIdentity ann_id, ben_id;
  auto ann = TestClient::connect(a.port());
  ASSERT_OK(ann->join(ann_id));
  auto ben = TestClient::connect(b->port());
  ASSERT_OK(ben->join(ben_id));
  ASSERT_OK(ann->next_of("peer-joined"));
  // Waiting until A's map lists B makes B's later absence prove removal, not a late arrival.
  ASSERT_OK(map_where(*ann, [&](const Json& t) { return server_urls(t).count(b_url) == 1; }));

  b.reset();  // node B shuts down
  auto left = ann->next_of("peer-left");
  ASSERT_OK(left);
  EXPECT_EQ((*left)["peerId"], ben_id.peer_id);
  auto topology = map_where(*ann, [&](const Json& t) { return server_urls(t).count(b_url) == 0; });
  ASSERT_OK(topology);
  EXPECT_EQ((*topology)["peers"].size(), 1u);
  // A counts only itself once B's link is gone.
  EXPECT_EQ(a.node().node_count(), 1u);
  // Signalling a peer whose node has left yields an error frame rather than silence.
  ann->send(
      Json{{"type", "signal"}, {"targetPeerId", ben_id.peer_id}, {"payload", offer_payload()}});
  auto error = ann->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "peer is not online");
}

// Binding port 0 lets the OS pick an unused port; the acceptor closes on return, leaving the port
// for a node to bind.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST(Federation, NodesDiallingEachOtherKeepOneStableLink) {
  // Ports are picked up front because each config must name the other node's URL before either
  // starts.
  std::uint16_t a_port = free_port();
  std::uint16_t b_port = free_port();
  Config a_config = federated_config(kSecret);
  a_config.listen_port = a_port;
  a_config.peers = {"ws://127.0.0.1:" + std::to_string(b_port)};
  Config b_config = federated_config(kSecret);
  b_config.listen_port = b_port;
  b_config.peers = {"ws://127.0.0.1:" + std::to_string(a_port)};
  NodeRunner a(a_config);
  NodeRunner b(b_config);
  ASSERT_TRUE(eventually([&] { return a.node().node_count() == 2 && b.node().node_count() == 2; }));
  // Several redial periods: the surplus link is refused, the kept one never drops.
  for (int i = 0; i < 30; ++i) {
    // 30 rounds of 20 ms is 600 ms in which neither count may drop below or rise above 2.
    ASSERT_EQ(a.node().node_count(), 2u);
    ASSERT_EQ(b.node().node_count(), 2u);
    std::this_thread::sleep_for(20ms);
  }
}

TEST(Federation, NodeWithoutTheSecretIsNotLinked) {
  // The intruder dials A with a different secret.
  NodeRunner a(federated_config(kSecret));
  Config intruder_config = federated_config("another secret of enough length");
  intruder_config.peers = {a.url()};
  NodeRunner intruder(intruder_config);
  std::this_thread::sleep_for(500ms);  // several dial attempts
  // Both nodes still count only themselves.
  EXPECT_EQ(a.node().node_count(), 1u);
  EXPECT_EQ(intruder.node().node_count(), 1u);
}

// The handshake by hand: a wrong MAC is refused and closed; the right one is welcomed with a
// MAC that proves the node holds the same secret.
TEST(Federation, HandshakeChecksMacsBothWays) {
  // The test plays the dialing node by hand against A's /federation path.
  NodeRunner a(federated_config(kSecret));
  std::string secret = kSecret;
  auto key = FederationKey::from_secret(secret);
  ASSERT_OK(key);
  const std::string my_url = "ws://127.0.0.1:1";
  // 32 random bytes, hex-encoded into 64 characters.
  std::array<std::uint8_t, 32> nonce_bytes{};
  randombytes_buf(nonce_bytes.data(), nonce_bytes.size());
  std::string my_nonce = to_hex(nonce_bytes);

  // The wrong MAC runs first, then the right one, each on a fresh connection.
  for (bool honest : {false, true}) {
    SCOPED_TRACE(honest ? "right MAC" : "wrong MAC");
    auto link = TestClient::connect(a.port(), "/federation");
    auto challenge = link->next();
    ASSERT_OK(challenge);
    ASSERT_EQ((*challenge)["type"], "fed-challenge");
    std::string their_nonce = (*challenge)["nonce"];
    EXPECT_EQ((*challenge)["url"], a.url());
    const std::string a_url = a.url();
    // Both sides must build the transcript with the same field order, or their MACs differ.
    HandshakeTranscript transcript{their_nonce, my_nonce, my_url, a_url};
    std::string mac = federation_mac(**key, FederationRole::dialer, transcript);
    // The wrong MAC uses the same key and transcript but the acceptor role, so this checks that
    // the role is bound into the MAC.
    if (!honest) mac = federation_mac(**key, FederationRole::acceptor, transcript);
    link->send(Json{{"type", "fed-auth"}, {"url", my_url}, {"nonce", my_nonce}, {"mac", mac}});
    if (!honest) {
      auto closed = link->closed(5s, "fed-welcome");
      ASSERT_OK(closed);
      // 1008 is the WebSocket policy-violation close code.
      EXPECT_EQ(closed->code, 1008);
      continue;
    }
    auto welcome = link->next();
    ASSERT_OK(welcome);
    ASSERT_EQ((*welcome)["type"], "fed-welcome");
    // A's welcome MAC must verify under the acceptor role with the same transcript.
    EXPECT_TRUE(verify_federation_mac(**key, FederationRole::acceptor, transcript,
                                      (*welcome)["mac"].get<std::string>())
                    .ok());
    // After the welcome, the node sends its node-info.
    auto info = link->next();
    ASSERT_OK(info);
    EXPECT_EQ((*info)["type"], "node-info");
  }
}

}  // namespace
}  // namespace hushlane::relay::testing
