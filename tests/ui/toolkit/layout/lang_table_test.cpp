/*
 * Tests the language table: how `load` parses lines in disk mode (`true`) and package mode
 * (`false`), how `lookup` and `contains` answer, the mapping between language indexes and codes,
 * and how `formatText` fills placeholders within a byte limit. Each test builds its own
 * `LangTable`, so no state is shared between them.
 */
#include "ui/toolkit/layout/lang_table.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

// In the table below, whitespace around the id and value is trimmed, `\r` included. A second "="
// drops the whole line (`STRING_EQ`), as does a missing "=" or a ";" in the id. Escaped `\n` and
// `\r` become real characters, and the later of two duplicates wins. An empty value is still
// stored. Control bytes below 30 are stripped (`\x01`, `\x1d`), and the last line counts even
// without a newline.
TEST(LangTableTest, ParsingRules) {
  LangTable t;
  t.load(
      ";语种\n"
      "STRING_CONFIRM=OK\n"
      "  \tSTRING_CANCEL \t=\t Cancel  \r\n"
      "STRING_EQ=a=b\n"
      "STRING_NONE\n"
      "STRING;BAD=x\n"
      "STRING_TWO_LINES=first\\nsecond\\rthird\n"
      "STRING_DUP=old\n"
      "STRING_DUP=new\n"
      "STRING_EMPTY=\n"
      "\x01\x1dSTRING_CTRL=ctrl\x1d\n"
      "=no id\n"
      "STRING_LAST=no final newline",
      true);
  struct Case {
    const char* id;
    bool present;
    const char* text;
  };
  const Case cases[] = {
      {"STRING_CONFIRM", true, "OK"}, {"STRING_CANCEL", true, "Cancel"},
      {"STRING_EQ", false, ""},       {"STRING_NONE", false, ""},
      {"STRING;BAD", false, ""},      {"STRING_TWO_LINES", true, "first\nsecond\rthird"},
      {"STRING_DUP", true, "new"},    {"STRING_EMPTY", true, ""},
      {"STRING_CTRL", true, "ctrl"},  {"STRING_LAST", true, "no final newline"},
      {"STRING_UNKNOWN", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(t.contains(c.id), c.present);
    EXPECT_EQ(t.lookup(c.id), c.text);
  }
  EXPECT_TRUE(t.contains(""));  // "=no id" stores an empty id, like the table it mirrors
}

// 0x1e and 0x1f are 30 and 31, the first bytes at the boundary, so both stay in the value.
TEST(LangTableTest, CharactersAtOrAbove30AreKept) {
  LangTable t;
  t.load(
      "STRING_A=\x1e"
      "text\x1f\n",
      false);
  EXPECT_EQ(t.lookup("STRING_A"), "\x1etext\x1f");
}

TEST(LangTableTest, LongDiskLinesContinueAsNewLines) {
  // From disk a line is read in pieces of at most 4,095 bytes; the rest is a line of its own.
  std::string line = "STRING_LONG=" + std::string(4095 - 12, 'x') + "STRING_TAIL=tail\n";
  // "STRING_LONG=" is 12 bytes, so 12 + 4083 x's fill exactly one 4,095-byte piece. The read then
  // breaks right before "STRING_TAIL=tail", which parses as its own entry.
  LangTable disk;
  disk.load(line, true);
  EXPECT_EQ(disk.lookup("STRING_LONG"), std::string(4095 - 12, 'x'));
  EXPECT_EQ(disk.lookup("STRING_TAIL"), "tail");
  // In package mode the same text is one line with two "=", dropped as `STRING_EQ` was above.
  LangTable package;
  package.load(line, false);  // the package content is parsed whole: two "=" -> nothing
  EXPECT_FALSE(package.contains("STRING_LONG"));
  EXPECT_FALSE(package.contains("STRING_TAIL"));
}

// Each invalid byte (0xFF, 0xFE) becomes U+FFFD, encoded as EF BF BD in UTF-8; the valid letters
// around them are kept.
TEST(LangTableTest, InvalidUtf8BecomesReplacementCharacters) {
  LangTable t;
  t.load(
      "STRING_BAD=a\xff\xfe"
      "b\n",
      false);
  EXPECT_EQ(t.lookup("STRING_BAD"),
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

// A second `load` discards everything the first one stored rather than merging.
TEST(LangTableTest, LoadReplacesTheWholeTable) {
  LangTable t;
  t.load("STRING_A=1\n", false);
  t.load("STRING_B=2\n", false);
  EXPECT_FALSE(t.contains("STRING_A"));
  EXPECT_EQ(t.lookup("STRING_B"), "2");
}

// Indexes 0 to 17 name languages; 18 and -1 fall back to "en". An unknown code gives -1 rather
// than a fallback index.
TEST(LangTableTest, CodesByIndex) {
  EXPECT_EQ(LangTable::codeForIndex(0), "en");
  EXPECT_EQ(LangTable::codeForIndex(1), "zh_CN");
  EXPECT_EQ(LangTable::codeForIndex(11), "th");
  EXPECT_EQ(LangTable::codeForIndex(13), "ar");
  EXPECT_EQ(LangTable::codeForIndex(17), "ms");
  EXPECT_EQ(LangTable::codeForIndex(18), "en");
  EXPECT_EQ(LangTable::codeForIndex(-1), "en");
  EXPECT_EQ(LangTable::indexForCode("pt_BR"), 12);
  EXPECT_EQ(LangTable::indexForCode("xx"), -1);
}

// `%ls` and `%s` take the arguments in order: a missing argument gives "", extra ones are ignored.
// `%%` gives "%", and other specifiers and a trailing "%" stay literal. The cap counts bytes: "中文"
// is 6 bytes, and "文" would add 3 more to reach 9 > 7, so the output stops at 6.
TEST(LangTableTest, FormattingNeverOverflowsOrCrashes) {
  struct Case {
    const char* format;
    std::vector<std::string> args;
    size_t max;
    const char* out;
  };
  const Case cases[] = {
      {"Downloading game resources: %ls", {"1.00M"}, 1024, "Downloading game resources: 1.00M"},
      {"Current version: %s", {"1.2.3"}, 1024, "Current version: 1.2.3"},
      {"%ls of %ls", {"a"}, 1024, "a of "},
      {"no placeholder", {"x", "y"}, 1024, "no placeholder"},
      {"100%% done %d %n %x", {"z"}, 1024, "100% done %d %n %x"},
      {"trailing %", {}, 1024, "trailing %"},
      {"%ls", {std::string(5000, 'y')}, 16, "yyyyyyyyyyyyyyyy"},
      {"中文%ls", {"文字"}, 7, "中文"},  // cut at a character boundary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(formatText(c.format, c.args, c.max), c.out);
  }
}

}  // namespace
}  // namespace ui
