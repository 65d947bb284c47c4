/*
 * Checks parseThemeConfig, which reads a theme JSON text for one language into ThemeTexts. The
 * result holds titles, overwrite strings, links keyed by section name, and jump items that each
 * carry two images, a tooltip id and a link key. Per-language values come from the requested
 * language's entry, falling back to "en". Members of a wrong type are skipped without failing the
 * parse, and only text that is not a JSON object fails, leaving the output untouched.
 */
#include "context/theme_config.h"

#include <gtest/gtest.h>

#include "manifest/file_util.h"

namespace arden {
namespace {

// Reads a file from the context test data folder. EXPECT rather than ASSERT lets it return empty
// text on failure, which then fails the caller's parse assertion.
std::string fixture(const std::string& name) {
  std::string text;
  EXPECT_TRUE(readWholeFile(std::string(ARDEN_TEST_DATA) + "/context/" + name, text)) << name;
  return text;
}

TEST(ThemeConfigTest, SectionsFallBackToEnglish) {
  ThemeTexts theme;
  // The expected links show requested-language values where the fixture has them and English ones
  // otherwise; a Forum element named discord yields the key "Forum_discord".
  ASSERT_TRUE(parseThemeConfig(fixture("common_config.json"), "zh_CN", theme));
  EXPECT_EQ(theme.titles["title_main"], "Ardenvale");
  EXPECT_EQ(theme.titles["title_sub"], "The long road");
  EXPECT_EQ(theme.links["Privacy"], "https://example.org/zh/privacy");
  EXPECT_EQ(theme.links["Service"], "https://example.org/en/service");
  EXPECT_EQ(theme.links["Forum_discord"], "https://example.org/discord");
  EXPECT_EQ(theme.links["FAQ"], "https://example.org/zh/faq");
  EXPECT_EQ(theme.links.count("Forum_nohot"), 0u);
  const std::vector<JumpItem> expected = {
      {"../menu/discord_n.png", "../menu/discord_h.png", "STRING_TIP_DISCORD", "Forum_discord"},
      {"../menu/img_icon_faq_normal.png", "../menu/img_icon_faq_hot.png", "STRING_TIP_FAQ_ZH",
       "FAQ"},
  };
  // Jump items are compared in order, each pairing a normal and a hot image with a tooltip id and
  // the link key it opens.
  EXPECT_EQ(theme.jumpItems, expected);
  ASSERT_EQ(theme.overwriteStrings.size(), 1u);
  EXPECT_EQ(theme.overwriteStrings[0].first, "STRING_START_GAME");
}

TEST(ThemeConfigTest, WrongTypesAreSkippedAndTheRestIsRead) {
  ThemeTexts theme;
  // OverwriteStrings as an object, Titles as an array of a number, Privacy.en as a number and
  // Forum.en as a string are each the wrong shape and are dropped. Service.ja and FAQ.en.url are
  // still read.
  ASSERT_TRUE(parseThemeConfig(R"({"OverwriteStrings": {"key": "x"}, "Titles": [1],
      "Privacy": {"en": 5}, "Service": {"ja": "https://s/ja"}, "Forum": {"en": "x"},
      "FAQ": {"NormalImage": "n.png", "HotImage": "h.png", "en": {"url": "https://faq/"}}})",
                               "ja", theme));
  EXPECT_TRUE(theme.titles.empty());
  EXPECT_TRUE(theme.overwriteStrings.empty());
  EXPECT_EQ(theme.links.count("Privacy"), 0u);
  EXPECT_EQ(theme.links["Service"], "https://s/ja");
  EXPECT_EQ(theme.links["FAQ"], "https://faq/");
  ASSERT_EQ(theme.jumpItems.size(), 1u);
  // FAQ yields a jump item even though the config gives it no tooltip; tooltipId is then empty.
  EXPECT_EQ(theme.jumpItems[0].tooltipId, "");

  // keep starts with a link, so the checks below prove that broken text and a top-level array both
  // fail and leave the output as it was.
  ThemeTexts keep;
  keep.links["x"] = "y";
  EXPECT_FALSE(parseThemeConfig("{oops", "en", keep));
  EXPECT_FALSE(parseThemeConfig("[]", "en", keep));
  EXPECT_EQ(keep.links["x"], "y");
}

TEST(ThemeConfigTest, ForumElementKeysComeFromTheirNames) {
  struct Case {
    const char* element;
    const char* key;  // nullptr: no link and no jump item
  };
  // The key is "Forum_" plus the element's name, even an empty one. A missing or non-string name,
  // or an empty NormalImage, drops the element entirely, adding neither a link nor a jump item.
  const Case cases[] = {
      {R"({"name": "reddit", "url": "u", "NormalImage": "n", "HotImage": "h"})", "Forum_reddit"},
      {R"({"name": "", "url": "u", "NormalImage": "n", "HotImage": "h"})", "Forum_"},
      {R"({"url": "u", "NormalImage": "n", "HotImage": "h"})", nullptr},
      {R"({"name": 7, "url": "u", "NormalImage": "n", "HotImage": "h"})", nullptr},
      {R"({"name": "x", "url": "u", "NormalImage": "", "HotImage": "h"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    ThemeTexts theme;
    ASSERT_TRUE(
        parseThemeConfig(std::string(R"({"Forum": {"en": [)") + c.element + "]}}", "en", theme));
    if (!c.key) {
      EXPECT_TRUE(theme.links.empty());
      EXPECT_TRUE(theme.jumpItems.empty());
      continue;
    }
    EXPECT_EQ(theme.links[c.key], "u");
    ASSERT_EQ(theme.jumpItems.size(), 1u);
    EXPECT_EQ(theme.jumpItems[0].linkKey, c.key);
  }
}

}  // namespace
}  // namespace arden
