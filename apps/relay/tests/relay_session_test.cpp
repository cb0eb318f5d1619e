// A real node on 127.0.0.1 and real WebSocket clients: registration, proof of identity,
// presence, signal routing and the limits that protect the node.

#include <gtest/gtest.h>

#include "base/signing_context.h"
#include "test_support.h"

namespace hushlane::relay::testing {
namespace {

// Collects the peerId of each entry in a peer-list message in the order the node sent them, so
// tests can check both membership and listing order.
std::vector<std::string> listed_ids(const Json& peer_list) {
  std::vector<std::string> ids;
  for (const Json& peer : peer_list["peers"]) ids.push_back(peer["peerId"]);
  return ids;
}

// Follows one full session: the first client joins an empty node, a second client goes through
// registration and proof step by step, both learn of each other, a signal is forwarded, and
// closing one client is announced to the other.
TEST(RelaySession, HappyPathListsSignalsAndAnnouncesLeaving) {
  NodeRunner node(test_config());
  TestIdentity alice_id, bob_id;
  auto alice = TestClient::connect(node.port());
  auto alice_list = alice->join(alice_id, "Alice");
  ASSERT_OK(alice_list);
  // Alice is alone on the node and is not listed to herself, so her list is empty.
  EXPECT_TRUE((*alice_list)["peers"].empty());
  auto alice_map = alice->next_of("network-map");
  ASSERT_OK(alice_map);
  // The first server in the map is expected to be this node, with its own URL and build version.
  const Json& server = (*alice_map)["topology"]["servers"][0];
  EXPECT_EQ(server["url"], node.url());
  EXPECT_EQ(server["version"], HUSHLANE_RELAY_VERSION);
  // The key must be present with a null value; a missing key would fail this check.
  EXPECT_TRUE(server.contains("geo") && server["geo"].is_null());

  auto bob = TestClient::connect(node.port());
  // Registration is done by hand here instead of through join(), so the challenge, the ICE servers
  // and the peer list can each be checked in the order they arrive.
  bob->send(Json{{"type", "register"},
                 {"peerId", bob_id.peer_id},
                 {"displayName", "Bob"},
                 {"deviceId", "b-1"}});
  auto challenge = bob->next();
  ASSERT_OK(challenge);
  ASSERT_EQ((*challenge)["type"], "challenge");
  std::string nonce = (*challenge)["nonce"];
  // A 64-character nonce, the same length as a peer id.
  EXPECT_EQ(nonce.size(), 64u);
  bob->send(Json{{"type", "challenge-response"}, {"signature", bob_id.sign_nonce(nonce)}});
  // next() takes messages strictly in order, so these checks also fix the order: ice-servers
  // first, then the peer list.
  auto ice = bob->next();
  ASSERT_OK(ice);
  EXPECT_EQ((*ice)["type"], "ice-servers");
  EXPECT_EQ((*ice)["servers"][0]["urls"], "stun:stun.test.invalid:3478");
  auto bob_list = bob->next();
  ASSERT_OK(bob_list);
  ASSERT_EQ((*bob_list)["type"], "peer-list");
  ASSERT_EQ((*bob_list)["peers"].size(), 1u);
  // The fingerprint is the tail of the peer id: substr(58) of a 64-character id leaves its last 6
  // characters.
  EXPECT_EQ((*bob_list)["peers"][0], (Json{{"peerId", alice_id.peer_id},
                                           {"displayName", "Alice"},
                                           {"fingerprint", alice_id.peer_id.substr(58)}}));

  // next_of skips messages of other types until a peer-joined arrives.
  auto joined = alice->next_of("peer-joined");
  ASSERT_OK(joined);
  EXPECT_EQ((*joined)["peer"]["peerId"], bob_id.peer_id);

  // Unknown payload members are not passed on.
  Json payload = offer_payload("v=0 offer");
  payload["extra"] = "must not travel";
  alice->send(Json{{"type", "signal"}, {"targetPeerId", bob_id.peer_id}, {"payload", payload}});
  auto signal = bob->next_of("signal");
  ASSERT_OK(signal);
  // The forwarded signal names the sender as fromPeerId in place of targetPeerId, and its payload
  // is exactly the offer without the extra member.
  EXPECT_EQ(*signal, (Json{{"type", "signal"},
                           {"fromPeerId", alice_id.peer_id},
                           {"payload", offer_payload("v=0 offer")}}));

  EXPECT_EQ(node.node().peer_count(), 2u);
  // Destroying the client closes its connection, which is what makes the node announce Bob's leave
  // to Alice.
  bob.reset();
  auto left = alice->next_of("peer-left");
  ASSERT_OK(left);
  EXPECT_EQ((*left)["peerId"], bob_id.peer_id);

  // Bob has left, so a signal to him is refused with an error instead of being queued.
  alice->send(
      Json{{"type", "signal"}, {"targetPeerId", bob_id.peer_id}, {"payload", offer_payload()}});
  auto error = alice->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "peer is not online");
}

// A failed proof closes the connection, and the peer is never announced.
TEST(RelaySession, FailedProofClosesWithoutListing) {
  NodeRunner node(test_config());
  TestIdentity observer_id, claimed, other;
  auto observer = TestClient::connect(node.port());
  ASSERT_OK(observer->join(observer_id));

  struct Case {
    const char* name;
    std::function<std::string(const std::string& nonce)> signature;
    const char* error;
  };
  // Each case registers as the claimed identity and then answers the challenge with a wrong
  // signature. Every case but the last is expected to fail verification, and the last is expected
  // to be refused for its format.
  const Case cases[] = {
      {"signed by another key", [&](const std::string& n) { return other.sign_nonce(n); },
       "challenge verification failed"},
      {"signature of another nonce",
       [&](const std::string&) { return claimed.sign_nonce(std::string(64, 'a')); },
       "challenge verification failed"},
      // Older clients signed the bare nonce; such a signature could pass as one made for
      // another purpose, so the node takes the challenge context only.
      {"signature of the bare nonce",
       [&](const std::string& n) { return claimed.sign_nonce_under("", n); },
       "challenge verification failed"},
      {"signature under the key-exchange context",
       [&](const std::string& n) {
         // Signed by the right key but for the key-exchange purpose, so it must not count as a
         // proof for the challenge.
         return claimed.sign_nonce_under(signing_context(SigningPurpose::kKeyExchange), n);
       },
       "challenge verification failed"},
      {"not hex", [](const std::string&) { return std::string(128, 'z'); },
       "invalid challenge-response: signature must be 128 hex characters"},
  };
  // A new connection for each case keeps one failure from affecting the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = TestClient::connect(node.port());
    client->send(Json{{"type", "register"},
                      {"peerId", claimed.peer_id},
                      {"displayName", "Mallory"},
                      {"deviceId", "m"}});
    auto challenge = client->next_of("challenge");
    ASSERT_OK(challenge);
    client->send(
        Json{{"type", "challenge-response"}, {"signature", c.signature((*challenge)["nonce"])}});
    auto error = client->next_of("error");
    ASSERT_OK(error);
    EXPECT_EQ((*error)["message"], c.error);
    // Only a failed verification is checked for a close with policy violation (1008); the
    // malformed signature case is only checked for its error reply.
    if (std::string(c.error) == "challenge verification failed") {
      auto closed = client->closed(5s, "peer-list");
      ASSERT_OK(closed);
      EXPECT_EQ(closed->code, 1008);
    }
  }
  // Nothing about the claimed identity reached the verified observer.
  ASSERT_OK(observer->probe("peer-joined"));
  // Only the observer is counted; none of the failed claims added a peer.
  EXPECT_EQ(node.node().peer_count(), 1u);
}

// A signal is refused both before register and between register and proof, and the same connection
// can still prove itself afterwards and then signal.
TEST(RelaySession, SignalBeforeProofIsRefusedAndNotDelivered) {
  NodeRunner node(test_config());
  TestIdentity target_id, sender_id;
  auto target = TestClient::connect(node.port());
  ASSERT_OK(target->join(target_id));

  auto sender = TestClient::connect(node.port());
  Json signal{
      {"type", "signal"}, {"targetPeerId", target_id.peer_id}, {"payload", offer_payload()}};
  sender->send(signal);  // before register
  auto error = sender->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "not verified: answer the challenge before sending signals");

  sender->send(Json{{"type", "register"},
                    {"peerId", sender_id.peer_id},
                    {"displayName", "S"},
                    {"deviceId", "s"}});
  auto challenge = sender->next_of("challenge");
  ASSERT_OK(challenge);
  sender->send(signal);  // registered, not yet proven
  error = sender->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "not verified: answer the challenge before sending signals");
  // The refused signal never reached its target.
  ASSERT_OK(target->probe("signal"));

  // The connection stays usable: proving now lets the signal through.
  sender->send(Json{{"type", "challenge-response"},
                    {"signature", sender_id.sign_nonce((*challenge)["nonce"])}});
  // Waiting for the peer list ensures the proof was accepted before the same signal is sent again.
  ASSERT_OK(sender->next_of("peer-list"));
  sender->send(signal);
  auto delivered = target->next_of("signal");
  ASSERT_OK(delivered);
  EXPECT_EQ((*delivered)["fromPeerId"], sender_id.peer_id);
}

// Someone claiming an online peer's ID without its key cannot take over, disturb or receive
// anything of that peer, even when claiming the same device.
TEST(RelaySession, ImpersonatingAnOnlinePeerFails) {
  NodeRunner node(test_config());
  TestIdentity victim_id, friend_id, thief_key;
  auto victim = TestClient::connect(node.port());
  ASSERT_OK(victim->join(victim_id, "Victim", "victim-device"));
  auto buddy = TestClient::connect(node.port());
  ASSERT_OK(buddy->join(friend_id, "Friend"));
  // The victim must have heard of the friend before the impersonation attempts begin.
  ASSERT_OK(victim->next_of("peer-joined"));

  // Both the victim's own device id and a new one are tried, since a matching device id could
  // otherwise look like a reconnect of that device.
  for (const char* device : {"victim-device", "thief-device"}) {
    SCOPED_TRACE(device);
    auto thief = TestClient::connect(node.port());
    thief->send(Json{{"type", "register"},
                     {"peerId", victim_id.peer_id},
                     {"displayName", "Victim"},
                     {"deviceId", device}});
    auto challenge = thief->next_of("challenge");
    ASSERT_OK(challenge);
    // A signal for the victim sent now must not reach the unproven thief.
    buddy->send(Json{{"type", "signal"},
                     {"targetPeerId", victim_id.peer_id},
                     {"payload", offer_payload("for the victim")}});
    // The signal sent while the thief waited on its challenge went to the real victim.
    auto at_victim = victim->next_of("signal");
    ASSERT_OK(at_victim);
    // thief_key is a different key from the victim's, so this signature cannot verify for the
    // victim's peer id.
    thief->send(Json{{"type", "challenge-response"},
                     {"signature", thief_key.sign_nonce((*challenge)["nonce"])}});
    auto closed = thief->closed(5s, "signal");
    ASSERT_OK(closed);
    EXPECT_EQ(closed->code, 1008);
  }
  // The victim stays listed and reachable; the friend saw no leave or second join.
  ASSERT_OK(buddy->probe("peer-left"));
  auto victim_reply = victim->probe();  // no "replaced" error before the probe's answer
  ASSERT_OK(victim_reply);
  // The victim's first message after the attempts is its own probe reply, so no "replaced" error
  // reached it.
  EXPECT_EQ(*victim_reply, "unknown message type");
  buddy->send(Json{{"type", "signal"},
                   {"targetPeerId", victim_id.peer_id},
                   {"payload", offer_payload("still there")}});
  auto delivered = victim->next_of("signal");
  ASSERT_OK(delivered);
  EXPECT_EQ((*delivered)["payload"]["sdp"], "still there");
  // Still two peers: the victim and the friend.
  EXPECT_EQ(node.node().peer_count(), 2u);
}

// A frame of exactly 65536 bytes is read, and one byte more closes the connection.
TEST(RelaySession, FrameSizeLimitIsExact) {
  NodeRunner node(test_config());
  auto client = TestClient::connect(node.port());
  // Builds a JSON text of exactly size bytes: the 30-character prefix, the padding, then the
  // 2-character closing, so for 65536 the padding is 65536 - 30 - 2 = 65504 'x's. size must be at
  // least 32.
  auto padded = [](std::size_t size) {
    std::string text = R"({"type":"unknown-kind","pad":")";
    text += std::string(size - text.size() - 2, 'x');
    text += "\"}";
    return text;
  };
  client->send_text(padded(65536));
  auto error = client->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "unknown message type");
  // One byte over the limit closes the connection instead of drawing an error reply.
  client->send_text(padded(65537));
  auto closed = client->closed();
  ASSERT_OK(closed);
  EXPECT_EQ(closed->code, 1009);  // message too big
}

TEST(RelaySession, MalformedFramesGetAnErrorAndTheConnectionStays) {
  NodeRunner node(test_config());
  auto client = TestClient::connect(node.port());
  struct Case {
    std::string frame;
    std::string error;
  };
  TestIdentity someone;
  // Covers parsing, message shape, nesting depth, register field checks, signal payload checks and
  // geo-update checks. Every frame is well formed enough to draw its own error, and none closes
  // the connection.
  const std::vector<Case> cases = {
      {"not json", "malformed JSON"},
      {"[1,2,3]", "message must be a JSON object"},
      {R"({"type":5})", "message needs a string type"},
      {std::string(100, '[') + std::string(100, ']'), "message is nested too deeply"},
      {R"({"type":"register","peerId":")" + std::string(64, 'A') +
           R"(","displayName":"x","deviceId":"d"})",
       "invalid register: peerId must be 64 lowercase hex characters"},
      {R"({"type":"register","peerId":")" + someone.peer_id +
           R"(","displayName":"a\nb","deviceId":"d"})",
       "invalid register: displayName is too long or has control characters"},
      {R"({"type":"register","peerId":")" + someone.peer_id +
           R"(","displayName":"x","deviceId":"d","geo":{"lat":91,"lng":0}})",
       "invalid register: geo out of range"},
      {R"({"type":"signal","targetPeerId":")" + someone.peer_id +
           R"(","payload":{"type":"ice-candidate","candidate":"c","sdpMLineIndex":0}})",
       "invalid signal payload"},
      {R"({"type":"geo-update","geo":{"lat":"1","lng":2}})",
       "invalid geo-update: geo needs numeric lat and lng"},
  };
  for (const Case& c : cases) {
    // Only the first 60 characters are traced, since some frames are long.
    SCOPED_TRACE(c.frame.substr(0, 60));
    client->send_text(c.frame);
    auto error = client->next_of("error");
    ASSERT_OK(error);
    EXPECT_EQ((*error)["message"], c.error);
  }
  client->send_binary("\x01\x02");
  auto error = client->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "binary frames are not accepted");
  // Still open and able to register.
  ASSERT_OK(client->join(someone));
}

TEST(RelaySession, RateLimitDropsExcessMessages) {
  Config config = test_config();
  config.limits.message_rate = 1;  // one token a second: no refill while the 20 go out
  config.limits.message_burst = 5;
  NodeRunner node(config);
  auto client = TestClient::connect(node.port());
  // With a burst of 5 and one token a second, the first 5 are read and answered and the other 15
  // are dropped.
  for (int i = 0; i < 20; ++i) client->send(Json{{"type", "unknown-kind"}});
  int unknown = 0;
  int limited = 0;
  // Reads until 300 ms pass with nothing more, which is taken as the end of the node's replies.
  while (true) {
    auto message = client->next(300ms);
    if (!message) break;
    std::string text = (*message)["message"];
    (text == "unknown message type" ? unknown : limited) += 1;
    if (text != "unknown message type") {
      EXPECT_EQ(text, "rate limit exceeded, message dropped");
    }
  }
  EXPECT_EQ(unknown, 5);  // the burst, then the bucket is empty
  // 15 messages are dropped but only one rate-limit reply is sent.
  EXPECT_EQ(limited, 1);  // repeated refusals are not echoed back one by one
  // The bucket refills with time: the same connection is served again.
  std::this_thread::sleep_for(1100ms);
  client->send(Json{{"type", "unknown-kind"}});
  auto error = client->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "unknown message type");
}

TEST(RelaySession, ErrorRepliesStayWithinTheirBudget) {
  Config config = test_config();
  config.limits.error_rate = 1;  // one reply a second: no refill while the 30 go out
  config.limits.error_burst = 3;
  NodeRunner node(config);
  auto client = TestClient::connect(node.port());
  for (int i = 0; i < 30; ++i) client->send(Json{{"type", "unknown-kind"}});
  int errors = 0;
  while (client->next(300ms)) ++errors;
  // 30 refusals with an error burst of 3 and one reply a second: only 3 are answered.
  EXPECT_EQ(errors, 3);  // the burst, the other refusals unanswered
  // Refusals cost the connection nothing else: it registers, and its budget refills.
  TestIdentity someone;
  // An empty error budget does not block registration, which goes through without error replies.
  ASSERT_OK(client->join(someone));
  std::this_thread::sleep_for(1100ms);
  client->send(Json{{"type", "unknown-kind"}});
  auto error = client->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "unknown message type");
}

TEST(RelaySession, HeartbeatClosesSilentClientsAndKeepsAnsweringOnes) {
  Config config = test_config();
  config.limits.ping_interval = 100ms;
  // With pings every 100 ms and a 400 ms pong timeout, the silent client should be closed well
  // within the 3 s loop below.
  config.limits.pong_timeout = 400ms;
  NodeRunner node(config);
  TestIdentity lively_id, silent_id;
  auto lively = TestClient::connect(node.port());
  ASSERT_OK(lively->join(lively_id));
  lively->answer_pings(true);
  auto silent = TestClient::connect(node.port());
  ASSERT_OK(silent->join(silent_id));

  // Both are served at once: the lively client answers every ping while the silent one is
  // watched until the node gives up on it.
  bool silent_pinged = false;
  std::optional<CloseInfo> silent_closed;
  bool lively_saw_leave = false;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  // Polls both clients in turn, 20 ms each, until the silent one is closed and the lively one has
  // seen it leave, or until 3 s have passed.
  while ((!silent_closed || !lively_saw_leave) && std::chrono::steady_clock::now() < deadline) {
    if (auto message = lively->next(20ms); message.ok()) {
      if ((*message)["type"] == "peer-left") {
        EXPECT_EQ((*message)["peerId"], silent_id.peer_id);
        lively_saw_leave = true;
      }
    }
    if (!silent_closed) {
      if (auto message = silent->next(20ms); message.ok()) {
        // The silent client receives the pings as messages but never answers them.
        silent_pinged = silent_pinged || (*message)["type"] == "ping";
      } else if (auto closed = silent->closed(1ms); closed.ok()) {
        silent_closed = *closed;
      }
    }
  }
  EXPECT_TRUE(silent_pinged);
  ASSERT_TRUE(silent_closed.has_value());
  EXPECT_EQ(silent_closed->code, 1008);
  EXPECT_EQ(silent_closed->reason, "heartbeat timeout");
  EXPECT_TRUE(lively_saw_leave);
  // Several heartbeat periods later the answering client is still served.
  for (int i = 0; i < 30; ++i) (void)lively->next(20ms);
  ASSERT_OK(lively->probe());
}

TEST(RelaySession, UnfinishedRegistrationTimesOut) {
  Config config = test_config();
  config.limits.auth_timeout = 200ms;
  NodeRunner node(config);
  auto client = TestClient::connect(node.port());
  // The client never sends register, so only the node's 200 ms auth timeout can produce this
  // error.
  auto error = client->next_of("error", 2s);
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "registration timed out");
  ASSERT_OK(client->closed(2s));
}

// Both devices of one identity get signals for it; each lists the other, and others only see
// the identity leave when its last device goes.
TEST(RelaySession, TwoDevicesOfOneIdentity) {
  NodeRunner node(test_config());
  TestIdentity twin, sender_id;
  auto laptop = TestClient::connect(node.port());
  ASSERT_OK(laptop->join(twin, "Twin", "laptop"));
  auto sender = TestClient::connect(node.port());
  ASSERT_OK(sender->join(sender_id, "Sender"));
  auto phone = TestClient::connect(node.port());
  auto phone_list = phone->join(twin, "Twin", "phone");
  ASSERT_OK(phone_list);
  auto ids = listed_ids(*phone_list);
  // The phone's list puts its own identity, already online on the laptop, before the sender.
  EXPECT_EQ(ids, (std::vector<std::string>{twin.peer_id, sender_id.peer_id}));
  // Announcements arrive in join order: the sender, then the phone of the laptop's own identity.
  auto laptop_sees = laptop->next_of("peer-joined");  // the sender first
  ASSERT_OK(laptop_sees);
  EXPECT_EQ((*laptop_sees)["peer"]["peerId"], sender_id.peer_id);
  laptop_sees = laptop->next_of("peer-joined");  // then its own other device
  ASSERT_OK(laptop_sees);
  EXPECT_EQ((*laptop_sees)["peer"]["peerId"], twin.peer_id);

  sender->send(Json{
      {"type", "signal"}, {"targetPeerId", twin.peer_id}, {"payload", offer_payload("to both")}});
  // A signal to the identity is delivered to each of its devices.
  for (auto* device : {laptop.get(), phone.get()}) {
    auto signal = device->next_of("signal");
    ASSERT_OK(signal);
    EXPECT_EQ((*signal)["payload"]["sdp"], "to both");
  }
  // A device signalling its own identity reaches the other device only.
  laptop->send(Json{
      {"type", "signal"}, {"targetPeerId", twin.peer_id}, {"payload", offer_payload("sibling")}});
  auto sibling = phone->next_of("signal");
  ASSERT_OK(sibling);
  EXPECT_EQ((*sibling)["fromPeerId"], twin.peer_id);
  // The laptop does not get its own signal back.
  ASSERT_OK(laptop->probe("signal"));

  // The laptop stays online, so only the laptop hears that the phone's identity left, and the
  // sender hears nothing.
  phone.reset();
  auto laptop_left = laptop->next_of("peer-left");
  ASSERT_OK(laptop_left);
  EXPECT_EQ((*laptop_left)["peerId"], twin.peer_id);
  ASSERT_OK(sender->probe("peer-left"));
}

TEST(RelaySession, SameDeviceReconnectingReplacesItsOldConnection) {
  NodeRunner node(test_config());
  TestIdentity me, other_id;
  auto other = TestClient::connect(node.port());
  ASSERT_OK(other->join(other_id));
  auto first = TestClient::connect(node.port());
  ASSERT_OK(first->join(me, "Me", "desk"));
  auto second = TestClient::connect(node.port());
  auto list = second->join(me, "Me", "desk");
  ASSERT_OK(list);
  // The new connection replaces the old one for the same device, so the identity is not listed to
  // itself as a second device would be.
  EXPECT_EQ(listed_ids(*list), std::vector<std::string>{other_id.peer_id});
  auto error = first->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "replaced by a newer connection from the same device");
  ASSERT_OK(first->closed());
  // The other peer never saw the identity leave.
  ASSERT_OK(other->probe("peer-left"));
  // Two identities are still counted: this one and the other peer.
  EXPECT_EQ(node.node().peer_count(), 2u);
}

TEST(RelaySession, ConnectionCapPerAddress) {
  Config config = test_config();
  config.limits.max_per_address = 2;
  NodeRunner node(config);
  auto first = TestClient::connect(node.port());
  auto second = TestClient::connect(node.port());
  auto third = TestClient::connect(node.port());
  auto error = third->next_of("error");
  ASSERT_OK(error);
  EXPECT_EQ((*error)["message"], "too many connections from this address");
  auto closed = third->closed();
  ASSERT_OK(closed);
  // 1013 is the WebSocket close code for "try again later".
  EXPECT_EQ(closed->code, 1013);  // try again later
  // Closing one frees its slot.
  first.reset();
  // The node learns of the first client's close only after it arrives over the network, so
  // connecting is retried until a fourth connection is served.
  ASSERT_TRUE(eventually([&] {
    auto fourth = TestClient::connect(node.port());
    auto reply = fourth->probe();
    return reply.ok() && *reply == "unknown message type";
  }));
}

// A client that stops reading is dropped once its queue is full; memory does not grow and
// the others see it leave.
TEST(RelaySession, SlowConsumerIsDropped) {
  Config config = test_config();
  config.limits.queue_bytes = 256 * 1024;
  // Rates and bursts are set high enough that no limit other than the queue size takes effect.
  config.limits.message_rate = 100000;
  config.limits.message_burst = 100000;
  config.limits.error_burst = 100000;  // each probe's error marks how far the node has read
  NodeRunner node(config);
  TestIdentity slow_id, sender_id;
  auto slow = TestClient::connect(node.port());
  ASSERT_OK(slow->join(slow_id));
  auto sender = TestClient::connect(node.port());
  ASSERT_OK(sender->join(sender_id));
  Json signal{{"type", "signal"},
              {"targetPeerId", slow_id.peer_id},
              {"payload", offer_payload(std::string(60000, 's'))}};
  // Each frame carries a payload of about 60 KB, so a few of them fill the 256 KiB queue once the
  // socket buffers are full.
  std::string text = signal.dump();
  bool left = false;
  // Far more than socket buffers hold; the slow client never reads.
  for (int i = 0; i < 2000 && !left; ++i) {
    sender->send_text(text);
    // Every 50 frames a probe is sent, and its reply shows the node has read everything sent
    // before it. A peer-left seen on the way means the slow client was dropped.
    if (i % 50 == 49) {
      sender->send(Json{{"type", "probe"}});
      while (true) {
        auto message = sender->next();
        ASSERT_OK(message);
        std::string type = (*message)["type"];
        if (type == "peer-left") left = true;
        if (type == "error" && (*message)["message"] == "unknown message type") break;
      }
    }
  }
  EXPECT_TRUE(left) << "the slow client was never dropped";
  // Only the sender remains counted after the slow client was dropped.
  EXPECT_EQ(node.node().peer_count(), 1u);
}

TEST(RelaySession, HealthIsReadableFromAnyOrigin) {
  NodeRunner node(test_config());
  TestIdentity id;
  auto client = TestClient::connect(node.port());
  ASSERT_OK(client->join(id));
  auto response = http_get(node.port(), "/health");
  EXPECT_EQ(response.result(), http::status::ok);
  // The wildcard CORS header lets a page from any origin read the health report.
  EXPECT_EQ(response[http::field::access_control_allow_origin], "*");
  // One node and one joined peer.
  EXPECT_EQ(Json::parse(response.body()), (Json{{"nodes", 1}, {"peers", 1}}));
  EXPECT_EQ(http_get(node.port(), "/elsewhere").result(), http::status::not_found);
}

}  // namespace
}  // namespace hushlane::relay::testing
