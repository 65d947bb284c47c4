#include "telemetry/telemetry_format.h"

#include <gtest/gtest.h>

#include "telemetry/machine_id.h"

namespace arden {
namespace {

TEST(TelemetryFormat, SpeedsAndSizesUseSinglePrecision) {
  struct Case {
    int64_t bytes;
    const char* megabytes;
    const char* gigabytes;
  };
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
  EXPECT_EQ(asciiLower("Forum_QQ Ä@Z[`"), "forum_qq Ä@z[`");
}

TEST(TelemetryFormat, DateAndTimeAreUtcWithPadding) {
  const UtcTime t = utcTimeFromEpoch(1700000000);
  EXPECT_EQ(eventDate(t), "2023-11-14");
  EXPECT_EQ(eventTime(t), "2023-11-14 22:13:20");
  const UtcTime early = utcTimeFromEpoch(946688461);  // 2000-01-01 01:01:01
  EXPECT_EQ(eventTime(early), "2000-01-01 01:01:01");
  EXPECT_EQ(early.epochSeconds, 946688461);
}

TEST(MachineId, CpuHashSumsTheSixteenBitHalvesWithoutReducingThem) {
  // "GenuineIntel" with a maximum leaf of 0x16.
  EXPECT_EQ(cpuHashFromRegisters(0x16, 0x756E6547, 0x6C65746E, 0x49656E69),
            0x16u + 0x6547 + 0x756E + 0x746E + 0x6C65 + 0x6E69 + 0x4965);
  EXPECT_EQ(cpuHashFromRegisters(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 8u * 0xFFFF);
}

TEST(MachineId, AdapterValueCombinesTheFirstTwoAdapters) {
  const std::vector<uint8_t> a = {0x00, 0x1A, 0x2B,
                                  0x3C, 0x4D, 0x5E};  // 0x00+0x2B+0x4D, 0x1A+0x3C+0x5E
  const std::vector<uint8_t> b = {0x01, 0x01};
  const std::vector<uint8_t> wraps = {0xFF, 0xFF, 0xFF, 0xFF};  // 0x1FE + 0x1FE00 -> 16 bits
  const uint16_t hashA = 0x78 + (0xB4 << 8);
  EXPECT_EQ(adapterHash16(a), hashA);
  EXPECT_EQ(adapterHash16(b), 0x0101);
  EXPECT_EQ(adapterHash16(wraps), static_cast<uint16_t>(0x1FE + 0x1FE00));

  struct Case {
    std::vector<std::vector<uint8_t>> adapters;
    std::optional<uint32_t> value;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{a}, hashA},
      {{a, b}, 0x0101u * 65536u + hashA},
      {{b, a}, 0x0101u * 65536u + hashA},
      {{b, a, wraps}, 0x0101u * 65536u + hashA},  // only the first two count
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(adapterValue(cases[i].adapters), cases[i].value);
  }
}

TEST(MachineId, UnreadableAdapterListLeavesOnlyNameAndCpuHash) {
  EXPECT_EQ(machineIdText("ARDEN-PC", 270123, std::nullopt), "ARDEN-PC270123");
  EXPECT_EQ(machineIdText("ARDEN-PC", 270123, 0u), "ARDEN-PC2701230");
  EXPECT_EQ(machineIdText("ARDEN-PC", 270123, 4294967295u), "ARDEN-PC2701234294967295");
}

}  // namespace
}  // namespace arden
