// relay_attack: one relay node under attack while honest clients exchange signals.
//
//   relay_attack [--pairs P] [--hostile N] [--seconds S] [--flood-rate R]
//                [--attackers-priority idle|normal] [--relay PATH]
//
// Starts a hushlane-relay node with its ordinary per-connection rate limit (100 messages/s,
// bursts of 400) and P pairs of verified honest clients. Each pair keeps one signal round trip
// in flight at most and starts one every 25 ms (well within the rate limit, as a real client's
// connection set-up is). Round trips are timed for S seconds without an attack, then for S
// seconds while N hostile clients (on their own thread and io_context) attack the same node, a
// fifth of them each:
//   - junk: malformed frames (not JSON, arrays, wrong types, too deep, unknown types, binary);
//   - oversized: a frame of 70 000 characters, reconnecting after each close;
//   - flood: verified clients sending signals at R per second (default 300, three times the
//     limit) to a peer that is not online;
//   - half-open: TCP connections that send nothing or half an HTTP upgrade, and WebSocket
//     connections that register and never answer the challenge;
//   - impersonation: registering as a connected honest peer (its peer ID and device ID) and
//     answering the challenge with another key, and sending signals before being verified.
//
// The attackers' thread runs at idle priority (SCHED_IDLE) unless `--attackers-priority normal`
// asks otherwise: it then takes only the CPU that the node and the honest clients leave, as
// attackers on other machines would. At normal priority, on a machine of two cores, three busy
// threads (the node, the attackers and the honest clients) share them, and the honest round
// trips also time how long the node and the honest clients' thread wait for a core the attackers
// hold: a cost of the benchmark sharing the machine, not of the node (docs/relay.md, "Under
// attack: what the benchmark adds"). On a machine whose cores other work keeps busy, idle
// priority leaves the attackers almost nothing, so the strength of the attack is printed beside
// the figures: hostile frames written per second against those asked, with a warning below half,
// and the attackers' cores busy. So is how late the honest clients' own thread woke for its
// 25 ms pace, which is scheduling on this machine and not the node.
//
// Prints both round-trip figures and their p99 ratio, whether the node stayed up and whether any
// honest client was dropped, and what the attackers did. Exits 1 when the node died or an honest
// client was dropped (the ratio is a figure to read, not a verdict: this machine's load moves it).

#include <pthread.h>
#include <sched.h>
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "relay_bench_client.h"

namespace {

using namespace hushlane;
using namespace hushlane::relay;
using namespace hushlane::relay_bench;

struct Options {
  std::size_t pairs = 20;
  std::size_t hostile = 1000;
  int seconds = 5;
  int flood_rate = 300;
  bool attackers_idle = true;
  std::string relay = HUSHLANE_RELAY_BIN;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--pairs")
      options.pairs = std::stoul(value);
    else if (flag == "--hostile")
      options.hostile = std::stoul(value);
    else if (flag == "--seconds")
      options.seconds = std::stoi(value);
    else if (flag == "--flood-rate")
      options.flood_rate = std::stoi(value);
    else if (flag == "--attackers-priority" && (value == "idle" || value == "normal"))
      options.attackers_idle = value == "idle";
    else if (flag == "--relay")
      options.relay = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      std::exit(2);
    }
  }
  return options;
}

// ---- hostile clients ------------------------------------------------------------------

enum class Kind { junk, oversized, flood, half_open, impersonation };
constexpr int kKinds = 5;

struct AttackCounters {
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> frames_sent{0};
  std::atomic<std::size_t> frames_received{0};
  std::atomic<std::size_t> closed_by_node{0};
};

// A peer ID nobody registers: the flood's signals go there.
const std::string kNobody(64, 'e');
constexpr std::chrono::milliseconds kReconnectDelay{200};
// A junk client sends one malformed frame this often while it is connected.
constexpr std::chrono::milliseconds kJunkGap{20};

// Hostile frames per second the attackers try to write: the junk clients' and the flooders'
// (the other kinds send a few frames per connection).
double frames_asked_per_second(const Options& options) {
  double junk = 0;
  double flood = 0;
  for (std::size_t i = 0; i < options.hostile; ++i) {
    auto kind = static_cast<Kind>(i % kKinds);
    if (kind == Kind::junk) junk += 1000.0 / kJunkGap.count();
    if (kind == Kind::flood) flood += options.flood_rate;
  }
  return junk + flood;
}

std::array<std::uint8_t, 64> sign_with(const std::array<std::uint8_t, 64>& secret,
                                       std::string_view nonce_hex) {
  std::array<std::uint8_t, 32> nonce{};
  std::array<std::uint8_t, 64> signature{};
  if (!from_hex(nonce_hex, nonce)) return signature;
  const auto signed_message = signed_bytes(SigningPurpose::kRelayChallenge, nonce);
  crypto_sign_detached(signature.data(), nullptr, signed_message.data(), signed_message.size(),
                       secret.data());
  return signature;
}

// One attacker. It reconnects after every close, so each keeps attacking for the whole run.
// Its frames go out as raw bytes, all those queued meanwhile in one write (Beast writes one
// message per call): the attack should cost the generator as little as it can, so that the
// honest clients' timing shows the node and not the attackers' own system calls.
class Hostile : public std::enable_shared_from_this<Hostile> {
 public:
  Hostile(asio::io_context& io, tcp::endpoint endpoint, Kind kind, std::size_t index,
          std::string victim, const Options& options, AttackCounters& counters)
      : io_(io),
        endpoint_(endpoint),
        kind_(kind),
        index_(index),
        victim_(std::move(victim)),
        options_(options),
        counters_(counters),
        timer_(io) {
    std::array<std::uint8_t, 32> pk{};
    crypto_sign_keypair(pk.data(), secret_.data());
    own_id_ = to_hex(pk);
    randombytes_buf(mask_.data(), mask_.size());
    flood_frame_ = masked_frame(signal_to(kNobody), false, mask_);
  }

  void start() { connect(); }

 private:
  struct Frame {
    std::string text;
    bool binary = false;
  };

  void connect() {
    ++counters_.connections;
    ++generation_;
    pending_.clear();
    pending_frames_ = 0;
    writing_ = false;
    ws_.emplace(io_);
    auto self = shared_from_this();
    beast::get_lowest_layer(*ws_).async_connect(endpoint_, [self](beast::error_code ec) {
      if (ec) return self->reconnect_later();
      if (self->kind_ == Kind::half_open && self->index_ % 3 != 2) return self->hold_half_open();
      self->ws_->async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
        if (ec) return self->reconnect_later();
        self->opened();
      });
    });
  }

  void reconnect_later() {
    ++counters_.closed_by_node;
    ++generation_;
    timer_.expires_after(kReconnectDelay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->connect();
    });
  }

  // A TCP connection that sends nothing, or half an HTTP upgrade request, and waits.
  void hold_half_open() {
    auto& socket = beast::get_lowest_layer(*ws_).socket();
    auto self = shared_from_this();
    if (index_ % 3 == 1) {
      static const std::string kHalf =
          "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
      asio::async_write(socket, asio::buffer(kHalf), [](beast::error_code, std::size_t) {});
    }
    socket.async_read_some(asio::buffer(scratch_), [self](beast::error_code ec, std::size_t) {
      // Whatever the node answers (or its close) ends this connection; then start another.
      (void)ec;
      self->reconnect_later();
    });
  }

  void opened() {
    read();
    switch (kind_) {
      case Kind::junk:
        return junk_loop(generation_);
      case Kind::oversized:
        return send({std::string(70000, 'x'), false});
      case Kind::flood:
        return send({register_as(own_id_, "flood-" + std::to_string(index_)), false});
      case Kind::half_open:  // the WebSocket third: register, never answer the challenge
        return send({register_as(own_id_, "idle-" + std::to_string(index_)), false});
      case Kind::impersonation:
        send({register_as(victim_, "load-device"), false});
        return send({signal_to(victim_), false});
    }
  }

  static std::string register_as(const std::string& peer_id, const std::string& device) {
    return Json{
        {"type", "register"}, {"peerId", peer_id}, {"displayName", "hostile"}, {"deviceId", device}}
        .dump();
  }

  static std::string signal_to(const std::string& target) {
    return Json{{"type", "signal"},
                {"targetPeerId", target},
                {"payload", {{"type", "offer"}, {"sdp", "v=0 hostile"}}}}
        .dump();
  }

  void junk_loop(std::size_t generation) {
    if (generation != generation_) return;
    static const std::vector<Frame> kJunk = [] {
      std::string deep;
      for (int i = 0; i < 40; ++i) deep += "{\"a\":";
      deep += "1" + std::string(40, '}');
      return std::vector<Frame>{
          {"not json at all", false},
          {"[1,2,3]", false},
          {R"({"type":5})", false},
          {deep, false},
          {R"({"type":"no-such-type"})", false},
          {"\x01\x02\x03", true},
          {R"({"type":"signal","targetPeerId":"zz","payload":{"type":"offer"}})", false},
          {R"({"type":"register","peerId":"not-hex","displayName":"\u0001","deviceId":"/"})",
           false},
          {R"({"type":"challenge-response","signature":"00"})", false},
          {"{\"type\":\"geo-update\",\"geo\":{\"lat\":1e999,\"lng\":\"x\"}}", false},
      };
    }();
    send(kJunk[junk_next_++ % kJunk.size()]);
    timer_.expires_after(kJunkGap);
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      if (!ec) self->junk_loop(generation);
    });
  }

  void flood_loop(std::size_t generation) {
    if (generation != generation_) return;
    // Ten ticks a second, each a tenth of the per-second rate.
    for (int i = 0; i < std::max(1, options_.flood_rate / 10); ++i) queue_bytes(flood_frame_, 1);
    timer_.expires_after(std::chrono::milliseconds(100));
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      if (!ec) self->flood_loop(generation);
    });
  }

  void send(const Frame& frame) { queue_bytes(masked_frame(frame.text, frame.binary, mask_), 1); }

  void queue_bytes(std::string_view bytes, std::size_t frames) {
    // A hostile client that cannot keep up drops what it cannot write rather than queue forever.
    if (pending_.size() > (1u << 20)) return;
    pending_.append(bytes);
    pending_frames_ += frames;
    if (!writing_) write_next();
  }

  void write_next() {
    if (pending_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    wire_.swap(pending_);
    pending_.clear();
    std::size_t frames = std::exchange(pending_frames_, 0);
    asio::async_write(beast::get_lowest_layer(*ws_).socket(), asio::buffer(wire_),
                      [self = shared_from_this(), generation = generation_, frames](
                          beast::error_code ec, std::size_t) {
                        if (ec || generation != self->generation_) return;
                        self->counters_.frames_sent += frames;
                        self->write_next();
                      });
  }

  void read() {
    ws_->async_read(buffer_, [self = shared_from_this(), generation = generation_](
                                 beast::error_code ec, std::size_t) {
      if (generation != self->generation_) return;
      if (ec) return self->reconnect_later();
      ++self->counters_.frames_received;
      auto data = self->buffer_.cdata();
      std::string text(static_cast<const char*>(data.data()), data.size());
      self->buffer_.consume(self->buffer_.size());
      self->on_frame(text);
      self->read();
    });
  }

  void on_frame(const std::string& text) {
    if (text.starts_with(R"({"type":"ping")")) return send({R"({"type":"pong"})", false});
    if (!text.starts_with(R"({"type":"challenge")")) {
      if (kind_ == Kind::flood && text.starts_with(R"({"type":"peer-list")") && !flooding_) {
        flooding_ = true;
        flood_loop(generation_);
      }
      return;
    }
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message["nonce"].is_string()) return;
    // The flood answers with its own key (and is verified); the impersonator signs with its own
    // key for someone else's peer ID; the idle half-open client never answers.
    if (kind_ == Kind::flood || kind_ == Kind::impersonation) {
      auto signature = sign_with(secret_, message["nonce"].get<std::string>());
      send({Json{{"type", "challenge-response"}, {"signature", to_hex(signature)}}.dump(), false});
    }
  }

  asio::io_context& io_;
  tcp::endpoint endpoint_;
  Kind kind_;
  std::size_t index_;
  std::string victim_;
  const Options& options_;
  AttackCounters& counters_;
  asio::steady_timer timer_;
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
  std::array<std::uint8_t, 64> secret_{};
  std::string own_id_;
  beast::flat_buffer buffer_;
  std::array<char, 512> scratch_{};
  std::array<std::uint8_t, 4> mask_{};
  std::string flood_frame_;
  std::string pending_;  // masked frames not yet written
  std::size_t pending_frames_ = 0;
  std::string wire_;  // the write in flight
  bool writing_ = false;
  bool flooding_ = false;
  std::size_t junk_next_ = 0;
  // Bumped on every new connection: callbacks of an older one do nothing.
  std::size_t generation_ = 0;
};

// ---- honest traffic ---------------------------------------------------------------------

struct Figures {
  std::size_t count = 0;
  double p50 = 0;
  double p99 = 0;
  std::size_t pairs_without_round_trip = 0;
  // How late the honest clients' thread woke for its pace timer: time it waited for a core.
  double late_p50 = 0;
  double late_p99 = 0;
};

double percentile(std::vector<double>& values, std::size_t percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// Each pair starts a round trip every 25 ms unless one is still in flight; times them for
// `seconds`.
Figures paced_round_trips(asio::io_context& io, std::vector<std::shared_ptr<LoadClient>>& senders,
                          std::vector<std::shared_ptr<LoadClient>>& receivers, int seconds) {
  constexpr auto kPace = std::chrono::milliseconds(25);
  std::vector<double> rtts;
  std::vector<std::optional<Clock::time_point>> in_flight(senders.size());
  std::vector<std::size_t> per_pair(senders.size(), 0);
  Json offer{{"type", "offer"}, {"sdp", "v=0 honest"}};
  Json answer{{"type", "answer"}, {"sdp", "v=0 honest"}};
  for (auto& receiver : receivers) {
    receiver->on_signal = [&](LoadClient& self, const std::string& from, const Json&) {
      self.signal(from, answer);
    };
  }
  for (std::size_t i = 0; i < senders.size(); ++i) {
    senders[i]->on_signal = [&, i](LoadClient&, const std::string&, const Json&) {
      if (!in_flight[i]) return;
      rtts.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - *in_flight[i]).count());
      in_flight[i].reset();
      ++per_pair[i];
    };
  }
  asio::steady_timer pace(io);
  bool running = true;
  std::vector<double> lateness;
  std::function<void()> tick = [&] {
    for (std::size_t i = 0; i < senders.size(); ++i) {
      if (in_flight[i]) continue;
      in_flight[i] = Clock::now();
      senders[i]->signal(receivers[i]->peer_id(), offer);
    }
    pace.expires_after(kPace);
    pace.async_wait([&](beast::error_code ec) {
      if (ec || !running) return;
      lateness.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - pace.expiry()).count());
      tick();
    });
  };
  tick();
  io.run_for(std::chrono::seconds(seconds));
  running = false;
  pace.cancel();
  io.run_for(std::chrono::milliseconds(500));
  for (auto& c : senders) c->on_signal = nullptr;
  for (auto& c : receivers) c->on_signal = nullptr;
  Figures figures;
  figures.count = rtts.size();
  figures.pairs_without_round_trip =
      static_cast<std::size_t>(std::count(per_pair.begin(), per_pair.end(), std::size_t{0}));
  figures.p50 = percentile(rtts, 50);
  figures.p99 = percentile(rtts, 99);
  figures.late_p50 = percentile(lateness, 50);
  figures.late_p99 = percentile(lateness, 99);
  return figures;
}

void print_figures(const char* label, const Figures& f) {
  std::printf("%-18s round_trips=%zu p50=%.2f ms p99=%.2f ms pairs_without_round_trip=%zu\n", label,
              f.count, f.p50, f.p99, f.pairs_without_round_trip);
  std::printf("%-18s honest clients' thread woke late for its pace: p50 %.2f ms, p99 %.2f ms\n", "",
              f.late_p50, f.late_p99);
}

bool node_alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// Cores busy (CPU seconds per wall second) of the node, the honest clients' thread and, while
// it runs, the attackers' thread, over one phase. The three share the machine's cores: this
// tells the node's own cost from the generator's.
class PhaseCpu {
 public:
  PhaseCpu(pid_t node, pthread_t honest, std::optional<pthread_t> attackers)
      : node_(node), honest_(honest), attackers_(attackers), start_(Clock::now()) {
    node_cpu_ = cpu_seconds(node_);
    honest_cpu_ = thread_cpu_seconds(honest_);
    if (attackers_) attackers_cpu_ = thread_cpu_seconds(*attackers_);
  }
  void print(const char* label) const {
    double wall = std::chrono::duration<double>(Clock::now() - start_).count();
    std::printf("%-18s CPU (cores busy): node %.2f, honest clients %.2f", label,
                (cpu_seconds(node_) - node_cpu_) / wall,
                (thread_cpu_seconds(honest_) - honest_cpu_) / wall);
    if (attackers_) {
      std::printf(", attackers %.2f", (thread_cpu_seconds(*attackers_) - attackers_cpu_) / wall);
    }
    std::printf("; load average %.1f\n", load_average());
  }

 private:
  pid_t node_;
  pthread_t honest_;
  std::optional<pthread_t> attackers_;
  Clock::time_point start_;
  double node_cpu_ = 0;
  double honest_cpu_ = 0;
  double attackers_cpu_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options = parse_options(argc, argv);
  std::size_t files = raise_open_files();
  std::size_t needed = 2 * options.pairs + options.hostile + 200;
  if (files < needed) {
    std::fprintf(stderr, "open-file limit %zu is below the %zu this run needs\n", files, needed);
    return 1;
  }
  // All clients come from 127.0.0.1, so the per-address cap is opened up; the rate limit and
  // every other limit are the node's defaults.
  std::string cap = std::to_string(2 * options.pairs + options.hostile + 100);
  auto node =
      start_node_process(options.relay, {"--listen", "127.0.0.1:0", "--max-connections", cap,
                                         "--max-per-address", cap, "--log-level", "error"});
  if (!node) {
    std::fprintf(stderr, "cannot start %s\n", options.relay.c_str());
    return 1;
  }
  std::printf("node %s (pid %d)\n", node->url.c_str(), node->pid);

  asio::io_context io;
  Stats stats;
  auto honest = open_clients(io, stats, node->port, make_identities(2 * options.pairs));
  settle(io, stats, std::chrono::milliseconds(1000));
  std::printf("honest clients: %zu verified, %zu failed\n", stats.verified, stats.failed);
  if (stats.failed > 0) return 1;
  std::vector<std::shared_ptr<LoadClient>> senders(honest.begin(), honest.begin() + options.pairs);
  std::vector<std::shared_ptr<LoadClient>> receivers(honest.begin() + options.pairs, honest.end());

  PhaseCpu calm_cpu(node->pid, pthread_self(), std::nullopt);
  Figures calm = paced_round_trips(io, senders, receivers, options.seconds);
  print_figures("without attack:", calm);
  calm_cpu.print("without attack:");

  // The attack runs on its own thread and io_context, so the honest side's timing is not
  // queued behind the attackers' own work in this process.
  AttackCounters counters;
  asio::io_context attack_io;
  auto attack_guard = asio::make_work_guard(attack_io);
  std::vector<std::shared_ptr<Hostile>> hostile;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), node->port);
  for (std::size_t i = 0; i < options.hostile; ++i) {
    auto kind = static_cast<Kind>(i % kKinds);
    const auto& victim = honest[(i / kKinds) % honest.size()]->peer_id();
    hostile.push_back(std::make_shared<Hostile>(attack_io, endpoint, kind, i / kKinds, victim,
                                                options, counters));
  }
  std::thread attacker([&] {
    if (options.attackers_idle) {
      sched_param idle{};
      if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) != 0) {
        std::fprintf(stderr, "cannot put the attackers' thread at idle priority\n");
      }
    }
    for (auto& h : hostile) h->start();
    attack_io.run();
  });
  // Let every attacker connect and get going before timing.
  io.run_for(std::chrono::seconds(2));
  std::size_t per_kind = options.hostile / kKinds;
  std::printf(
      "attack: %zu hostile clients (about %zu each: junk, oversized, flood at %d/s, half-open, "
      "impersonation) on a thread at %s priority, %zu connections so far\n",
      options.hostile, per_kind, options.flood_rate, options.attackers_idle ? "idle" : "normal",
      counters.connections.load());

  PhaseCpu attack_cpu(node->pid, pthread_self(), attacker.native_handle());
  std::size_t frames_before = counters.frames_sent.load();
  auto attack_start = Clock::now();
  Figures attacked = paced_round_trips(io, senders, receivers, options.seconds);
  double attack_wall = std::chrono::duration<double>(Clock::now() - attack_start).count();
  print_figures("under attack:", attacked);
  attack_cpu.print("under attack:");
  double written = static_cast<double>(counters.frames_sent.load() - frames_before) / attack_wall;
  double asked = frames_asked_per_second(options);
  std::printf("%-18s hostile frames written: %.0f/s of about %.0f/s asked\n", "", written, asked);
  if (written < asked / 2) {
    std::printf(
        "%-18s the attack reached less than half its strength (the attackers' thread got too "
        "little CPU): these figures do not show the node under this attack\n",
        "");
  }

  // One more round trip per pair after the attack window: every honest link still works.
  Figures after = paced_round_trips(io, senders, receivers, 1);
  attack_io.stop();
  attacker.join();

  std::size_t dropped = 0;
  for (auto& client : honest) dropped += client->closed() ? 1 : 0;
  bool alive = node_alive(node->pid);
  Json health_now = alive ? health(node->port) : Json();
  double ratio = calm.p99 > 0 ? attacked.p99 / calm.p99 : 0;
  std::printf("p99 under attack / without: %.2f (goal: within 3)\n", ratio);
  std::printf("honest clients dropped: %zu of %zu; pairs without a round trip after: %zu\n",
              dropped, honest.size(), after.pairs_without_round_trip);
  std::printf("node alive: %s; health: %s\n", alive ? "yes" : "no",
              alive ? health_now.dump().c_str() : "-");
  std::printf("hostile: %zu connections, %zu frames sent, %zu frames received, %zu closes\n",
              counters.connections.load(), counters.frames_sent.load(),
              counters.frames_received.load(), counters.closed_by_node.load());
  node->stop();
  bool ok = alive && dropped == 0 && after.pairs_without_round_trip == 0 &&
            attacked.pairs_without_round_trip == 0;
  return ok ? 0 : 1;
}
