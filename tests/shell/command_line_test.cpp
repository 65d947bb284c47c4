/*
 * Tests parseCommandLine. A mode keyword counts only in its exact spelling and case and with its
 * exact number of arguments; anything else gives Normal with no overrides. The test also checks
 * the three replace fields and the 31-character cap on override values.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace arden {
namespace {

TEST(CommandLine, ModesByArgumentCount) {
  struct Case {
    std::vector<std::string> argv;
    StartMode mode;
    std::string argument, language, platform, antiAlias;
  } cases[] = {
      {{"l"}, StartMode::Normal, "", "", "", ""},
      {{"l", "make_version", "2_0_1"}, StartMode::MakeVersion, "2_0_1", "", "", ""},
      {{"l", "make_dependence_version", ""}, StartMode::MakeDependenceVersion, "", "", "", ""},
      {{"l", "make_version", "2_0_1", "x"}, StartMode::Normal, "", "", "", ""},
      {{"l", "MAKE_VERSION", "2_0_1"}, StartMode::Normal, "", "", "", ""},
      {{"l", "make_versionx", "2_0_1"}, StartMode::Normal, "", "", "", ""},
      {{"l", "set_language", "en"}, StartMode::Normal, "", "en", "", ""},
      {{"l", "set_language", ""}, StartMode::Normal, "", "", "", ""},
      {{"l", "set_language", "ja", "1"}, StartMode::Normal, "", "ja", "", "1"},
      {{"l", "set_language", "ja", "1", "2"}, StartMode::Normal, "", "", "", ""},
      {{"l", "set_platform", "steam"}, StartMode::Normal, "", "", "steam", ""},
      {{"l", "set_platform", "steam", "x"}, StartMode::Normal, "", "", "", ""},
      {{"l", "replace", "a", "b"}, StartMode::Normal, "", "", "", ""},
  };
  // For example, make_version with one value gives MakeVersion and "2_0_1", but one extra item
  // gives Normal and drops the value. An empty set_language value sets nothing. set_language also
  // accepts a fourth item as the anti-alias option, but not a fifth.
  for (const Case& c : cases) {
    // The printed argv names the failing case in the test output.
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    CommandLine line = parseCommandLine(c.argv);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.modeArgument, c.argument);
    EXPECT_EQ(line.languageOverride, c.language);
    EXPECT_EQ(line.platformOverride, c.platform);
    EXPECT_EQ(line.antiAliasOption, c.antiAlias);
  }
}

TEST(CommandLine, ReplaceTakesItsThreeArguments) {
  // Replace needs three values after the keyword; the table's two-value replace case gave Normal.
  // An empty third value gives an empty replaceProgram.
  CommandLine line = parseCommandLine({"l", "replace", "update/launcher.exe", "launcher.exe", ""});
  EXPECT_EQ(line.mode, StartMode::Replace);
  EXPECT_EQ(line.replaceSource, "update/launcher.exe");
  EXPECT_EQ(line.replaceTarget, "launcher.exe");
  EXPECT_EQ(line.replaceProgram, "");
}

TEST(CommandLine, OverridesKeepAtMost31CharactersWithoutSplittingUtf8) {
  const std::string longAscii(40, 'a');
  EXPECT_EQ(parseCommandLine({"l", "set_platform", longAscii}).platformOverride,
            std::string(31, 'a'));
  std::string wide;
  for (int i = 0; i < 40; ++i)
    wide += "日";
  // 40 copies of a 3-byte character are cut at 31 characters, 93 bytes, so the cap counts
  // characters and the cut falls between whole characters.
  const std::string kept = parseCommandLine({"l", "set_language", wide}).languageOverride;
  EXPECT_EQ(kept.size(), 31u * 3);
}

}  // namespace
}  // namespace arden
