/*
 * Implements FrameWriter. push appends to a bounded deque and starts a write only when none is
 * running. Each completion pops the frames it carried and starts the next write, until the queue
 * is empty; then a pending after_flush callback runs. For client streams the writer builds the
 * WebSocket headers itself and hands headers and texts as one buffer list to write_batch. Other
 * streams write one frame per Beast async_write. Any write error abandons the writer, dropping the
 * queue and the callback.
 */
#include "frame_writer.h"

#include <algorithm>
#include <type_traits>

namespace hushlane::relay {
namespace {
// Two buffers per frame (header, text); the kernel takes up to 1024 in one call, Asio 64.
constexpr std::size_t kBatchFrames = 32;
}  // namespace

// Examples: 100 bytes gives 0x81 0x64 (2 bytes). 300 bytes gives 0x81 126 0x01 0x2C (4 bytes).
// 70000 bytes gives 0x81 127 and then the size as 8 big-endian bytes (10 bytes). The mask bit is
// never set.
std::size_t text_frame_header(std::size_t size, std::array<std::uint8_t, 10>& out) {
  out[0] = 0x81;  // FIN, text
  if (size < 126) {
    out[1] = static_cast<std::uint8_t>(size);
    return 2;
  }
  if (size <= 0xffff) {
    out[1] = 126;
    out[2] = static_cast<std::uint8_t>(size >> 8);
    out[3] = static_cast<std::uint8_t>(size);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(size >> (8 * (7 - i)));
  return 10;
}

template <class Stream>
bool FrameWriter<Stream>::push(Frame frame, const std::shared_ptr<void>& owner) {
  // An abandoned writer and a null frame both report success, so a caller drops a connection only
  // for a full queue.
  if (abandoned_ || !frame) return true;
  // Both bounds count what is already queued, including frames in flight. For example, with
  // max_frames 2 and two frames queued, a third push returns false and queues nothing.
  if (queue_.size() >= max_frames_ || queued_bytes_ + frame->size() > max_bytes_) return false;
  queued_bytes_ += frame->size();
  queue_.push_back(std::move(frame));
  if (!writing_) write_next(owner);
  return true;
}

template <class Stream>
void FrameWriter<Stream>::after_flush(std::function<void()> then) {
  if (abandoned_) return;
  if (!writing_) {
    then();
    return;
  }
  after_flush_ = std::move(then);
}

template <class Stream>
void FrameWriter<Stream>::abandon() {
  abandoned_ = true;
  queue_.clear();
  queued_bytes_ = 0;
  in_flight_ = 0;
  after_flush_ = nullptr;
}

template <class Stream>
void FrameWriter<Stream>::write_next(const std::shared_ptr<void>& owner) {
  if (queue_.empty()) {
    writing_ = false;
    // The callback is moved out and cleared before it runs, so it runs once.
    if (auto then = std::move(after_flush_)) {
      after_flush_ = nullptr;
      then();
    }
    return;
  }
  writing_ = true;
  if constexpr (std::is_same_v<Stream, ClientWsStream>) {
    // After a close frame (sent or received) no data frame may follow.
    if (!ws_.is_open()) {
      abandon();
      return;
    }
    // At most kBatchFrames frames, that is 64 buffers, go out per write. headers_ holds one header
    // per batched frame, and buffers_ points into it and into the queued texts until written()
    // runs.
    in_flight_ = std::min(queue_.size(), kBatchFrames);
    headers_.resize(in_flight_);
    buffers_.clear();
    for (std::size_t i = 0; i < in_flight_; ++i) {
      const std::string& text = *queue_[i];
      std::size_t header_size = text_frame_header(text.size(), headers_[i]);
      buffers_.emplace_back(headers_[i].data(), header_size);
      buffers_.emplace_back(text.data(), text.size());
    }
    ws_.next_layer().write_batch(
        buffers_, [this, owner](beast::error_code ec, std::size_t) { written(ec, owner); });
  } else {
    in_flight_ = 1;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()),
                    [this, owner](beast::error_code ec, std::size_t) { written(ec, owner); });
  }
}

template <class Stream>
void FrameWriter<Stream>::written(beast::error_code ec, const std::shared_ptr<void>& owner) {
  if (abandoned_) return;
  if (ec) {
    abandon();
    return;
  }
  // Only the frames of the completed write are popped. Frames pushed during the write stay queued
  // for the next one.
  for (; in_flight_ > 0; --in_flight_) {
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
  }
  write_next(owner);
}

template class FrameWriter<ClientWsStream>;
template class FrameWriter<WsStream>;

}  // namespace hushlane::relay
