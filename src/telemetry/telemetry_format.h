#pragma once

// Text forms shared by the tracking records and the attribution query. Pure functions; any thread.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace arden {

// Bytes per second as MB per second, "%.3f", computed in single precision as the records have
// always been (so 100000000000 reads "95367.430").
std::string formatMegabytesPerSecond(int64_t bytesPerSecond);
// Bytes as GB, "%.3f", in single precision.
std::string formatGigabytes(int64_t bytes);

// ASCII letters lowered; every other byte (UTF-8 included) kept.
std::string asciiLower(std::string_view text);

// Percent-encoding of a URL query component: letters, digits and "-", ".", "_", "~" stay, every
// other byte becomes "%" and two upper-case hex digits.
std::string percentEncode(std::string_view text);

// A moment in UTC, broken down once so that every field of one record agrees.
struct UtcTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t epochSeconds = 0;
};
UtcTime utcTimeFromEpoch(std::time_t seconds);
UtcTime utcNow();
// "%4d-%02d-%02d"
std::string eventDate(const UtcTime& t);
// eventDate, one blank, "%02d:%02d:%02d"
std::string eventTime(const UtcTime& t);

}  // namespace arden
