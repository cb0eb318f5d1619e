#include "frame_writer.h"

namespace hushlane::relay {

bool FrameWriter::push(Frame frame, const std::shared_ptr<void>& owner) {
  if (abandoned_ || !frame) return true;
  if (queue_.size() >= max_frames_ || queued_bytes_ + frame->size() > max_bytes_) return false;
  queued_bytes_ += frame->size();
  queue_.push_back(std::move(frame));
  if (!writing_) write_next(owner);
  return true;
}

void FrameWriter::after_flush(std::function<void()> then, const std::shared_ptr<void>& owner) {
  (void)owner;
  if (abandoned_) return;
  if (!writing_) {
    then();
    return;
  }
  after_flush_ = std::move(then);
}

void FrameWriter::abandon() {
  abandoned_ = true;
  queue_.clear();
  queued_bytes_ = 0;
  after_flush_ = nullptr;
}

void FrameWriter::write_next(const std::shared_ptr<void>& owner) {
  if (queue_.empty()) {
    writing_ = false;
    if (auto then = std::move(after_flush_)) {
      after_flush_ = nullptr;
      then();
    }
    return;
  }
  writing_ = true;
  ws_.text(true);
  const Frame& front = queue_.front();
  ws_.async_write(asio::buffer(*front), [this, owner](beast::error_code ec, std::size_t) {
    if (abandoned_) return;
    if (ec) {
      abandon();
      return;
    }
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
    write_next(owner);
  });
}

}  // namespace hushlane::relay
