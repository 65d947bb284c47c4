/*
 * Parses Retry-After values into bounded second counts and keeps NetworkPolicy's per-run memory:
 * bases that refuse ranges, timed holds keyed by base, and (file, base) pairs that served bad
 * bytes. Holds compare ticks only through tickDelta, so every tick passed in must come from the
 * same clock.
 */
#include "transfer/network_policy.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "transfer/transfer_util.h"

namespace arden {

namespace {

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form servers send; -1 otherwise.
std::time_t parseHttpDate(const std::string& text) {
  struct tm tm {};
  // The whole text must match the format; anything left after "GMT" makes the result -1.
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0')
    return -1;
  // timegm reads the fields as UTC, which matches the literal GMT zone.
  return timegm(&tm);
}

}  // namespace

int64_t parseRetryAfter(const std::string& value, std::time_t now) {
  size_t first = value.find_first_not_of(" \t");
  size_t last = value.find_last_not_of(" \t\r\n");
  if (first == std::string::npos)
    return -1;
  const std::string text = value.substr(first, last - first + 1);
  int64_t seconds = -1;
  // A text of digits only is delta-seconds: "1200000" has seven digits, so it becomes the cap
  // without calling stoll.
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // Anything longer than the cap is the cap; parse no further than needed.
    seconds = text.size() > 6 ? kMaxRetryAfterSeconds : std::stoll(text);
  } else {
    const std::time_t when = parseHttpDate(text);
    if (when < 0)
      return -1;
    // A date already past gives 0, not a negative wait.
    seconds = std::max<int64_t>(0, static_cast<int64_t>(when) - static_cast<int64_t>(now));
  }
  return std::min(seconds, kMaxRetryAfterSeconds);
}

void NetworkPolicy::reset() {
  rangesRefused_.clear();
  holds_.clear();
  badBytes_.clear();
}

void NetworkPolicy::holdOut(const std::string& base, int64_t tick, int64_t ms) {
  auto it = holds_.find(base);
  if (it != holds_.end()) {
    // Time the current hold still has; with 8000 ms left, a new hold of 5000 ms changes nothing.
    const int64_t left = it->second.ms - tickDelta(it->second.since, tick);
    if (left >= ms)
      return;
  }
  holds_[base] = {tick, ms};
}

bool NetworkPolicy::heldOut(const std::string& base, int64_t tick) const {
  auto it = holds_.find(base);
  return it != holds_.end() && tickDelta(it->second.since, tick) < it->second.ms;
}

}  // namespace arden
