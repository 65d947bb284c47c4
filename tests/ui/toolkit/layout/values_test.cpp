/*
 * Checks the layout value parsers against tables of inputs: sizes, rectangles, colours, booleans,
 * image attribute strings and package entry names. Each row pairs an input with whether parsing
 * should succeed and, on success, the value expected. Outputs of failed parses are never checked,
 * and SCOPED_TRACE labels any failure with its input.
 */
#include "ui/toolkit/layout/values.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(ValuesTest, SizesAndRectangles) {
  struct Case {
    const char* text;
    bool ok;
    int size;
  };
  // A size is a non-negative integer, with spaces around it allowed, or the lowercase keywords
  // stretch or auto. A sign, a unit, an empty string or other capitals are refused.
  const Case sizes[] = {{"120", true, 120},
                        {"stretch", true, kSizeStretch},
                        {"auto", true, kSizeAuto},
                        {" 7 ", true, 7},
                        {"-3", false, 0},
                        {"12px", false, 0},
                        {"", false, 0},
                        {"Stretch", false, 0}};
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.text);
    int v = 0;
    EXPECT_EQ(parseSize(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.size);
    }
  }
  struct RectCase {
    const char* text;
    bool ok;
    UiRect rect;
  };
  // Missing trailing components become zero, and an empty string gives all zeros. A fifth value, a
  // non-number or an empty component between commas fails.
  const RectCase rects[] = {
      {"30", true, {30, 0, 0, 0}},
      {"30,-6", true, {30, -6, 0, 0}},
      {"0,0,8", true, {0, 0, 8, 0}},
      {"1,2,3,4", true, {1, 2, 3, 4}},
      {" 5 , 6 ,7, 8", true, {5, 6, 7, 8}},
      {"", true, {0, 0, 0, 0}},
      {"1,2,3,4,5", false, {}},
      {"a,1", false, {}},
      {"1,,3", false, {}},
  };
  for (const RectCase& c : rects) {
    SCOPED_TRACE(c.text);
    // Starting from 9s shows that omitted components are reset: "30" must give 30,0,0,0, not
    // 30,9,9,9.
    UiRect r{9, 9, 9, 9};
    EXPECT_EQ(parseRect(c.text, r), c.ok);
    if (c.ok) {
      EXPECT_EQ(r, c.rect);
    }
  }
}

TEST(ValuesTest, ColoursAndBooleans) {
  uint32_t argb = 0;
  EXPECT_TRUE(parseColorValue("#80000000", argb));
  EXPECT_EQ(argb, 0x80000000u);
  EXPECT_TRUE(parseColorValue("#ff006DD9", argb));
  EXPECT_EQ(argb, 0xFF006DD9u);
  // Six hex digits mean opaque, so #102030 gives 0xFF102030, while eight digits keep their own
  // alpha. Hex case does not matter, but the leading # is required.
  EXPECT_TRUE(parseColorValue("#102030", argb));
  EXPECT_EQ(argb, 0xFF102030u);
  EXPECT_FALSE(parseColorValue("ff006DD9", argb));
  EXPECT_FALSE(parseColorValue("#ff006DZ9", argb));
  bool b = false;
  EXPECT_TRUE(parseBool("true", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(parseBool("false", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(parseBool("yes", b));
}

TEST(ValuesTest, ImageStrings) {
  ImageSpec s;
  ASSERT_TRUE(parseImageSpec("bk.png", s));
  EXPECT_EQ(s.file, "bk.png");
  EXPECT_FALSE(s.hasDest);

  ASSERT_TRUE(parseImageSpec(
      "file='../public/a.png' corner='4,5,6,7' dest='1,2,30,40' source='0,0,10,10' fade='128' "
      "xtiled='true' ytiled='false' playcount='2' destscale='false'",
      s));
  EXPECT_EQ(s.file, "../public/a.png");
  EXPECT_EQ(s.corner, (UiRect{4, 5, 6, 7}));
  EXPECT_TRUE(s.hasDest);
  EXPECT_EQ(s.dest, (UiRect{1, 2, 30, 40}));
  EXPECT_TRUE(s.hasSource);
  EXPECT_EQ(s.fade, 128);
  EXPECT_TRUE(s.xtiled);
  EXPECT_FALSE(s.ytiled);
  EXPECT_EQ(s.playCount, 2);
  EXPECT_FALSE(s.destScale);

  std::string err;
  // An unknown attribute, an unclosed quote and a fade of 300 all fail, and the message for an
  // unknown attribute names it.
  EXPECT_FALSE(parseImageSpec("file='a.png' colour='red'", s, &err));
  EXPECT_NE(err.find("colour"), std::string::npos);
  EXPECT_FALSE(parseImageSpec("file='a.png", s, &err));
  EXPECT_FALSE(parseImageSpec("file='a.png' fade='300'", s, &err));
}

TEST(ValuesTest, EntryNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Backslashes become slashes, repeated slashes collapse, and . and .. segments are resolved. A
  // .. above the top is dropped, so ../../x.png gives x.png, and a leading slash is removed.
  const Case cases[] = {
      {"resources\\themes\\default\\global.xml", "resources/themes/default/global.xml"},
      {"resources//themes///default/main/skin.xml", "resources/themes/default/main/skin.xml"},
      {"resources/themes/default/main/../public/bk.png", "resources/themes/default/public/bk.png"},
      {"a/./b/../../c", "c"},
      {"../../x.png", "x.png"},
      {"/abs/path", "abs/path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normaliseEntryName(c.in), c.out);
  }
}

}  // namespace
}  // namespace ui
