/*
 * Implements a lazily refilled token bucket: take() first adds elapsed seconds times rate, capped
 * at burst, then spends one token, while until_full() does the same refill arithmetic without
 * storing it. The bucket starts full, and a burst below 1 is raised to 1 so that at least one
 * message can pass.
 */
#include "rate_limiter.h"

#include <algorithm>

namespace hushlane::relay {

RateLimiter::RateLimiter(double rate_per_second, double burst)
    : rate_(rate_per_second), burst_(std::max(1.0, burst)), tokens_(burst_), last_(Clock::now()) {}

bool RateLimiter::take(Clock::time_point now) {
  // A time not later than last_ adds nothing, so calls with out-of-order timestamps never drain
  // the bucket.
  if (now > last_) {
    std::chrono::duration<double> elapsed = now - last_;
    tokens_ = std::min(burst_, tokens_ + elapsed.count() * rate_);
    last_ = now;
  }
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  return true;
}

RateLimiter::Clock::duration RateLimiter::until_full(Clock::time_point now) const {
  std::chrono::duration<double> elapsed = now > last_ ? now - last_ : Clock::duration::zero();
  // Example: rate 2, burst 10, 4 tokens and no elapsed time give missing 6 and a wait of 3 s; with
  // rate 0 the bucket never refills, so max is returned.
  double missing = burst_ - std::min(burst_, tokens_ + elapsed.count() * rate_);
  if (missing <= 0) return Clock::duration::zero();
  if (rate_ <= 0) return Clock::duration::max();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(missing / rate_));
}

}  // namespace hushlane::relay
