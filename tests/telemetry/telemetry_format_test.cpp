/*
 * Checks the telemetry text formatters: byte counts shown as megabytes and gigabytes with three
 * decimals in single precision, percent-encoding that keeps only unreserved characters, ASCII-only
 * lower-casing, and UTC date and time strings built from epoch seconds.
 */
#include "telemetry/telemetry_format.h"

#include <gtest/gtest.h>

namespace arden {
namespace {

TEST(TelemetryFormat, SpeedsAndSizesUseSinglePrecision) {
  struct Case {
    int64_t bytes;
    const char* megabytes;
    const char* gigabytes;
  };
  // Megabytes divide by 2^20 and gigabytes by 2^30, so 53687091200 bytes reads 51200.000 MB and
  // 50.000 GB, and -1048576 keeps its sign as -1.000 MB and -0.001 GB.
  const Case cases[] = {
      {0, "0.000", "0.000"},
      // The statistics' reset value; in double precision it would read 95367.432.
      {100000000000, "95367.430", "93.132"},
      {1234567, "1.177", "0.001"},
      {53687091200, "51200.000", "50.000"},
      // 2^34 + 1025 rounds to 2^34 in single precision: 16384.002 MB, not 16384.001.
      {17179870209, "16384.002", "16.000"},
      {-1048576, "-1.000", "-0.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatMegabytesPerSecond(c.bytes), c.megabytes);
    EXPECT_EQ(formatGigabytes(c.bytes), c.gigabytes);
  }
}

TEST(TelemetryFormat, PercentEncodingKeepsOnlyUnreservedCharacters) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"Intel(R) Core(TM) i7", "Intel%28R%29%20Core%28TM%29%20i7"},
      {"a+b=c&d/e?f#g%", "a%2Bb%3Dc%26d%2Fe%3Ff%23g%25"},
      {"zh_CN 中", "zh_CN%20%E4%B8%AD"},
      {"\x01\x7f\xff", "%01%7F%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentEncode(c.text), c.encoded);
  }
}

TEST(TelemetryFormat, LowerCasesAsciiLettersOnly) {
  EXPECT_EQ(asciiLower("Install"), "install");
  // Only A to Z change; the non-ASCII letter and the characters just outside the letter ranges (@,
  // [ and `) stay as they are.
  EXPECT_EQ(asciiLower("Forum_QQ Ä@Z[`"), "forum_qq Ä@z[`");
}

TEST(TelemetryFormat, DateAndTimeAreUtcWithPadding) {
  const UtcTime t = utcTimeFromEpoch(1700000000);
  EXPECT_EQ(eventDate(t), "2023-11-14");
  EXPECT_EQ(eventTime(t), "2023-11-14 22:13:20");
  // A date before any two-digit field grows shows that month, day, hour, minute and second are
  // zero-padded.
  const UtcTime early = utcTimeFromEpoch(946688461);  // 2000-01-01 01:01:01
  EXPECT_EQ(eventTime(early), "2000-01-01 01:01:01");
  EXPECT_EQ(early.epochSeconds, 946688461);
}

}  // namespace
}  // namespace arden
