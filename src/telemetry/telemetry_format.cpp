/*
 * Formats telemetry fields: byte counts scaled to MiB per second or GiB as three-decimal text,
 * ASCII lowercasing, percent encoding, and UTC broken-down time with date and date-time strings.
 */
#include "telemetry/telemetry_format.h"

#include <cstdio>

namespace arden {
namespace {

std::string formatScaled(int64_t value, float scale) {
  // The scaling is done in float, whose 24-bit mantissa rounds large byte counts; for example,
  // 1572864 times 2^-20 gives "1.500".
  const float scaled = static_cast<float>(value) * scale;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(scaled));
  return text;
}

}  // namespace

std::string formatMegabytesPerSecond(int64_t bytesPerSecond) {
  return formatScaled(bytesPerSecond, 0x1p-20f);
}

std::string formatGigabytes(int64_t bytes) {
  return formatScaled(bytes, 0x1p-30f);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      // Only A to Z change; every other byte, including non-ASCII ones, passes through untouched.
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // Working on the unsigned value keeps bytes from 0x80 up indexing kHex correctly: a space
    // becomes "%20" and byte 0xE9 becomes "%E9".
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

UtcTime utcTimeFromEpoch(std::time_t seconds) {
  std::tm tm{};
  UtcTime t;
  t.epochSeconds = static_cast<int64_t>(seconds);
  // If conversion fails, only epochSeconds is set and the other fields keep their defaults.
  if (gmtime_r(&seconds, &tm) == nullptr) {
    return t;
  }
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

UtcTime utcNow() {
  return utcTimeFromEpoch(std::time(nullptr));
}

std::string eventDate(const UtcTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%4d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

std::string eventTime(const UtcTime& t) {
  char text[32];
  // The leading space separates the time from the date that eventDate puts in front of it.
  std::snprintf(text, sizeof text, " %02d:%02d:%02d", t.hour, t.minute, t.second);
  return eventDate(t) + text;
}

}  // namespace arden
