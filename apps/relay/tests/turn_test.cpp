// TURN credentials for coturn's shared-secret mode: HMAC-SHA1 against RFC 2202, the credential
// against coturn's formula, what a verified client receives, and (where coturn is installed) a
// real turnserver that accepts an issued credential and refuses an expired one.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/hex.h"
#include "child_process.h"
#include "test_support.h"
#include "turn_credentials.h"

namespace hushlane::relay::testing {
namespace {

// 30 bytes, above from_secret's 16-byte minimum; the same text goes into the secret file and to
// turnserver, so all three compute matching credentials.
constexpr std::string_view kSecret = "hushlane-test-turn-secret-0123";

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value) {
  return std::vector<std::uint8_t>(count, value);
}

std::string text_of(const std::vector<std::uint8_t>& data) {
  return std::string(data.begin(), data.end());
}

// Aborts on rejection, since every test below depends on a usable secret.
std::shared_ptr<const TurnSecret> test_secret(std::string_view text = kSecret) {
  std::string secret(text);
  auto loaded = TurnSecret::from_secret(secret);
  if (!loaded) std::abort();
  return std::move(loaded).value();
}

TEST(HmacSha1, MatchesRfc2202) {
  std::vector<std::uint8_t> counting;
  // Key bytes 0x01 through 0x19, 25 bytes.
  for (std::uint8_t i = 1; i <= 25; ++i) counting.push_back(i);
  auto jefe = std::vector<std::uint8_t>{'J', 'e', 'f', 'e'};
  struct Case {
    std::vector<std::uint8_t> key;
    std::string data;
    std::string mac;
  };
  // The keys range from 4 bytes to 80 bytes; the 80-byte ones exceed SHA-1's 64-byte block.
  const Case cases[] = {
      {bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {jefe, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {bytes(20, 0xaa), text_of(bytes(50, 0xdd)), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {counting, text_of(bytes(50, 0xcd)), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {bytes(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      // Keys longer than a block are hashed first; data longer than a block.
      {bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {bytes(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // Streaming c.data names the failing case.
  for (const Case& c : cases) EXPECT_EQ(to_hex(hmac_sha1(c.key, c.data)), c.mac) << c.data;
}

TEST(TurnCredentials, FollowCoturnsSharedSecretFormula) {
  // base64(HMAC-SHA1(secret, "{expiry}:{user}")), computed independently of this code.
  std::string username = "1700000000:";
  // 32 times "ab" gives 64 hex characters, the length of a peer ID.
  for (int i = 0; i < 32; ++i) username += "ab";
  EXPECT_EQ(test_secret()->credential(username), "iTbcKhg3+bhcvJcj6bTiw92wgQ8=");

  TurnConfig turn{{"turn:127.0.0.1:3478?transport=udp", "turns:turn.example.org:5349"},
                  test_secret(),
                  std::chrono::hours(24)};
  Json stun = Json::array({Json{{"urls", "stun:stun.example.org:3478"}}});
  std::string peer(64, 'c');
  // now is 1 800 000 000 s; adding the 24 h lifetime (86 400 s) gives expiry 1 800 086 400, the
  // number checked in the username below.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  Json servers = ice_servers_with_turn(stun, turn, peer, now);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], stun[0]);  // configured STUN entries stay first
  // All configured TURN URLs share one entry, as an array.
  EXPECT_EQ(servers[1]["urls"], Json(turn.urls));
  EXPECT_EQ(servers[1]["username"], "1800086400:" + peer);
  EXPECT_EQ(servers[1]["credential"], turn.secret->credential("1800086400:" + peer));
  // Another secret gives another credential.
  EXPECT_NE(test_secret("another-secret-of-enough-length")->credential(username),
            test_secret()->credential(username));
}

TEST(TurnCredentials, SecretIsCheckedAndTrimmed) {
  std::string short_secret = "too short";
  // from_secret takes the string by reference and empties it whether it accepts or refuses.
  auto refused = TurnSecret::from_secret(short_secret);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "TURN secret must be at least 16 bytes");
  EXPECT_TRUE(short_secret.empty());  // wiped

  std::string with_newline = std::string(kSecret) + "\n";
  auto trimmed = TurnSecret::from_secret(with_newline);
  ASSERT_TRUE(trimmed.ok());
  EXPECT_TRUE(with_newline.empty());
  // The trailing newline is stripped, so a secret file ending in a newline gives the same
  // credentials as kSecret.
  EXPECT_EQ((*trimmed)->credential("x"), test_secret()->credential("x"));
}

class TurnNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name in the path keep parallel runs and tests apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("hushlane-turn-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    secret_file_ = dir_ / "turn.secret";
    // The file ends in a newline, so the node's trimming is exercised on this path as well.
    std::ofstream(secret_file_) << kSecret << "\n";
    ::chmod(secret_file_.c_str(), 0600);
  }
  // remove_all also deletes the secret file.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A node configured through its flags, as an operator would.
  Config turn_config(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--turn-url", "turn:127.0.0.1:3478", "--turn-secret-file",
                                  secret_file_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // The environment lookup always returns nullopt, so only the flags shape the result.
    auto parsed = parse_config(args, [](const char*) { return std::optional<std::string>(); });
    if (!parsed) throw std::runtime_error(parsed.error());
    Config config = test_config();
    // Only the TURN section is taken; port, logging and the STUN entry stay as test_config set
    // them.
    config.turn = parsed->turn;
    return config;
  }

  std::filesystem::path dir_;
  std::filesystem::path secret_file_;
};

TEST_F(TurnNodeTest, VerifiedClientGetsTimeLimitedCredentialsBesideStun) {
  // A 2 h lifetime is 7200 s, the offset checked below.
  NodeRunner node(turn_config({"--turn-lifetime", "2h"}));
  TestIdentity alice;
  auto client = TestClient::connect(node.port());
  client->send(Json{{"type", "register"},
                    {"peerId", alice.peer_id},
                    {"displayName", "alice"},
                    {"deviceId", "d1"}});
  auto challenge = client->next_of("challenge");
  ASSERT_TRUE(challenge.ok());
  // before and after bracket the moment the node issues the credential, so the expiry must lie
  // between before + 7200 and after + 7200.
  auto before = std::chrono::system_clock::now();
  client->send(Json{{"type", "challenge-response"},
                    {"signature", alice.sign_nonce((*challenge)["nonce"].get<std::string>())}});
  auto ice = client->next();
  auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(ice.ok());
  ASSERT_EQ((*ice)["type"], "ice-servers");
  const Json& servers = (*ice)["servers"];
  ASSERT_EQ(servers.size(), 2u) << servers.dump();
  EXPECT_EQ(servers[0]["urls"], "stun:stun.test.invalid:3478");
  // A single URL is still sent as an array.
  EXPECT_EQ(servers[1]["urls"], Json::array({"turn:127.0.0.1:3478"}));
  std::string username = servers[1]["username"];
  ASSERT_TRUE(username.ends_with(":" + alice.peer_id)) << username;
  // The expiry is the decimal number before the first colon.
  long long expiry = std::stoll(username.substr(0, username.find(':')));
  auto unix_seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(expiry, unix_seconds(before) + 7200);
  EXPECT_LE(expiry, unix_seconds(after) + 7200);
  // Recomputing the credential from the received username with the same secret shows that the node
  // used the shared-secret formula.
  EXPECT_EQ(servers[1]["credential"], test_secret()->credential(username));
  // The secret itself is never sent.
  EXPECT_EQ(ice->dump().find(kSecret), std::string::npos);
}

// A real coturn in shared-secret mode on a free loopback port, checked with coturn's own test
// client: an issued credential allocates, an expired or forged one is refused.
TEST_F(TurnNodeTest, CoturnAcceptsIssuedAndRefusesExpiredCredentials) {
  auto server = find_program("turnserver");
  auto client = find_program("turnutils_uclient");
  // Without both binaries the test is skipped rather than failed.
  if (!server || !client) GTEST_SKIP() << "coturn is not installed: TURN server test skipped";
  std::uint16_t port = free_port(true);
  // turnserver runs on loopback only, in shared-secret mode with kSecret and with TLS and DTLS
  // off, so credentials from test_secret() match its own.
  auto turn = ChildProcess::start(
      *server,
      {"-n", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
       "--relay-ip=127.0.0.1", "--use-auth-secret", "--static-auth-secret=" + std::string(kSecret),
       "--realm=hushlane.test", "--no-tls", "--no-dtls", "--no-cli", "--allow-loopback-peers",
       "--no-tcp-relay", "--min-port=49152", "--max-port=65535",
       "--pidfile=" + (dir_ / "turn.pid").string(), "--log-file=stdout"});
  ASSERT_TRUE(turn);
  ASSERT_TRUE(wait_for_port(port, 5s));  // TCP listener up means the server is serving

  // Runs the client once with the given credential and returns its exit code; its output is read
  // to the end before waiting, and -1 stands for a failed start or no exit within 15 s.
  auto allocate = [&](const std::string& username, const std::string& credential) {
    auto run = ChildProcess::start(*client, {"-p", std::to_string(port), "-u", username, "-w",
                                             credential, "-n", "1", "-m", "1", "-y", "127.0.0.1"});
    if (!run) return -1;
    while (run->read_line()) {
    }
    return run->wait(15s).value_or(-1);
  };
  auto secret = test_secret();
  std::string peer(64, 'd');
  auto now = std::chrono::system_clock::now();
  TurnConfig config{{"turn:127.0.0.1"}, secret, std::chrono::hours(1)};
  // With an empty STUN list, the TURN entry is element 0.
  Json issued = ice_servers_with_turn(Json::array(), config, peer, now)[0];
  EXPECT_EQ(allocate(issued["username"], issued["credential"]), 0);

  // Issued two hours ago with a one-hour lifetime, its expiry lies an hour in the past.
  Json expired = ice_servers_with_turn(Json::array(), config, peer, now - std::chrono::hours(2))[0];
  EXPECT_NE(allocate(expired["username"], expired["credential"]), 0);
  Json forged = ice_servers_with_turn(Json::array(), config, peer, now)[0];
  // The username is current, but its credential comes from a different secret.
  forged["credential"] =
      test_secret("a-different-secret-entirely")->credential(forged["username"].get<std::string>());
  EXPECT_NE(allocate(forged["username"], forged["credential"]), 0);
}

}  // namespace
}  // namespace hushlane::relay::testing
