/*
 * Tests the system facts. Facts read from os-release, cpuinfo and machine-id files are given by
 * path. The per-application machine ID is a keyed digest. The live kernel, host, clock and adapter
 * facts are checked for their shape, the CPUID vendor is checked against /proc/cpuinfo, and locale
 * names are mapped and looked up in the environment in order. The balloon record's fixed-size byte
 * form is also tested.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "platform/balloon_record.h"
#include "platform_test_util.h"

namespace arden {
namespace {

using testing::TempFolder;

TEST(SystemInfoTest, FileBackedFactsAreReadFromTheirFiles) {
  TempFolder folder;
  // Only PRETTY_NAME is wanted, with its quotes removed; NAME is there so that a wrong key would
  // be caught.
  std::ofstream(folder / "os-release")
      << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
  // The model name line is chosen over the processor and vendor lines, and its value starts after
  // the tab and ": ".
  std::ofstream(folder / "cpuinfo") << "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                    << "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n";
  std::ofstream(folder / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  EXPECT_EQ(osPrettyName(folder / "os-release"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(cpuModelName(folder / "cpuinfo"), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(machineGuidText(folder / "machine-id"), "0123456789abcdef0123456789abcdef");
  // A missing file gives an empty string for each fact rather than an error.
  EXPECT_EQ(osPrettyName(folder / "missing"), "");
  EXPECT_EQ(cpuModelName(folder / "missing"), "");
  EXPECT_EQ(machineGuidText(folder / "missing"), "");
}

// The reported machine ID is derived per application and never the machine-id itself; the
// expected values are HMAC-SHA256 (RFC 2104) computed outside this code.
TEST(SystemInfoTest, MachineAppIdIsAKeyedDigestNeverTheRawId) {
  TempFolder folder;
  std::ofstream(folder / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  std::ofstream(folder / "other-id") << "fedcba9876543210fedcba9876543210\n";
  std::ofstream(folder / "empty") << "\n";
  struct Case {
    const char* name;
    const char* key;
    const char* file;
    const char* expected;
  };
  // Each case changes one input, the key or the machine-id, from the first case, so the differing
  // digests show that both inputs enter it. Both a file holding only a newline and a missing file
  // give "".
  const Case cases[] = {
      {"the application key", "app-key-1", "machine-id", "70642bf2d2c3bc085afc1b5f1784c60a"},
      {"another key", "app-key-2", "machine-id", "e5dd7cc4b4549deb7bfb0af929cff355"},
      {"another machine", "app-key-1", "other-id", "c65a34a341da4aa6b717a485ddd636e4"},
      {"no machine-id", "app-key-1", "empty", ""},
      {"no file", "app-key-1", "missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = machineAppId(c.key, folder / c.file);
    EXPECT_EQ(id, c.expected);
    // A second call must give the same text, so the digest depends on nothing but the key and the
    // file.
    EXPECT_EQ(machineAppId(c.key, folder / c.file), id);  // stable
    if (!id.empty()) {
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
      // The derived ID must never equal the raw machine-id text it was made from.
      EXPECT_NE(id, machineGuidText(folder / c.file));
    }
  }
}

TEST(SystemInfoTest, LiveFactsHaveTheirShapes) {
  // The whole version string must be three dotted numbers, so kernelVersion may carry no suffix.
  EXPECT_TRUE(std::regex_match(kernelVersion(), std::regex(R"(\d+\.\d+\.\d+)"))) << kernelVersion();
  EXPECT_FALSE(hostName().empty());
  std::string date, time;
  utcDateTime(date, time);
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << date;
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{2}:\d{2}:\d{2})"))) << time;
  // With no adapters the loop does not run; each address has between 1 and 8 bytes.
  for (const auto& mac : adapterAddresses()) {
    EXPECT_FALSE(mac.empty());
    EXPECT_LE(mac.size(), 8u);
  }
}

TEST(SystemInfoTest, CpuidLeafZeroNamesTheVendorOfCpuinfo) {
  std::array<uint32_t, 4> regs{};
  if (!cpuidLeaf0(regs))
    GTEST_SKIP() << "no CPUID on this processor";
  // The vendor text is EBX, EDX, ECX.
  char vendor[13] = {};
  // regs holds EAX, EBX, ECX, EDX in that order, so the vendor is taken from indices 1, 3, 2;
  // vendor[12] stays 0 to end the text.
  std::memcpy(vendor, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  std::ifstream in("/proc/cpuinfo");
  std::string line, expected;
  while (std::getline(in, line))
    if (line.rfind("vendor_id", 0) == 0) {
      // The value begins two characters after the colon, past ": ".
      expected = line.substr(line.find(':') + 2);
      break;
    }
  if (expected.empty())
    GTEST_SKIP() << "cpuinfo names no vendor";
  EXPECT_EQ(std::string(vendor), expected);
}

TEST(SystemInfoTest, LocaleNamesMapToIdentifiersAndCountries) {
  struct Case {
    const char* name;
    int id;
    const char* country;
  } cases[] = {
      {"ja_JP.UTF-8", 1041, "JP"},
      {"zh_CN.UTF-8", 2052, "CN"},
      {"zh_TW", 1028, "TW"},
      {"de_AT.UTF-8@euro", 3079, "AT"},
      {"pt_BR", 1046, "BR"},
      {"es_MX.UTF-8", 2058, "MX"},
      {"fr", 1036, ""},
      {"C", 0, ""},
      {"POSIX", 0, ""},
      {"", 0, ""},
      {"xx_YY", 0, "YY"},
      {"en_US.UTF-8", 1033, "US"},
  };
  // The codeset and the modifier (".UTF-8", "@euro") do not change the identifier. The country is
  // the part after the underscore even when the pair is unknown, so "xx_YY" gives 0 and "YY". "C",
  // "POSIX" and "" give 0 and no country.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localeIdFromName(c.name), c.id);
    EXPECT_EQ(localeCountry(c.name), c.country);
  }
}

// With all three set, LC_ALL wins. With LC_ALL removed, LC_MESSAGES is used. An empty LC_MESSAGES
// is skipped like an unset one. With nothing set the name is empty.
TEST(SystemInfoTest, LocaleComesFromLcAllThenLcMessagesThenLang) {
  setenv("LANG", "ko_KR.UTF-8", 1);
  setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(userLocaleName(), "de_DE.UTF-8");
  unsetenv("LC_ALL");
  EXPECT_EQ(userLocaleName(), "ja_JP.UTF-8");
  setenv("LC_MESSAGES", "", 1);
  EXPECT_EQ(userLocaleName(), "ko_KR.UTF-8");
  unsetenv("LANG");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(userLocaleName(), "");
}

TEST(BalloonRecordTest, RecordsRoundTripAndOddOnesNeverFail) {
  // The title mixes CJK and an emoji outside the basic plane, so both multi-byte and paired units
  // must survive the round trip.
  BalloonRecord r{"标题 🎮", "text", "/usr/share/sounds/x.oga", 0xABCDEF};
  BalloonRecord back;
  std::string error;
  ASSERT_TRUE(parseBalloonRecord(balloonRecordBytes(r), back, error)) << error;
  EXPECT_EQ(back, r);

  // Over-long texts are cut to their field.
  BalloonRecord longOne{std::string(100, 'T'), std::string(300, 'x'), "", 0};
  // The title keeps 63 characters and the text keeps 255; longer texts are cut, not refused.
  ASSERT_TRUE(parseBalloonRecord(balloonRecordBytes(longOne), back, error));
  EXPECT_EQ(back.title, std::string(63, 'T'));
  EXPECT_EQ(back.text, std::string(255, 'x'));

  // Fields without a NUL and a lone surrogate.
  std::string bytes(kBalloonRecordSize, 'A');
  bytes[0] = '\x00';
  bytes[1] = '\xD8';
  ASSERT_TRUE(parseBalloonRecord(bytes, back, error));
  // The lone surrogate at the title's start decodes to U+FFFD, bytes EF BF BD, instead of failing.
  EXPECT_EQ(back.title.substr(0, 3), "\xEF\xBF\xBD");
  // The paired 'A' bytes read as U+4141, which takes 3 UTF-8 bytes each: 256 × 3 = 768.
  EXPECT_EQ(back.text.size(), 256u * 3);  // 256 units of U+4141, cut at the field's end

  // A record even one byte short of kBalloonRecordSize is refused with an error, as is an empty
  // one.
  EXPECT_FALSE(parseBalloonRecord(bytes.substr(1), back, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(parseBalloonRecord("", back, error));
}

}  // namespace
}  // namespace arden
