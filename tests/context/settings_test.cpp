/*
 * Checks that parseUserSettings applies a JSON key only when its value has that key's own type,
 * and that userSettingsText writes a fixed sorted layout which parses back. It also checks that
 * parseDownloadLog accepts only whole, non-negative counters, and tests the language table
 * lookups. Each table-driven test starts from non-default values and compares the whole struct, so
 * a rejected value shows up as the old value kept.
 */
#include "context/settings.h"

#include <gtest/gtest.h>

#include "context/language_table.h"

namespace arden {
namespace {

TEST(UserSettingsTest, EachKeyIsAppliedOnlyWithItsOwnType) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    UserSettings expected;
  };
  // start holds a non-default speed and path, so a value that is ignored can be told apart from
  // one reset to its default.
  UserSettings start;
  start.downloadSpeed = 1000;
  start.gamePath = "/old";
  // Copies start and applies one change, building the expected struct for a case that alters only
  // some fields.
  auto with = [&](auto change) {
    UserSettings s = start;
    change(s);
    return s;
  };
  // A string, a fraction or a number above 32 bits leaves downloadSpeed at 1000, yet the parse
  // still returns true; 4294967296 is 2^32, one past the largest unsigned 32-bit value. Only text
  // that is not a JSON object returns false.
  const Case cases[] = {
      {"speed as a string keeps the old value", R"({"downloadSpeed": "2048"})", true, start},
      {"speed as an integer", R"({"downloadSpeed": 2048})", true,
       with([](UserSettings& s) { s.downloadSpeed = 2048; })},
      {"speed as a real", R"({"downloadSpeed": 2048.5})", true, start},
      {"speed beyond 32 bits", R"({"downloadSpeed": 4294967296})", true, start},
      {"flag as a number", R"({"closeToHide": 1, "autoUpdate": false})", true,
       with([](UserSettings& s) { s.autoUpdate = false; })},
      {"path as a number", R"({"gamePath": 5})", true, start},
      {"path in UTF-8 with a backslash", R"({"gamePath": "D:\\游戏"})", true,
       with([](UserSettings& s) { s.gamePath = "D:\\游戏"; })},
      {"language 25 selects en", R"({"languageType": 25})", true,
       with([](UserSettings& s) { s.languageType = 25; })},
      {"language 2 selects ja", R"({"languageType": 2, "predlcLimit": true})", true,
       with([](UserSettings& s) {
         // The expected struct also has languageCode "ja", so parsing languageType derives the
         // code; predlcLimit in the same text is applied as well.
         s.languageType = 2;
         s.languageCode = "ja";
         s.predlcLimit = true;
       })},
      {"not JSON", R"({"downloadSpeed": 2048)", false, start},
      {"an array", R"([1, 2])", false, start},
      {"empty", "", false, start},
  };
  // s is reset to start for every case, so one case's changes cannot carry into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserSettings s = start;
    // Even a failed parse must leave s equal to start.
    EXPECT_EQ(parseUserSettings(c.text, s), c.ok);
    EXPECT_EQ(s, c.expected);
  }
}

TEST(UserSettingsTest, FileTextHoldsTheNineKeysSortedWithTabs) {
  UserSettings s;
  s.gamePath = "C:\\Games\\Ardenvale";
  s.languageType = 3;
  // With only the path and language changed, the text also shows the other seven defaults. Members
  // are in byte order, one per tab-indented line with " : " between name and value, and each
  // backslash of the path is escaped.
  const std::string text = userSettingsText(s);
  EXPECT_EQ(text,
            "{\n\t\"autoUpdate\" : true,\n\t\"automaticStart\" : false,\n\t\"closeToHide\" : "
            "false,\n\t\"downloadLimit\" : false,\n\t\"downloadSpeed\" : 4096,\n\t\"gamePath\" : "
            "\"C:\\\\Games\\\\Ardenvale\",\n\t\"languageType\" : 3,\n\t\"predlcLimit\" : "
            "false,\n\t\"predlcSpeed\" : 4096\n}");
  // languageCode is not among the nine written keys; the parse derives it from languageType 3,
  // giving "ko".
  UserSettings back;
  ASSERT_TRUE(parseUserSettings(text, back));
  EXPECT_EQ(back.gamePath, s.gamePath);
  EXPECT_EQ(back.languageCode, "ko");
}

TEST(DownloadLogTest, CountersMustBeNonNegativeIntegralNumbers) {
  struct Case {
    const char* text;
    bool ok;
    DownloadLog expected;
  };
  // downloadSize 7 is the value that a rejected counter must keep.
  DownloadLog start;
  start.downloadSize = 7;
  auto with = [&](auto change) {
    DownloadLog l = start;
    change(l);
    return l;
  };
  // 5368709120 is above 32 bits and is accepted here, unlike downloadSpeed in UserSettings. -1 and
  // 1.5 are refused, 12.0 counts as the whole number 12, and a counter given as a string is
  // refused.
  const Case cases[] = {
      {R"({"downloadSize": 5368709120})", true,
       with([](DownloadLog& l) { l.downloadSize = 5368709120; })},
      {R"({"downloadSize": -1})", true, start},
      {R"({"downloadSize": 12.0, "downloadTime": 3})", true, with([](DownloadLog& l) {
         l.downloadSize = 12;
         l.downloadTime = 3;
       })},
      {R"({"downloadSize": 1.5, "downloadSpeed": "9"})", true, start},
      {R"({"firstInstall": false, "downloadVersion": "1_2_3"})", true, with([](DownloadLog& l) {
         // downloadVersion must be a string; the number 5 in the next case is ignored.
         l.firstInstall = false;
         l.downloadVersion = "1_2_3";
       })},
      {R"({"downloadVersion": 5})", true, start},
      {"nonsense", false, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DownloadLog l = start;
    EXPECT_EQ(parseDownloadLog(c.text, l), c.ok);
    EXPECT_EQ(l, c.expected);
  }
  // A counter above 32 bits must survive downloadLogText followed by parseDownloadLog unchanged.
  DownloadLog big;
  big.downloadSize = 5368709120;
  DownloadLog back;
  ASSERT_TRUE(parseDownloadLog(downloadLogText(big), back));
  EXPECT_EQ(back, big);
}

TEST(LanguageTableTest, CodesAndLocaleIdentifiers) {
  // Indices outside the table, here 18 and -1, give "en".
  EXPECT_EQ(languageCode(1), "zh_CN");
  EXPECT_EQ(languageCode(17), "ms");
  EXPECT_EQ(languageCode(18), "en");
  EXPECT_EQ(languageCode(-1), "en");
  // languageIndex is the reverse lookup and returns -1 for an unknown code.
  EXPECT_EQ(languageIndex("pt_BR"), 12);
  EXPECT_EQ(languageIndex("xx"), -1);
  struct Case {
    int id, index;
  } cases[] = {{2052, 1}, {133124, 1}, {1041, 2},   {1042, 3},  {5124, 4}, {20490, 9}, {3082, 9},
               {1025, 0}, {15361, 13}, {66567, 15}, {2110, 17}, {1033, 0}, {0, 0}};
  // 133124 (0x20804) differs from 2052 (0x0804) only above the low 16 bits, and both map to index
  // 1. 20490 and 3082 both give 9, and 0 gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(languageForLocaleId(c.id), c.index);
  }
}

}  // namespace
}  // namespace arden
