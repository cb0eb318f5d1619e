#pragma once
// Outgoing frames of one WebSocket: a bounded queue with one write in flight. A connection
// whose queue would pass its bounds is too slow to keep; the caller drops it.
//
// On a client's stream every write takes all the frames queued meanwhile (up to a batch) in one
// system call, in queue order; on a federation link (where Beast must mask nothing but frames
// are few and large) each frame is one Beast write.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "client_stream.h"
#include "net.h"
#include "relay_message.h"

namespace hushlane::relay {

template <class Stream>
class FrameWriter {
 public:
  FrameWriter(Stream& ws, std::size_t max_bytes, std::size_t max_frames)
      : ws_(ws), max_bytes_(max_bytes), max_frames_(max_frames) {}

  // Queues a text frame; `owner` is kept alive by the write. False when the queue is full
  // (nothing was queued).
  bool push(Frame frame, const std::shared_ptr<void>& owner);
  // Runs `then` once every queued frame has been written, or at once when none is queued.
  // A failed write forgets `then`.
  void after_flush(std::function<void()> then);
  // Forgets everything queued; later pushes are ignored.
  void abandon();
  std::size_t queued_bytes() const { return queued_bytes_; }

 private:
  void write_next(const std::shared_ptr<void>& owner);
  void written(beast::error_code ec, const std::shared_ptr<void>& owner);

  Stream& ws_;
  std::size_t max_bytes_;
  std::size_t max_frames_;
  std::deque<Frame> queue_;
  std::size_t queued_bytes_ = 0;
  // Frames of the write in flight (the front of `queue_`) and their WebSocket headers.
  std::size_t in_flight_ = 0;
  std::vector<std::array<std::uint8_t, 10>> headers_;
  std::vector<asio::const_buffer> buffers_;
  bool writing_ = false;
  bool abandoned_ = false;
  std::function<void()> after_flush_;
};

// The header of an unmasked, final text frame of `size` bytes (as a server sends it), written
// to `out`; returns its length (2, 4 or 10 bytes).
std::size_t text_frame_header(std::size_t size, std::array<std::uint8_t, 10>& out);

extern template class FrameWriter<ClientWsStream>;
extern template class FrameWriter<WsStream>;

}  // namespace hushlane::relay
