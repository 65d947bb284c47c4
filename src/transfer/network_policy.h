#pragma once

// What one run of the transfer engine has learnt about its base addresses: which of them answer
// byte ranges with whole files, which asked to be left alone for a while (503 with Retry-After),
// and which served wrong bytes for which file. Range transfers consult it before they start, so
// a mirror's fault is paid for once per run, not once per range. Worker thread only.

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace arden {

// Longest time a Retry-After answer may keep a base address out.
inline constexpr int64_t kMaxRetryAfterSeconds = 600;

// Seconds asked for by a Retry-After value, either delta-seconds or an HTTP date (compared with
// now, seconds since the epoch), clamped to [0, kMaxRetryAfterSeconds]; -1 when the value is
// neither.
int64_t parseRetryAfter(const std::string& value, std::time_t now);

class NetworkPolicy {
 public:
  // Forgets everything: a new run starts trusting every address again.
  void reset();

  void markRangesRefused(const std::string& base) { rangesRefused_.insert(base); }
  bool refusesRanges(const std::string& base) const { return rangesRefused_.count(base) != 0; }

  // Keeps base out for ms milliseconds from tick (ticks as transferTick gives them). A shorter
  // hold never cuts a longer one short.
  void holdOut(const std::string& base, int64_t tick, int64_t ms);
  bool heldOut(const std::string& base, int64_t tick) const;

  void markBadBytes(const std::string& filePath, const std::string& base) {
    badBytes_.insert({filePath, base});
  }
  bool servedBadBytes(const std::string& filePath, const std::string& base) const {
    return badBytes_.count({filePath, base}) != 0;
  }

 private:
  struct Hold {
    int64_t since = 0;
    int64_t ms = 0;
  };
  std::set<std::string> rangesRefused_;
  std::map<std::string, Hold> holds_;
  std::set<std::pair<std::string, std::string>> badBytes_;
};

}  // namespace arden
