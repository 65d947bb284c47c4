/*
 * A token bucket measured in bytes. refill earns rate_ bytes per 1000 ticks, up to burst(). spend
 * may leave tokens_ negative, and waitMs turns that debt into a wait. setRate settles what was
 * earned at the old rate before it switches.
 */
#include "transfer/rate_limiter.h"

#include <algorithm>
#include <cmath>

#include "transfer/transfer_util.h"

namespace arden {

namespace {

// Floor for burst(): at 64 KiB/s a quarter second is 16384 bytes, so the burst is 32768.
constexpr int64_t kMinBurst = 32 * 1024;

}  // namespace

void RateLimiter::setRate(int64_t bytesPerSecond, int64_t tick) {
  const int64_t rate = std::max<int64_t>(0, bytesPerSecond);
  if (rate == rate_)
    return;
  // Time before the change is earned at the old rate.
  refill(tick);
  rate_ = rate;
  lastTick_ = tick;
  // A lower limit must not start with the savings of a higher one.
  tokens_ = std::min(tokens_, static_cast<double>(burst()));
}

int64_t RateLimiter::burst() const {
  return std::max(kMinBurst, rate_ / 4);
}

void RateLimiter::refill(int64_t tick) {
  if (!limited()) {
    lastTick_ = tick;
    return;
  }
  const int64_t elapsed = tickDelta(lastTick_, tick);
  if (elapsed <= 0)
    return;
  lastTick_ = tick;
  tokens_ = std::min(static_cast<double>(burst()),
                     tokens_ + static_cast<double>(rate_) * static_cast<double>(elapsed) / 1000.0);
}

bool RateLimiter::spend(int64_t n) {
  if (!limited())
    return true;
  if (tokens_ <= 0)
    return false;
  tokens_ -= static_cast<double>(n);
  return true;
}

int64_t RateLimiter::waitMs() const {
  if (hasTokens())
    return 0;
  // Time to climb back to one token: at rate 1000 with tokens_ at -499, (1 + 499) * 1000 / 1000
  // gives 500 ms.
  return static_cast<int64_t>(std::ceil((1.0 - tokens_) * 1000.0 / static_cast<double>(rate_)));
}

}  // namespace arden
