// A real node against clients that misbehave on purpose: a flooder past its rate is not read
// until its bucket refills, a connection that keeps sending malformed frames is closed, and a
// map broadcast spread over several turns of the event loop still reaches every client.

#include <gtest/gtest.h>

#include "test_support.h"

namespace hushlane::relay::testing {
namespace {

Json signal_to(const std::string& peer_id) {
  return Json{{"type", "signal"}, {"targetPeerId", peer_id}, {"payload", offer_payload()}};
}

TEST(RelayDefence, ReadsPauseAtTheRateLimitAndResumeWhenTheBucketRefills) {
  Config config = test_config();
  config.limits.message_rate = 2;  // the pause (1 s) refills two tokens
  config.limits.message_burst = 3;
  config.limits.error_burst = 100;  // every refusal answered, so each message can be counted
  NodeRunner node(config);
  auto client = TestClient::connect(node.port());
  TestIdentity nobody;
  // Signals before the proof are refused one by one with an error reply (well-formed frames:
  // the malformed-frame budget stays out of this).
  auto sent_at = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) client->send(signal_to(nobody.peer_id));
  const std::string not_verified = "not verified: answer the challenge before sending signals";
  for (int i = 0; i < 3; ++i) {
    auto reply = client->next_of("error");
    ASSERT_OK(reply);
    EXPECT_EQ((*reply)["message"], not_verified);
  }
  auto limited = client->next_of("error");
  ASSERT_OK(limited);
  EXPECT_EQ((*limited)["message"], "rate limit exceeded, message dropped");
  // The two frames sent after the refused one are neither read nor dropped meanwhile: they
  // wait in the socket and are served once the pause (1 s from the refusal) is over.
  for (int i = 0; i < 2; ++i) {
    auto reply = client->next_of("error");
    ASSERT_OK(reply);
    EXPECT_EQ((*reply)["message"], not_verified);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 950ms);
  // Once its bucket is full again the connection is served as before, registration included.
  std::this_thread::sleep_for(1500ms);
  ASSERT_OK(client->join(nobody));
}

TEST(RelayDefence, MalformedFramesPastTheirBudgetCloseTheConnection) {
  NodeRunner node(test_config());
  struct Case {
    int frames;
    bool closed;
  };
  for (const Case& c : {Case{32, false}, Case{40, true}}) {
    SCOPED_TRACE(c.frames);
    auto client = TestClient::connect(node.port());
    for (int i = 0; i < c.frames; ++i) {
      if (i % 4 == 3) {
        client->send_binary("\x01\x02");
      } else {
        client->send_text(i % 2 ? "not json" : R"({"type":"no-such-type"})");
      }
    }
    if (c.closed) {
      auto closed = client->closed();
      ASSERT_OK(closed);
      EXPECT_EQ(closed->code, 1008);  // policy violation
      EXPECT_EQ(closed->reason, "too many malformed messages");
    } else {
      TestIdentity someone;
      ASSERT_OK(client->join(someone));
    }
  }
}

TEST(RelayDefence, MapBroadcastReachesEveryClientAcrossSlices) {
  // More clients than one slice of a broadcast (64 sessions per turn of the event loop).
  constexpr std::size_t kClients = 70;
  Config config = test_config();
  config.limits.max_per_address = kClients + 10;
  config.limits.max_listed_peers = kClients + 10;
  NodeRunner node(config);
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<TestIdentity> identities(kClients);
  for (const TestIdentity& identity : identities) {
    clients.push_back(TestClient::connect(node.port()));
    ASSERT_OK(clients.back()->join(identity));
  }
  // Every client, the first included, gets a map listing all of them.
  for (auto& client : clients) {
    bool complete = false;
    while (!complete) {
      auto map = client->next_of("network-map");
      ASSERT_OK(map);
      complete = (*map)["topology"]["peers"].size() == kClients;
    }
  }
}

}  // namespace
}  // namespace hushlane::relay::testing
