#pragma once
// Outgoing frames of one WebSocket: a bounded queue with one write in flight. A connection
// whose queue would pass its bounds is too slow to keep; the caller drops it.

#include <deque>
#include <functional>
#include <memory>

#include "net.h"
#include "relay_message.h"

namespace hushlane::relay {

class FrameWriter {
 public:
  FrameWriter(WsStream& ws, std::size_t max_bytes, std::size_t max_frames)
      : ws_(ws), max_bytes_(max_bytes), max_frames_(max_frames) {}

  // Queues a text frame; `owner` is kept alive by the write. False when the queue is full
  // (nothing was queued).
  bool push(Frame frame, const std::shared_ptr<void>& owner);
  // Runs `then` once every queued frame has been written, or at once when none is queued.
  // A failed write forgets `then`.
  void after_flush(std::function<void()> then, const std::shared_ptr<void>& owner);
  // Forgets everything queued; later pushes are ignored.
  void abandon();
  std::size_t queued_bytes() const { return queued_bytes_; }

 private:
  void write_next(const std::shared_ptr<void>& owner);

  WsStream& ws_;
  std::size_t max_bytes_;
  std::size_t max_frames_;
  std::deque<Frame> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool abandoned_ = false;
  std::function<void()> after_flush_;
};

}  // namespace hushlane::relay
