// Turning client frames into typed messages, and keeping outgoing frames within what the
// client accepts.

#include <gtest/gtest.h>

#include "client_message.h"
#include "network_map.h"
#include "peer_directory.h"
#include "relay_message.h"
#include "wire_limits.h"

namespace hushlane::relay {
namespace {

// A 64-character hex peer id used wherever a valid one is needed.
const std::string kPeer(64, 'a');

// offer and answer need a string sdp, which may be empty. An ice-candidate needs a string
// candidate, an sdpMid that is a string or null, and an sdpMLineIndex that is a non-negative
// integer or null, with both keys present. Other types and non-objects are refused.
TEST(SignalPayload, AcceptsExactlyTheClientShapes) {
  struct Case {
    const char* json;
    bool valid;
  };
  const Case cases[] = {
      {R"({"type":"offer","sdp":"v=0"})", true},
      {R"({"type":"answer","sdp":""})", true},
      {R"({"type":"offer"})", false},
      {R"({"type":"offer","sdp":5})", false},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":0})", true},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":null,"sdpMLineIndex":null})", true},
      {R"({"type":"ice-candidate","candidate":"c","sdpMLineIndex":0})", false},  // no sdpMid
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0"})", false},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":1,"sdpMLineIndex":0})", false},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":1.5})", false},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":-1})", false},
      {R"({"type":"ice-candidate","sdpMid":"0","sdpMLineIndex":0})", false},
      {R"({"type":"bye"})", false},
      {R"("offer")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse_signal_payload(Json::parse(c.json)).ok(), c.valid);
  }
}

// Extra members such as usernameFragment and __proto__ are dropped, while known members, including
// a null sdpMid, are kept as given.
TEST(SignalPayload, KeepsOnlyKnownMembers) {
  auto payload = parse_signal_payload(
      Json::parse(R"({"type":"ice-candidate","candidate":"c","sdpMid":null,"sdpMLineIndex":2,
                      "usernameFragment":"u","__proto__":{"x":1}})"));
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(
      *payload,
      Json::parse(R"({"type":"ice-candidate","candidate":"c","sdpMid":null,"sdpMLineIndex":2})"));
}

// A full register keeps a non-ASCII name and turns geo into a GeoPoint.
TEST(ClientMessage, RegisterTakesOptionalGeoAndRejectsBadFields) {
  auto message = parse_client_message(
      R"({"type":"register","peerId":")" + kPeer +
      R"(","displayName":"Zoë","deviceId":"0f8fad5b-d9cb-469f-a165-70867728950e","geo":{"lat":-33.9,"lng":151.2}})");
  ASSERT_TRUE(message.ok()) << message.error();
  const auto& reg = std::get<RegisterMessage>(*message);
  EXPECT_EQ(reg.display_name, "Zoë");
  ASSERT_TRUE(reg.geo.has_value());
  EXPECT_EQ(*reg.geo, (GeoPoint{-33.9, 151.2}));

  // deviceId is required; empty, spaced and 65-character values are refused. A null geo is
  // accepted like an absent one, lng 181 is refused, and a 257-character name is refused.
  const std::string base = R"({"type":"register","peerId":")" + kPeer + R"(","displayName":"n")";
  EXPECT_FALSE(parse_client_message(base + R"(})").ok());  // no deviceId
  EXPECT_FALSE(parse_client_message(base + R"(,"deviceId":""})").ok());
  EXPECT_FALSE(parse_client_message(base + R"(,"deviceId":"a b"})").ok());
  EXPECT_FALSE(
      parse_client_message(base + R"(,"deviceId":")" + std::string(65, 'd') + R"("})").ok());
  EXPECT_TRUE(parse_client_message(base + R"(,"deviceId":"d","geo":null})").ok());
  EXPECT_FALSE(parse_client_message(base + R"(,"deviceId":"d","geo":{"lat":0,"lng":181}})").ok());
  EXPECT_FALSE(parse_client_message(R"({"type":"register","peerId":")" + kPeer +
                                    R"(","displayName":")" + std::string(257, 'n') +
                                    R"(","deviceId":"d"})")
                   .ok());
}

// A 128-character uppercase hex signature is accepted; 126 characters are refused.
TEST(ClientMessage, ChallengeResponseAcceptsEitherHexCase) {
  EXPECT_TRUE(parse_client_message(R"({"type":"challenge-response","signature":")" +
                                   std::string(128, 'F') + R"("})")
                  .ok());
  EXPECT_FALSE(parse_client_message(R"({"type":"challenge-response","signature":")" +
                                    std::string(126, 'f') + R"("})")
                   .ok());
}

TEST(PeerListFrame, StaysWithinTheFrameLimitWhateverTheNames) {
  // 600 peers with long names (~170 KB of entries) cannot fit one frame: the list is cut
  // where the frame is full.
  PeerDirectory directory(5000);
  std::string long_name(200, 'n');
  for (int i = 0; i < 600; ++i) {
    char id[65];
    // `%064x` of i+1 gives each peer a distinct 64-character hex id.
    std::snprintf(id, sizeof id, "%064x", i + 1);
    // These callbacks accept every entry, so only the final join is bounded by the frame.
    directory.add_local(i + 1, PeerCard{id, long_name}, std::nullopt,
                        [](const ListedPeer&) { return true; });
  }
  // The list is wrapped in the peer-list prefix and suffix and capped both by frame size and by
  // entry count.
  BoundedArray list(R"({"type":"peer-list","peers":)", "}", kMaxFrameChars, kMaxListEntries);
  // The callback's answer decides which entries the new peer is told of, as the `view_of` check
  // below confirms.
  directory.add_local(9999, PeerCard{std::string(64, 'f'), "me"}, std::nullopt,
                      [&](const ListedPeer& entry) { return list.add_text(entry.text); });
  std::string text = std::move(list).finish();
  EXPECT_LE(text.size(), kMaxFrameChars);
  Json parsed = Json::parse(text);
  EXPECT_GT(parsed["peers"].size(), 100u);
  EXPECT_LT(parsed["peers"].size(), 600u);
  // What the client was told is exactly what the frame holds.
  EXPECT_EQ(directory.view_of(9999).size(), parsed["peers"].size());
  // One more entry with a 200-character name needs far more than 400 characters, so a list
  // stopping this close to the limit has filled the frame.
  EXPECT_GT(text.size(), kMaxFrameChars - 400);  // and the frame is used, not wasted
}

TEST(PeerCardText, IsTheCompactJsonOfTheCard) {
  // Names with what JSON must escape, non-ASCII text and invalid UTF-8 (replaced, as dump does).
  const std::string names[] = {"",
                               "Ann",
                               "quote \" and \\ backslash",
                               "tab\tnew\nline\x01",
                               "Zoë 東京 🎉",
                               std::string("bad \xff byte"),
                               std::string(256, 'n')};
  for (const std::string& name : names) {
    PeerCard card{kPeer, name};
    std::string text = peer_card_text(card);
    // The hand-built text must equal the dumped JSON byte for byte.
    EXPECT_EQ(text, dump(peer_card_json(card))) << name;
    // The fingerprint is the last 6 of the 64 id characters.
    EXPECT_EQ(Json::parse(text)["fingerprint"], kPeer.substr(58));
  }
}

TEST(NetworkMapFrame, HasTheShapeClientsValidate) {
  PeerDirectory directory(100);
  directory.add_local(1, PeerCard{std::string(64, 'a'), "A"}, GeoPoint{1, 2},
                      [](const ListedPeer&) { return true; });
  directory.add_local(2, PeerCard{std::string(64, 'b'), "B"}, std::nullopt,
                      [](const ListedPeer&) { return true; });
  directory.upsert_remote(7, PeerCard{std::string(64, 'c'), "C"}, std::nullopt);
  // Own node: peerCount 2, version "0.4.8", no geo, as the expected servers[0] shows.
  NodeSummary self{0, "ws://self:1", std::nullopt, "0.4.8", 2};
  // An empty version stands for unknown, so the version key is left out of the map.
  NodeSummary other{7, "ws://other:2", GeoPoint{3, 4}, "", 1};
  // The last argument caps how many peers the map lists; 100 leaves all three.
  Json map = Json::parse(*build_network_map(self, {other}, directory, 100));
  EXPECT_EQ(map["type"], "network-map");
  const Json& servers = map["topology"]["servers"];
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0],
            Json::parse(R"({"url":"ws://self:1","peerCount":2,"geo":null,"version":"0.4.8"})"));
  EXPECT_FALSE(servers[1].contains("version"));  // unknown version: absent, never null
  const Json& peers = map["topology"]["peers"];
  ASSERT_EQ(peers.size(), 3u);
  // Own node's peers come first in the order they were added, then remote ones.
  EXPECT_EQ(peers[0]["geo"], Json::parse(R"({"lat":1.0,"lng":2.0})"));
  EXPECT_TRUE(peers[1].contains("geo") && peers[1]["geo"].is_null());
  EXPECT_EQ(peers[2]["serverUrl"], "ws://other:2");
  // "cccccc" is the last six characters of C's id.
  EXPECT_EQ(peers[2]["fingerprint"], "cccccc");

  // A cap of 2 keeps A and B and drops remote C.
  Json capped = Json::parse(*build_network_map(self, {other}, directory, 2));
  EXPECT_EQ(capped["topology"]["peers"].size(), 2u);  // own node's peers first
  EXPECT_EQ(capped["topology"]["peers"][1]["serverUrl"], "ws://self:1");
}

}  // namespace
}  // namespace hushlane::relay
