#pragma once
// What the relay benchmarks share: relay nodes as child processes, verified WebSocket clients
// (register, challenge answered with the client's own key), and timed signal round trips
// between pairs of them.

#include <fcntl.h>
#include <pthread.h>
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
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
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

// A client's WebSocket frame (masked, as a client must send it) with the given mask key.
inline std::string masked_frame(std::string_view payload, bool binary,
                                const std::array<std::uint8_t, 4>& mask) {
  std::string out;
  out.push_back(static_cast<char>(binary ? 0x82 : 0x81));
  std::size_t size = payload.size();
  if (size < 126) {
    out.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xffff) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(size >> (8 * i)));
  }
  out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

// A verified client. Beast makes the WebSocket handshake; after it the client reads and writes
// raw frames on the socket (the node's frames are unmasked and unfragmented): reads of 64 KiB
// that may hold many frames, and every frame queued meanwhile in one write. The generator thus
// spends on each client about what a browser's network stack would, not one system call and
// one UTF-8 pass per message, and its CPU stays beside the node's rather than above it.
class LoadClient : public std::enable_shared_from_this<LoadClient> {
 public:
  using OnSignal = std::function<void(LoadClient&, const std::string& from, const Json& payload)>;

  LoadClient(asio::io_context& io, Stats& stats, const LoadIdentity& identity)
      : ws_(io), stats_(stats), sk_(identity.secret_key), peer_id_(identity.peer_id) {
    randombytes_buf(mask_.data(), mask_.size());
  }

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
      // As browsers do for WebSockets: small frames leave at once.
      beast::error_code nodelay_ec;
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), nodelay_ec);
      self->ws_.async_handshake("127.0.0.1:" + std::to_string(endpoint.port()), "/",
                                [self](beast::error_code ec) {
                                  beast::get_lowest_layer(self->ws_).expires_never();
                                  if (ec) return self->finish(false);
                                  self->send(dump_json({{"type", "register"},
                                                        {"peerId", self->peer_id_},
                                                        {"displayName", "load"},
                                                        {"deviceId", "load-device"}}));
                                  self->read();
                                });
    });
  }

  void send(std::string_view text) {
    pending_ += masked_frame(text, false, mask_);
    if (!writing_) write_next();
  }

  void signal(const std::string& target, const Json& payload) {
    send(dump_json({{"type", "signal"}, {"targetPeerId", target}, {"payload", payload}}));
  }

 private:
  static std::string dump_json(const Json& value) { return value.dump(); }

  tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

  void finish(bool ok) {
    if (auto done = std::move(done_)) {
      done_ = nullptr;
      done(ok);
    }
  }

  void write_next() {
    if (pending_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    wire_.swap(pending_);
    pending_.clear();
    asio::async_write(socket(), asio::buffer(wire_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        self->write_next();
                      });
  }

  // Waits until the socket is readable, then reads what is there into a scratch buffer shared
  // by the thread's clients (read at once, so no other client's read can overwrite it); only a
  // partial frame at its end is kept per client.
  void read() {
    socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->lost();
      thread_local std::array<char, 64 * 1024> scratch;
      self->socket().non_blocking(true, ec);
      std::size_t n = self->socket().read_some(asio::buffer(scratch), ec);
      if (ec == asio::error::would_block) return self->read();
      if (ec) return self->lost();
      bool ok = true;
      if (self->partial_.empty()) {
        std::size_t used = self->take_frames(scratch.data(), n, ok);
        self->partial_.assign(scratch.data() + used, n - used);
      } else {
        self->partial_.append(scratch.data(), n);
        std::size_t used = self->take_frames(self->partial_.data(), self->partial_.size(), ok);
        self->partial_.erase(0, used);
      }
      if (!ok) return self->lost();
      self->read();
    });
  }

  void lost() {
    closed_ = true;
    if (!verified_) finish(false);
  }

  // Hands every whole frame in `data` to handle() and returns the bytes they took; `ok` turns
  // false when the node closed or sent what a node never sends (masked or fragmented frames).
  std::size_t take_frames(const char* data, std::size_t size, bool& ok) {
    std::size_t at = 0;
    while (size - at >= 2) {
      auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[at + i]); };
      std::uint8_t opcode = byte(0) & 0x0f;
      if ((byte(0) & 0x80) == 0 || (byte(1) & 0x80) != 0 || opcode == 0x8) {
        ok = false;  // fragmented, masked, or the close
        return at;
      }
      std::size_t length = byte(1) & 0x7f;
      std::size_t header = 2;
      if (length == 126 || length == 127) {
        std::size_t extra = length == 126 ? 2 : 8;
        if (size - at < 2 + extra) break;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(2 + i);
        header += extra;
      }
      if (size - at < header + length) break;
      if (opcode == 0x1) handle(std::string_view(data + at + header, length));
      at += header + length;
    }
    return at;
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

  websocket::stream<beast::tcp_stream> ws_;  // for the handshake only
  Stats& stats_;
  std::array<std::uint8_t, 64> sk_{};
  std::string peer_id_;
  std::array<std::uint8_t, 4> mask_{};
  std::string partial_;  // the start of a frame not yet read whole
  std::string pending_;  // masked frames not yet written
  std::string wire_;     // the write in flight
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

// CPU seconds (user + system) a process has used so far.
inline double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds a thread of this process has used so far.
inline double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  timespec now{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The machine's load average over the last minute (other work on it shows here).
inline double load_average() {
  std::ifstream loadavg("/proc/loadavg");
  double one_minute = 0;
  loadavg >> one_minute;
  return one_minute;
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
