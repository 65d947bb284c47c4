#pragma once

// The engine's speed limit: one token bucket that every range transfer draws from, so the limit is
// the total rate of all of them, whether they share one multiplexed connection or each have their
// own. A transfer that finds the bucket empty is held (paused) and the held ones are let go again
// in the order they were held, so every file keeps moving. Worker thread only.

#include <cstdint>

namespace arden {

class RateLimiter {
 public:
  // bytesPerSecond 0 lifts the limit. tick is in milliseconds, as transferTick gives them.
  void setRate(int64_t bytesPerSecond, int64_t tick);
  int64_t rate() const { return rate_; }
  bool limited() const { return rate_ > 0; }

  // Adds what the time since the last refill has earned, up to one burst.
  void refill(int64_t tick);
  // Spends n bytes when the bucket is not empty; it may then run into debt, which is paid back
  // before anything else is spent. False when it is empty and the caller has to wait.
  bool spend(int64_t n);
  bool hasTokens() const { return !limited() || tokens_ > 0; }
  // Milliseconds until the bucket holds tokens again; 0 when it does now.
  int64_t waitMs() const;

  // Largest amount the bucket holds after an idle stretch: a quarter of a second's worth, and never
  // less than one chunk a transfer typically delivers.
  int64_t burst() const;

 private:
  int64_t rate_ = 0;
  double tokens_ = 0;
  int64_t lastTick_ = 0;
};

}  // namespace arden
