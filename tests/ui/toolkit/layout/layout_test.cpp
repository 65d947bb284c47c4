// Layout tables: attributes, classes and the rectangles controls get in the sample window.

#include <gtest/gtest.h>

#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/rich_edit.h"
#include "ui_test_support.h"

namespace ui {
namespace {

using testing::RecordingWindow;

class LayoutTest : public testing::UiTest {};

// The sample window is 640 x 420 with a 30-pixel caption. For example, `left_column` starts at 14
// (left padding) and 30 + 12 = 42 (title plus top padding), ends at 14 + 270 = 284 and 420 - 12 =
// 408. `right_column` then starts at 284 + 14 = 298 and ends at 640 - 14 = 626.
TEST_F(LayoutTest, ControlsGetTheirRectangles) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->clientSize(), (UiSize{640, 420}));
  EXPECT_EQ(w->caption(), (UiRect{0, 0, 0, 30}));
  EXPECT_FALSE(w->shadowAttached());
  w->layoutIfNeeded();
  struct Case {
    const char* name;
    UiRect rect;
  };
  // Body: padding 14,12,14,12 below the 30-pixel title; left column 270 wide, gap 14.
  const Case cases[] = {
      {"title_bar", {0, 0, 640, 30}},
      {"btn_close", {612, 2, 638, 28}},  // margin 2 on the left only, right padding 2
      {"minbtn", {584, 2, 610, 28}},
      {"left_column", {14, 42, 284, 408}},
      {"logo", {14, 42, 174, 90}},
      {"text_title_main", {14, 98, 284, 128}},
      {"probe", {44, 0, 84, 10}},           // margin "30": 30 from the left, 0 elsewhere
      {"probe_center", {139, 5, 159, 15}},  // centred in a 270 x 20 cell
      {"right_column", {298, 42, 626, 408}},
      {"webview", {298, 42, 626, 132}},
      {"tab_label_0", {298, 140, 388, 168}},
      {"tab_label_1", {392, 140, 482, 168}},
      {"btn_pause", {298, 372, 358, 396}},  // class size 60 x 24, centred in the 48-high row
      {"btn_game", {368, 360, 626, 408}},   // stretch takes the rest of the row
  };
  // The probe rectangles are written relative to `margin_probe`'s top, so they are shifted by it
  // before comparing.
  const UiRect probeBox = w->findControl("margin_probe")->pos();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control* ctl = w->findControl(c.name);
    ASSERT_NE(ctl, nullptr);
    UiRect expected = c.rect;
    // A prefix test: matches "probe" and "probe_center" only.
    if (std::string(c.name).rfind("probe", 0) == 0)
      expected = expected.offset(0, probeBox.top);
    EXPECT_EQ(ctl->pos(), expected);
  }
  // The tab box takes the height the column leaves: 366 - 90 - 28 - 48 - 3 gaps of 8.
  EXPECT_EQ(w->findControl("tab_pages")->pos(), (UiRect{298, 176, 626, 352}));
}

TEST_F(LayoutTest, ClassesStylesAndValues) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  // "_value" of a class is the control's value; the element's own attributes come after.
  auto* progress = w->findControl<Progress>("progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->value(), 50);
  EXPECT_EQ(progress->className(), "progress_half");
  // The later of two definitions of one colour wins.
  uint32_t argb = 0;
  ASSERT_TRUE(GlobalManager::styles().color("blue", argb));
  EXPECT_EQ(argb, 0xFF006DD9u);
  ASSERT_TRUE(GlobalManager::styles().color("transbkblack", argb));
  EXPECT_EQ(argb, 0x80000000u);
  // Fonts: the default one and a bold one by id.
  ASSERT_NE(GlobalManager::styles().font(""), nullptr);
  EXPECT_EQ(GlobalManager::styles().font("")->id, "default");
  EXPECT_TRUE(GlobalManager::styles().font("big")->bold);
  // Type checks on look-up.
  EXPECT_NE(w->findControl<Button>("btn_game"), nullptr);
  // The typed look-up returns null when the control exists but is of another type; `btn_game` is a
  // `Button`, not an `Option`.
  EXPECT_EQ(w->findControl<Option>("btn_game"), nullptr);
  EXPECT_EQ(w->findControl<Button>("no_such_control"), nullptr);
  EXPECT_NE(w->findControl<nim_comp::CefControl>("webview"), nullptr);
  EXPECT_NE(w->findControl<Combo>("combo_lang"), nullptr);
  EXPECT_NE(w->findControl<ListBox>("news_list"), nullptr);
  EXPECT_NE(w->findControl<TabBox>("tab_pages"), nullptr);
  EXPECT_NE(w->findControl<RichEdit>("edit_limit"), nullptr);
  // Unknown elements go to the window's factory.
  EXPECT_NE(std::find(log_.begin(), log_.end(), "sample:createControl CefControl"), log_.end());
  // The factory's window callback ran as well as its control creation.
  EXPECT_NE(std::find(log_.begin(), log_.end(), "sample:initWindow"), log_.end());
  // Switching a style class keeps a fixed size when asked.
  Control* pause = w->findControl("btn_pause");
  // With the flag, the new class's text (">") is applied but the fixed width stays at 60. Without
  // it, the width becomes the class's 90.
  ASSERT_TRUE(pause->setClass("btn_continue", true));
  EXPECT_EQ(pause->fixedWidth(), 60);
  EXPECT_EQ(pause->text(), ">");
  ASSERT_TRUE(pause->setClass("btn_continue"));
  EXPECT_EQ(pause->fixedWidth(), 90);
}

// The default channel hides `vn_only`. A window opened after switching to "VN" shows it.
TEST_F(LayoutTest, ChannelHidesControlsOfOtherChannels) {
  RecordingWindow* cn = open();
  ASSERT_NE(cn, nullptr);
  EXPECT_FALSE(cn->findControl("vn_only")->isVisible());
  cn->close();
  GlobalManager::setChannel("VN");
  RecordingWindow* vn = open();
  ASSERT_NE(vn, nullptr);
  EXPECT_TRUE(vn->findControl("vn_only")->isVisible());
}

// The short title stays between 20 and 120 pixels. 200 W's would be far wider, so the width is
// clamped to the maxwidth of 320. `title_gap` then starts at 10 + 320, right after the title.
TEST_F(LayoutTest, AutoWidthFollowsTextAndMaxWidth) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->layoutIfNeeded();
  Control* title = w->findControl("wnd_title");
  int shortWidth = title->pos().width();
  EXPECT_GT(shortWidth, 20);
  EXPECT_LT(shortWidth, 120);
  title->setText(std::string(200, 'W'));
  w->layoutIfNeeded();
  EXPECT_EQ(title->pos().width(), 320);  // maxwidth
  // The spacer after the title shrinks by what the title grew.
  EXPECT_EQ(w->findControl("title_gap")->pos().left, 10 + 320);
}

// At 150 % every size is multiplied by 1.5: 640 x 420 becomes 960 x 630, the 30-pixel title 45,
// the 160-wide logo (174 - 14) 240, and the 30-pixel margin 45.
TEST_F(LayoutTest, DpiScalingScalesSizesMarginsAndWindow) {
  GlobalManager::setDpiScale(150);
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->layoutIfNeeded();
  EXPECT_EQ(w->clientSize(), (UiSize{960, 630}));
  EXPECT_EQ(w->findControl("title_bar")->pos().height(), 45);
  EXPECT_EQ(w->findControl("logo")->pos().width(), 240);
  Control* probe = w->findControl("probe");
  EXPECT_EQ(probe->pos().left - w->findControl("margin_probe")->pos().left, 45);
}

// `buildInto` appends the element layout's control at the end, so its index equals the old count.
// `addAt` refuses index 99, beyond the count, and `removeAll` leaves nothing for `findControl` to
// find.
TEST_F(LayoutTest, ElementLayoutsBuildIntoContainers) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  auto* list = w->findControl<ListBox>("news_list");
  ASSERT_NE(list, nullptr);
  int before = list->count();
  ASSERT_TRUE(WindowBuilder::buildInto(list, "sample", "item.xml"));
  EXPECT_EQ(list->count(), before + 1);
  Control* extra = w->findControl("item_extra");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(list->indexOf(extra), before);
  // A missing element layout adds nothing; the container keeps working.
  EXPECT_FALSE(WindowBuilder::buildInto(list, "sample", "no_such.xml"));
  EXPECT_EQ(list->count(), before + 1);
  // Container operations.
  auto label = std::make_unique<Label>();
  label->setName("inserted");
  ASSERT_TRUE(list->addAt(std::move(label), 1));
  EXPECT_EQ(list->indexOf(w->findControl("inserted")), 1);
  EXPECT_FALSE(list->addAt(std::make_unique<Label>(), 99));
  EXPECT_TRUE(list->removeAt(1));
  EXPECT_EQ(w->findControl("inserted"), nullptr);
  list->removeAll();
  EXPECT_EQ(list->count(), 0);
  EXPECT_EQ(w->findControl("item_0"), nullptr);
}

// A missing layout still gives a window with a root. It has no controls, and a problem names the
// file.
TEST_F(LayoutTest, MissingLayoutLeavesTheWindowEmpty) {
  RecordingWindow* w = open("sample", "missing.xml");
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->root(), nullptr);
  EXPECT_EQ(w->findControl("btn_game"), nullptr);
  bool reported = false;
  for (const std::string& p : GlobalManager::takeProblems())
    reported = reported || p.find("missing.xml") != std::string::npos;
  EXPECT_TRUE(reported);
}

// Errors in attributes, names and element placement are reported while building goes on and a root
// is returned. Broken XML, a root other than `Window`, or a `Window` without an element return
// null. Each case must report a problem containing its fragment.
TEST_F(LayoutTest, BadLayoutsReportProblemsWithoutCrashing) {
  struct Case {
    const char* xml;
    bool builds;
    const char* problem;
  };
  const Case cases[] = {
      {"<Window><Box><Label name=\"a\" width=\"wide\"/></Box></Window>", true, "width"},
      {"<Window><Box><Blink/></Box></Window>", true, "unknown element Blink"},
      {"<Window><Box><Label colour=\"red\"/></Box></Window>", true, "colour"},
      {"<Window><Box><Label normaltextcolor=\"nosuch\"/></Box></Window>", true, "nosuch"},
      {"<Window><Box><Button class=\"nosuchclass\"/></Box></Window>", true, "nosuchclass"},
      {"<Window><Box><Label font=\"nosuchfont\"/></Box></Window>", true, "nosuchfont"},
      {"<Window><Label><Label/></Label></Window>", true, "cannot hold"},
      {"<Window><Box/><Box/></Window>", true, "more than one"},
      {"<Window size=\"1,2,3\"><Box/></Window>", true, "size"},
      {"<Window><Box>", false, "offset"},
      {"<Panel/>", false, "not Window"},
      {"<Window/>", false, "no element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // Drains earlier problems so `found` only sees those from this case.
    GlobalManager::takeProblems();
    Window scratch;
    auto root = WindowBuilder::buildFromText(c.xml, "test.xml", &scratch, {});
    EXPECT_EQ(root != nullptr, c.builds);
    bool found = false;
    for (const std::string& p : GlobalManager::takeProblems())
      found = found || p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found);
  }
}

// Within one group the first selected option keeps the selection and later ones are cleared: "a"
// stays, "b" is cleared. "c" is alone in group "h", so it keeps its own.
TEST_F(LayoutTest, OneSelectedOptionPerGroupAfterBuilding) {
  Window scratch;
  auto root = WindowBuilder::buildFromText(
      "<Window><HBox><Option name=\"a\" group=\"g\" selected=\"true\"/>"
      "<Option name=\"b\" group=\"g\" selected=\"true\"/>"
      "<Option name=\"c\" group=\"h\" selected=\"true\"/></HBox></Window>",
      "groups.xml", &scratch, {});
  ASSERT_NE(root, nullptr);
  scratch.attachRoot(std::move(root));
  EXPECT_TRUE(scratch.findControl<Option>("a")->isSelected());
  EXPECT_FALSE(scratch.findControl<Option>("b")->isSelected());
  EXPECT_TRUE(scratch.findControl<Option>("c")->isSelected());
}

// The logo is sampled at (114, 62), inside its 14..174 x 42..90 rectangle. Under zh_CN the
// language variant is drawn; under "th" no variant exists, so the base picture is drawn.
TEST_F(LayoutTest, BackgroundImageFollowsTheLanguage) {
  GlobalManager::switchLanguage("zh_CN");
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  cairo_surface_t* zh = d.render();
  GlobalManager::switchLanguage("th");  // no logo_th.png: the base image
  cairo_surface_t* th = d.render();
  auto pixel = [](cairo_surface_t* s, int x, int y) {
    // Flushes pending drawing before reading. The pixel is found by row stride, not width * 4,
    // since cairo may pad rows.
    cairo_surface_flush(s);
    const unsigned char* p = cairo_image_surface_get_data(s);
    return *reinterpret_cast<const uint32_t*>(p + y * cairo_image_surface_get_stride(s) + x * 4);
  };
  // Inside the logo's frame: red in the Chinese variant, yellow in the base image.
  EXPECT_EQ(pixel(zh, 14 + 100, 42 + 20), 0xFFE04040u);
  EXPECT_EQ(pixel(th, 14 + 100, 42 + 20), 0xFFF0C040u);
  cairo_surface_destroy(zh);
  cairo_surface_destroy(th);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// `TearDown` clears the overwrites before the base teardown so later tests see the plain tables.
class LangOverwriteTest : public testing::UiTest {
 protected:
  void TearDown() override {
    GlobalManager::setLangOverwrites({});
    testing::UiTest::TearDown();
  }
};

// Overwrites win over the table, the later of two duplicates wins, and ids the table lacks are
// added. Ids not overwritten still come from the table, and all of this holds across a language
// switch.
TEST_F(LangOverwriteTest, ThemeTextsReplaceTableTextsAndSurviveALanguageSwitch) {
  ASSERT_EQ(GlobalManager::langText("STRING_GAME_TITLE"), "Ardenvale");
  GlobalManager::setLangOverwrites({{"STRING_GAME_TITLE", "Ardenvale Online"},
                                    {"STRING_NEW_ID", "new"},
                                    {"STRING_GAME_TITLE", "Ardenvale Reborn"}});
  EXPECT_EQ(GlobalManager::langText("STRING_GAME_TITLE"), "Ardenvale Reborn");  // later wins
  EXPECT_EQ(GlobalManager::langText("STRING_NEW_ID"), "new");
  EXPECT_EQ(GlobalManager::langText("STRING_TITLE_MAIN"), "Welcome to Ardenvale");
  ASSERT_TRUE(GlobalManager::switchLanguage("zh_CN"));
  EXPECT_EQ(GlobalManager::langText("STRING_GAME_TITLE"), "Ardenvale Reborn");
  EXPECT_EQ(GlobalManager::langText("STRING_TITLE_MAIN"), "欢迎来到阿登谷");
  // After clearing and reloading, the zh_CN table's own title shows again.
  GlobalManager::setLangOverwrites({});
  ASSERT_TRUE(GlobalManager::reloadSkin());
  EXPECT_EQ(GlobalManager::langText("STRING_GAME_TITLE"), "阿登谷");
}

}  // namespace
}  // namespace ui
