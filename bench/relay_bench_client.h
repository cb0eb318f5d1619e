#pragma once
// What the relay benchmarks share: relay nodes as child processes, verified WebSocket clients
// (register, challenge answered with the client's own key), and timed signal round trips
// between pairs of them.

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "base/signing_context.h"
#include "net.h"

namespace hushlane::relay_bench {

using namespace hushlane;
using namespace hushlane::relay;
using Clock = std::chrono::steady_clock;

// ---- child nodes ----------------------------------------------------------------------

struct NodeProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string url;

  ~NodeProcess() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
};

// Starts `relay` with `args` and reads the port and URL from its first line of output.
inline std::unique_ptr<NodeProcess> start_node_process(const std::string& relay,
                                                       const std::vector<std::string>& node_args) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  std::vector<std::string> args = {relay};
  args.insert(args.end(), node_args.begin(), node_args.end());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(args[0].c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  char line[256] = {};
  auto node = std::make_unique<NodeProcess>();
  node->pid = pid;
  if (!std::fgets(line, sizeof line, out)) return nullptr;
  std::fclose(out);
  std::cmatch match;
  if (!std::regex_search(line, match, std::regex("listening on port (\\d+) as (\\S+)"))) {
    return nullptr;
  }
  node->port = static_cast<std::uint16_t>(std::stoi(match[1]));
  node->url = match[2];
  return node;
}

// Resident memory of a process in KiB.
inline long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

inline Json health(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return nullptr;
  http::request<http::empty_body> request{http::verb::get, "/health", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(socket, request, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, ec);
  if (ec) return nullptr;
  return Json::parse(response.body(), nullptr, false);
}

// ---- clients --------------------------------------------------------------------------

// An identity of one load client, made before the clock starts so that key generation is not
// counted against the node's acceptance rate (signing the node's nonce still is: it cannot be
// done ahead).
struct LoadIdentity {
  std::array<std::uint8_t, 64> secret_key{};
  std::string peer_id;
};

inline std::vector<LoadIdentity> make_identities(std::size_t count) {
  std::vector<LoadIdentity> out(count);
  for (LoadIdentity& identity : out) {
    std::array<std::uint8_t, 32> public_key{};
    crypto_sign_keypair(public_key.data(), identity.secret_key.data());
    identity.peer_id = to_hex(public_key);
  }
  return out;
}

struct Stats {
  std::vector<double> rtt_ms;
  std::size_t verified = 0;
  std::size_t failed = 0;
  std::size_t frames = 0;
  Clock::time_point last_frame = Clock::now();
};

class LoadClient : public std::enable_shared_from_this<LoadClient> {
 public:
  using OnSignal = std::function<void(LoadClient&, const std::string& from, const Json& payload)>;

  LoadClient(asio::io_context& io, Stats& stats, const LoadIdentity& identity)
      : ws_(io), stats_(stats), sk_(identity.secret_key), peer_id_(identity.peer_id) {}

  const std::string& peer_id() const { return peer_id_; }
  bool verified() const { return verified_; }
  // The node closed the connection (or it failed) after it was opened.
  bool closed() const { return closed_; }
  OnSignal on_signal;

  void start(const tcp::endpoint& endpoint, std::function<void(bool)> done) {
    done_ = std::move(done);
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(ws_).async_connect(endpoint, [self, endpoint](beast::error_code ec) {
      if (ec) return self->finish(false);
      beast::get_lowest_layer(self->ws_).expires_never();
      // As browsers do for WebSockets: small frames leave at once.
      beast::error_code nodelay_ec;
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), nodelay_ec);
      self->ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                           websocket::stream_base::none(), false});
      self->ws_.async_handshake("127.0.0.1:" + std::to_string(endpoint.port()), "/",
                                [self](beast::error_code ec) {
                                  if (ec) return self->finish(false);
                                  self->send(dump_json({{"type", "register"},
                                                        {"peerId", self->peer_id_},
                                                        {"displayName", "load"},
                                                        {"deviceId", "load-device"}}));
                                  self->read();
                                });
    });
  }

  void send(std::string text) {
    out_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void signal(const std::string& target, const Json& payload) {
    send(dump_json({{"type", "signal"}, {"targetPeerId", target}, {"payload", payload}}));
  }

 private:
  static std::string dump_json(const Json& value) { return value.dump(); }

  void finish(bool ok) {
    if (auto done = std::move(done_)) {
      done_ = nullptr;
      done(ok);
    }
  }

  void write_next() {
    if (out_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      self->out_.pop_front();
                      self->write_next();
                    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closed_ = true;
        if (!self->verified_) self->finish(false);
        return;
      }
      auto data = self->buffer_.cdata();
      std::string_view text(static_cast<const char*>(data.data()), data.size());
      self->handle(text);
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void handle(std::string_view text) {
    ++stats_.frames;
    stats_.last_frame = Clock::now();
    // The node writes `type` first; only the few frames that matter are parsed.
    if (text.starts_with(R"({"type":"ping")")) return send(R"({"type":"pong"})");
    if (text.starts_with(R"({"type":"signal")")) {
      Json message = Json::parse(text, nullptr, false);
      if (on_signal && !message.is_discarded()) {
        on_signal(*this, message["fromPeerId"].get<std::string>(), message["payload"]);
      }
      return;
    }
    if (text.starts_with(R"({"type":"challenge")")) {
      Json message = Json::parse(text, nullptr, false);
      std::string nonce_hex = message["nonce"];
      std::array<std::uint8_t, 32> nonce{};
      if (!from_hex(nonce_hex, nonce)) return finish(false);
      const auto answered = signed_bytes(SigningPurpose::kRelayChallenge, nonce);
      std::array<std::uint8_t, 64> signature{};
      crypto_sign_detached(signature.data(), nullptr, answered.data(), answered.size(), sk_.data());
      send(dump_json({{"type", "challenge-response"}, {"signature", to_hex(signature)}}));
      return;
    }
    if (text.starts_with(R"({"type":"peer-list")") && !verified_) {
      verified_ = true;
      finish(true);
    }
  }

  websocket::stream<beast::tcp_stream> ws_;
  Stats& stats_;
  std::array<std::uint8_t, 64> sk_{};
  std::string peer_id_;
  beast::flat_buffer buffer_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool verified_ = false;
  bool closed_ = false;
  std::function<void(bool)> done_;
};

// Opens one verified client per identity to `port`, at most `kWindow` handshakes at a time.
inline std::vector<std::shared_ptr<LoadClient>> open_clients(
    asio::io_context& io, Stats& stats, std::uint16_t port,
    const std::vector<LoadIdentity>& identities) {
  const std::size_t count = identities.size();
  constexpr std::size_t kWindow = 256;
  std::vector<std::shared_ptr<LoadClient>> clients;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  std::size_t started = 0;
  std::size_t finished = 0;
  std::function<void()> launch = [&] {
    while (started < count && started - finished < kWindow) {
      auto client = std::make_shared<LoadClient>(io, stats, identities[started]);
      clients.push_back(client);
      ++started;
      client->start(endpoint, [&](bool ok) {
        ++finished;
        (ok ? stats.verified : stats.failed) += 1;
        launch();
      });
    }
  };
  launch();
  while (finished < count) io.run_one();
  return clients;
}

// Runs the io_context until clients have received nothing for `quiet`.
inline void settle(asio::io_context& io, Stats& stats, std::chrono::milliseconds quiet) {
  while (Clock::now() - stats.last_frame < quiet) {
    io.run_for(std::chrono::milliseconds(100));
  }
}

struct RoundTrips {
  double per_second = 0;
  double p50 = 0;
  double p99 = 0;
  std::size_t count = 0;
};

// Pairs (senders[i], receivers[i]) each keep one round trip in flight for `seconds`.
inline RoundTrips measure(asio::io_context& io, std::vector<std::shared_ptr<LoadClient>>& senders,
                          std::vector<std::shared_ptr<LoadClient>>& receivers, int seconds) {
  std::vector<double> rtts;
  rtts.reserve(1 << 20);
  std::vector<Clock::time_point> sent_at(senders.size());
  bool running = true;
  Json offer{{"type", "offer"}, {"sdp", "v=0 load"}};
  Json answer{{"type", "answer"}, {"sdp", "v=0 load"}};
  for (auto& receiver : receivers) {
    receiver->on_signal = [&](LoadClient& self, const std::string& from, const Json&) {
      self.signal(from, answer);
    };
  }
  for (std::size_t i = 0; i < senders.size(); ++i) {
    senders[i]->on_signal = [&, i](LoadClient& self, const std::string&, const Json&) {
      rtts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent_at[i]).count());
      if (!running) return;
      sent_at[i] = Clock::now();
      self.signal(receivers[i]->peer_id(), offer);
    };
  }
  auto start = Clock::now();
  for (std::size_t i = 0; i < senders.size(); ++i) {
    sent_at[i] = Clock::now();
    senders[i]->signal(receivers[i]->peer_id(), offer);
  }
  io.run_for(std::chrono::seconds(seconds));
  running = false;
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  io.run_for(std::chrono::milliseconds(500));  // let the last ones land
  for (auto& c : senders) c->on_signal = nullptr;
  for (auto& c : receivers) c->on_signal = nullptr;
  RoundTrips result;
  result.count = rtts.size();
  if (rtts.empty()) return result;
  std::sort(rtts.begin(), rtts.end());
  result.per_second = static_cast<double>(rtts.size()) / elapsed;
  result.p50 = rtts[rtts.size() / 2];
  result.p99 = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)];
  return result;
}

inline void print_round_trips(const char* label, std::size_t pairs, const RoundTrips& r) {
  std::printf("%-34s pairs=%zu round_trips=%zu rate=%.0f/s p50=%.2f ms p99=%.2f ms\n", label, pairs,
              r.count, r.per_second, r.p50, r.p99);
}

inline std::size_t raise_open_files() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}
}  // namespace hushlane::relay_bench
