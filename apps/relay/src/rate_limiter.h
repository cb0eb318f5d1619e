#pragma once
// Token bucket for a connection's incoming messages: `burst` messages at once, refilled at
// `rate` per second.

#include <chrono>

namespace hushlane::relay {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(double rate_per_second, double burst);
  // Takes one token; false when the bucket is empty (the message is to be refused).
  bool take(Clock::time_point now = Clock::now());
  // How long until the bucket is full again (zero when it is).
  Clock::duration until_full(Clock::time_point now = Clock::now()) const;

 private:
  double rate_;
  double burst_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace hushlane::relay
