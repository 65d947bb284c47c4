// The figures of the asset and pre-download pages.

#include "ui/main/asset_text.h"

#include <gtest/gtest.h>

namespace arden {
namespace {

// sizeText steps by 1024 and switches unit only at a whole power: 1048575 bytes is 1023.999 KB,
// rounded to "1024.00KB", while 1048576 is " 1.00M". Gigabytes are the top unit, so 3 TiB reads
// "3072.00G".
TEST(AssetTextTest, SizeTexts) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, " 0.00KB"},
      {1536, " 1.50KB"},
      {1048575, "1024.00KB"},
      {1048576, " 1.00M"},
      {1073741823, "1024.00M"},
      {1073741824, " 1.00G"},
      {int64_t{3} << 40, "3072.00G"},
      {-5, " 0.00KB"},  // impossible: shown as nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(sizeText(c.bytes), c.text);
  }
}

// Hours are not capped at two digits: 2147483647 s = 596523 h 14 min 7 s. Negative input shows as
// zero.
TEST(AssetTextTest, TimeTexts) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},       {59, "00:00:59"}, {3725, "01:02:05"},           {359999, "99:59:59"},
      {360000, "100:00:00"}, {-1, "00:00:00"}, {2147483647, "596523:14:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(timeText(c.seconds), c.text);
  }
}

// The flag puts the percent sign before the number; the two size texts are inserted as given.
TEST(AssetTextTest, PercentTextsPutTheTurkishSignFirst) {
  EXPECT_EQ(downloadPercentText(50.0f, sizeText(1073741824), sizeText(2147483648), true),
            "%50.00 ( 1.00G/ 2.00G)");
  EXPECT_EQ(downloadPercentText(50.0f, sizeText(1073741824), sizeText(2147483648), false),
            "50.00% ( 1.00G/ 2.00G)");
  EXPECT_EQ(downloadPercentText(5.0f, "a", "b", false), " 5.00% (a/b)");
  EXPECT_EQ(wholePercentText(42, true), "%42");
  EXPECT_EQ(wholePercentText(42, false), "42%");
}

TEST(AssetTextTest, CheckCounts) {
  // The packed value carries the first count in the low 16 bits and the second above them: 327682
  // = 5 × 65536 + 2 gives "(2/5)", and 65535 gives "(65535/0)". Zero gives no text.
  EXPECT_EQ(countsText(327682), "(2/5)");
  EXPECT_EQ(countsText(0), "");
  EXPECT_EQ(countsText(65535), "(65535/0)");
}

// Only the first %ls or %s takes the argument and "%%" becomes "%"; every other conversion, a
// second %ls and a lone trailing % are copied as literal text.
TEST(AssetTextTest, TemplatesTakeOneArgumentAndNothingElse) {
  struct Case {
    const char* templ;
    const char* text;
  } cases[] = {
      {"Downloading %ls", "Downloading X"},
      {"%ls done", "X done"},
      {"100%% of %ls", "100% of X"},
      {"%s", "X"},
      // Conversions a translation might carry are shown, never read.
      {"%d %ls %ls %n %x", "%d X %ls %n %x"},
      {"no argument", "no argument"},
      {"ends with %", "ends with %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(fillTemplate(c.templ, "X"), c.text);
  }
}

TEST(AssetTextTest, LongTextsAreCutAtACharacter) {
  // The template alone already fills kMaxLabelText − 1 bytes, so neither inserted character fits
  // and none of its bytes are kept. Likewise, cutting "ab" plus a two-byte character at 3 bytes
  // would split that character, so it is dropped whole.
  std::string templ(kMaxLabelText - 1, 'a');
  templ += "%ls";
  const std::string text = fillTemplate(templ, "\xC3\xA9\xC3\xA9");  // two-byte characters
  EXPECT_EQ(text.size(), kMaxLabelText - 1);
  EXPECT_EQ(cutText("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(cutText("abc", 3), "abc");
}

// progressPercent returns done / total × 100, 100 for 0 of 0, and −1 when done exceeds total or
// either figure is negative.
TEST(AssetTextTest, ProgressOfImpossibleFiguresIsRefused) {
  struct Case {
    int64_t total, done;
    float percent;
  } cases[] = {
      {200, 50, 25.0f}, {100, 100, 100.0f}, {0, 0, 100.0f}, {100, 101, -1.0f},
      {100, -1, -1.0f}, {-5, -6, -1.0f},    {-5, 0, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.done));
    EXPECT_FLOAT_EQ(progressPercent(c.total, c.done), c.percent);
  }
}

}  // namespace
}  // namespace arden
