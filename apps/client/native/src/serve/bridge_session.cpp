#include "serve/bridge_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/request.h"
#include "page/plugin_call.h"
#include "page/reply_text.h"
#include "serve/chunk_commands.h"
#include "serve/chunk_frame.h"
#include "serve/serve_plugins.h"

namespace hushlane::serve {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(beast::tcp_stream stream, std::shared_ptr<ServeContext> context)
      : ws_(std::move(stream)), context_(std::move(context)) {}

  void run(http::request<http::string_body> upgrade) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [policy = context_->policy_header](websocket::response_type& res) {
          res.set(http::field::server, "hushlane-serve");
          res.set("Content-Security-Policy", policy);
        }));
    ws_.read_message_max(context_->max_frame);
    // One frame per reply: Beast would otherwise cut a reply into 4 KiB frames, each its own
    // write here and its own frame for the browser to take apart (22 for a 64 KiB chunk).
    ws_.auto_fragment(false);
    ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->read_next();
    });
  }

 private:
  struct Outgoing {
    std::string payload;
    bool binary = false;  // a chunk reply (chunk_frame.h); else a JSON text
    std::optional<ProcessEnd> then;
  };

  std::size_t outstanding() const { return in_flight_ + outbox_.size(); }

  void read_next() {
    if (closed_ || reading_ || outstanding() >= kMaxOutstandingReplies) return;
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    reading_ = false;
    if (ec) {
      // Closed by the peer, a protocol error, or a frame over the limit (Beast answers
      // that one with close code 1009 itself).
      closed_ = true;
      return;
    }
    const auto data = buffer_.data();  // a flat_buffer's data is one contiguous block
    const std::string_view frame(static_cast<const char*>(data.data()), data.size());
    if (ws_.got_binary()) {
      handle_chunk(frame);
    } else {
      handle(frame);
    }
    buffer_.consume(buffer_.size());
    read_next();
  }

  void handle(std::string_view text) {
    auto request = bridge::parse_request_text(text);
    if (!request) {
      send(bridge::make_reply(bridge::request_id_of(text), request.failure()));
      return;
    }
    if (auto call = page::parse_plugin_call(request->cmd)) {
      if (call->plugin == "updater" && context_->updater != nullptr) {
        answer_later(request->id, [&](auto done) {
          context_->updater->call(request->cmd, call->op, request->args, std::move(done));
        });
        return;
      }
      auto answer = answer_serve_plugin(request->cmd, request->args);
      send(bridge::make_reply(request->id, answer.result), answer.then);
      return;
    }
    const Json id = request->id;
    ++in_flight_;
    auto queued = context_->executor.submit(std::move(request).value(), reply_on_this_thread());
    if (!queued) {
      --in_flight_;
      send(bridge::make_reply(id, queued.failure()));
    }
  }

  // A binary chunk frame: validated here, run on the command thread in order with the
  // commands, answered with a binary reply or a JSON failure carrying its id.
  void handle_chunk(std::string_view frame) {
    auto request = parse_chunk_request(frame);
    if (!request) {
      send(bridge::make_reply(chunk_request_id(frame), request.failure()));
      return;
    }
    const Json id = request->id;
    ++in_flight_;
    auto queued =
        context_->executor.submit_task([self = shared_from_this(), executor = ws_.get_executor(),
                                        request = std::move(request).value()]() {
          auto reply = run_chunk_request(request);
          net::post(executor, [self, id = request.id, reply = std::move(reply)]() mutable {
            --self->in_flight_;
            if (reply) {
              self->send_payload(std::move(reply).value(), true, std::nullopt);
            } else {
              self->send(bridge::make_reply(id, reply.failure()));
            }
          });
        });
    if (!queued) {
      --in_flight_;
      send(bridge::make_reply(id, queued.failure()));
    }
  }

  // A reply made on another thread (the command thread, the updater's worker), written
  // from this connection's thread.
  std::function<void(Json)> reply_on_this_thread() {
    return [self = shared_from_this(), executor = ws_.get_executor()](Json reply) {
      net::post(executor, [self, text = page::reply_text(reply)]() mutable {
        --self->in_flight_;
        self->send_payload(std::move(text), false, std::nullopt);
      });
    };
  }

  // Starts a plug-in call that answers later through the Result callback it is given.
  template <typename Start>
  void answer_later(const Json& id, Start start) {
    ++in_flight_;
    start([reply = reply_on_this_thread(), id](Result<Json> result) {
      reply(bridge::make_reply(id, result));
    });
  }

  void send(const Json& reply, std::optional<ProcessEnd> then = std::nullopt) {
    send_payload(page::reply_text(reply), false, then);
  }

  void send_payload(std::string payload, bool binary, std::optional<ProcessEnd> then) {
    if (closed_) return;
    outbox_.push_back(Outgoing{std::move(payload), binary, then});
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    ws_.binary(outbox_.front().binary);
    ws_.async_write(
        net::buffer(outbox_.front().payload),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    const auto then = outbox_.front().then;
    outbox_.pop_front();
    if (then && context_->end_process) context_->end_process(*then);
    if (ec) {
      closed_ = true;
      outbox_.clear();
      return;
    }
    if (!outbox_.empty()) write_next();
    read_next();
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<ServeContext> context_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> outbox_;
  std::size_t in_flight_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace

void start_bridge_session(beast::tcp_stream stream, http::request<http::string_body> upgrade,
                          std::shared_ptr<ServeContext> context) {
  std::make_shared<BridgeSession>(std::move(stream), std::move(context))->run(std::move(upgrade));
}

}  // namespace hushlane::serve
