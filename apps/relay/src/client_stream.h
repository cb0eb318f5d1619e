#pragma once
// The TCP stream under a client's WebSocket. The node's own text frames are written to it in
// batches, many frames in one system call (see FrameWriter); Beast still writes the control
// frames it sends by itself (the pong to a ping, the close handshake) through
// `async_write_some`. Their bytes never interleave: a control frame waits while a batch is on
// the wire, and a batch waits while a control frame is.

#include <memory>

#include "net.h"

namespace hushlane::relay {

class ClientStream : public beast::tcp_stream {
 public:
  explicit ClientStream(beast::tcp_stream&& stream)
      : beast::tcp_stream(std::move(stream)), gate_(std::make_shared<Gate>(get_executor())) {}

  // Beast's writes. Deferred while a batch is on the wire.
  template <class ConstBuffers, class WriteHandler>
  void async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
    if (gate_->batch_on_wire) {
      ++gate_->control_waiting;
      gate_->batch_done.async_wait([this, buffers, handler = std::forward<WriteHandler>(handler)](
                                       beast::error_code) mutable {
        // The pending handler keeps the session, and so this stream, alive.
        --gate_->control_waiting;
        async_write_some(buffers, std::move(handler));
      });
      return;
    }
    ++gate_->control_writes;
    beast::tcp_stream::async_write_some(
        buffers, [gate = gate_, handler = std::forward<WriteHandler>(handler)](
                     beast::error_code ec, std::size_t bytes) mutable {
          // Invoked in place: Beast continues a partial write from inside this call, so the
          // count only drops to zero once its whole frame is out.
          handler(ec, bytes);
          if (--gate->control_writes == 0) gate->control_done.cancel();
        });
  }

  // Writes a batch (whole frames) on the socket; `done` runs when it is written or failed.
  // Waits first while Beast has a control frame on the wire or waiting for it (a control frame
  // goes before the next batch, so a steady stream of batches cannot hold back a pong). One
  // batch at a time.
  template <class ConstBuffers, class Done>
  void write_batch(const ConstBuffers& buffers, Done&& done) {
    if (gate_->control_writes > 0 || gate_->control_waiting > 0) {
      gate_->control_done.async_wait(
          [this, buffers, done = std::forward<Done>(done)](beast::error_code) mutable {
            write_batch(buffers, std::move(done));
          });
      return;
    }
    gate_->batch_on_wire = true;
    asio::async_write(socket(), buffers,
                      [gate = gate_, done = std::forward<Done>(done)](beast::error_code ec,
                                                                      std::size_t bytes) mutable {
                        gate->batch_on_wire = false;
                        gate->batch_done.cancel();
                        done(ec, bytes);
                      });
  }

 private:
  struct Gate {
    explicit Gate(const asio::any_io_executor& executor)
        : batch_done(executor, asio::steady_timer::time_point::max()),
          control_done(executor, asio::steady_timer::time_point::max()) {}
    bool batch_on_wire = false;
    int control_writes = 0;   // on the wire
    int control_waiting = 0;  // deferred behind the batch on the wire
    // Never expire; cancelled to wake whoever waits for the other side.
    asio::steady_timer batch_done;
    asio::steady_timer control_done;
  };
  std::shared_ptr<Gate> gate_;
};

// Beast closes a WebSocket with these (found by argument-dependent lookup); the socket's own
// are the right ones, as for a plain tcp_stream.
template <class TeardownHandler>
void async_teardown(beast::role_type role, ClientStream& stream, TeardownHandler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.socket(), std::forward<TeardownHandler>(handler));
}
inline void teardown(beast::role_type role, ClientStream& stream, beast::error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, stream.socket(), ec);
}

using ClientWsStream = websocket::stream<ClientStream>;

}  // namespace hushlane::relay
