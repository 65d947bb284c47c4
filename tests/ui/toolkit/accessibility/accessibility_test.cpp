// What assistive technologies are told about the sample window's controls: which controls get an
// accessible object, their roles, names (in two languages), states and values; and the keyboard:
// the focus ring, arrows between radio buttons and the focus order in Arabic.

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/toolkit/accessibility/control_info.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui_test_support.h"

namespace ui {
namespace {

using testing::RecordingWindow;

class AccessibilityTest : public testing::UiTest {
 protected:
  static bool hasState(const Control& c, AtkStateType s) {
    std::vector<AtkStateType> states = a11y::statesOf(c, true);
    return std::find(states.begin(), states.end(), s) != states.end();
  }
  // Names of the exposed controls below root, depth first.
  static void exposedNames(Control& root, std::vector<std::string>& out) {
    for (Control* c : a11y::exposedChildren(root)) {
      out.push_back(c->name());
      exposedNames(*c, out);
    }
  }
};

TEST_F(AccessibilityTest, RolesAndNamesComeFromTextTooltipOrAccname) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  struct Case {
    const char* control;
    AtkRole role;
    const char* english;
    const char* arabic;
  };
  const Case cases[] = {
      {"btn_game", ATK_ROLE_PUSH_BUTTON, "Start Game", "ابدأ اللعبة"},
      {"combo_lang", ATK_ROLE_COMBO_BOX, "Language", "اللغة"},  // accname only
      {"minbtn", ATK_ROLE_PUSH_BUTTON, "_", "_"},               // text before tooltip
      {"chk_auto", ATK_ROLE_CHECK_BOX, "Update automatically", nullptr},
      {"opt_tray", ATK_ROLE_RADIO_BUTTON, "Tray", nullptr},
      {"edit_limit", ATK_ROLE_ENTRY, "Speed limit", nullptr},  // not its content "512"
      {"progress", ATK_ROLE_PROGRESS_BAR, "", ""},
      {"text_title_main", ATK_ROLE_LABEL, "Welcome to Ardenvale", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Control* control = w->findControl(c.control);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(a11y::roleOf(*control), c.role);
    EXPECT_EQ(a11y::nameOf(*control), c.english);
  }
  // The description is the tooltip only where it says more than the name.
  EXPECT_EQ(a11y::descriptionOf(*w->findControl("minbtn")), "Minimize");
  EXPECT_EQ(a11y::descriptionOf(*w->findControl("btn_game")), "");
  ASSERT_TRUE(GlobalManager::switchLanguage("ar"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    if (c.arabic) {
      EXPECT_EQ(a11y::nameOf(*w->findControl(c.control)), c.arabic);
    }
  }
}

TEST_F(AccessibilityTest, BoxesAreSkippedAndOnlyVisibleControlsWithWordsOrUsesAreExposed) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  std::vector<std::string> names;
  exposedNames(*w->root(), names);
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  for (const char* n : {"minbtn", "btn_close", "chk_auto", "opt_tray", "opt_exit", "btn_game",
                        "btn_pause", "edit_limit", "progress", "text_title_main"})
    EXPECT_TRUE(has(n)) << n;
  // Layout boxes, a picture without words and a hidden control are not.
  for (const char* n : {"title_bar", "body", "logo", "vn_only"})
    EXPECT_FALSE(has(n)) << n;
  // Reading order: the title bar's buttons before the play button.
  auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("minbtn"), at("btn_game"));
  w->findControl("btn_game")->setVisible(false);
  names.clear();
  exposedNames(*w->root(), names);
  EXPECT_FALSE(has("btn_game"));
}

TEST_F(AccessibilityTest, StatesValuesAndActionsFollowTheControls) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  Control* check = w->findControl("chk_auto");
  Control* tray = w->findControl("opt_tray");
  Control* exitOption = w->findControl("opt_exit");
  EXPECT_TRUE(hasState(*check, ATK_STATE_CHECKABLE));
  EXPECT_FALSE(hasState(*check, ATK_STATE_CHECKED));
  EXPECT_TRUE(hasState(*tray, ATK_STATE_CHECKED));
  ASSERT_TRUE(d.click("chk_auto"));
  ASSERT_TRUE(d.click("opt_exit"));
  EXPECT_TRUE(hasState(*check, ATK_STATE_CHECKED));
  EXPECT_TRUE(hasState(*exitOption, ATK_STATE_CHECKED));
  EXPECT_FALSE(hasState(*tray, ATK_STATE_CHECKED));
  EXPECT_TRUE(hasState(*exitOption, ATK_STATE_FOCUSED));
  EXPECT_STREQ(a11y::actionNameOf(*exitOption), "press");
  EXPECT_EQ(a11y::actionNameOf(*w->findControl("text_title_main")), nullptr);

  Control* game = w->findControl("btn_game");
  EXPECT_TRUE(hasState(*game, ATK_STATE_ENABLED));
  game->setEnabled(false);
  EXPECT_FALSE(hasState(*game, ATK_STATE_ENABLED));
  EXPECT_FALSE(hasState(*game, ATK_STATE_SENSITIVE));
  // A window behind a dialog is not sensitive either.
  EXPECT_FALSE(a11y::statesOf(*check, false).empty());
  auto states = a11y::statesOf(*check, false);
  EXPECT_EQ(std::find(states.begin(), states.end(), ATK_STATE_SENSITIVE), states.end());

  auto* progress = w->findControl<Progress>("progress");
  ASSERT_NE(progress, nullptr);
  progress->setValue(40);
  a11y::ValueInfo v = a11y::valueOf(*progress);
  EXPECT_TRUE(v.present);
  EXPECT_EQ(v.value, 40);
  EXPECT_EQ(v.minimum, progress->minValue());
  EXPECT_EQ(v.maximum, progress->maxValue());
  EXPECT_TRUE(hasState(*progress, ATK_STATE_BUSY));
  progress->setValue(progress->maxValue());
  EXPECT_FALSE(hasState(*progress, ATK_STATE_BUSY));
  // The speed edit reads as its number.
  EXPECT_EQ(a11y::valueOf(*w->findControl("edit_limit")).value, 512);
}

TEST_F(AccessibilityTest, TheFocusRingShowsAfterKeysAndGoesWithAClick) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  Control* game = w->findControl("btn_game");
  ASSERT_TRUE(d.click("btn_game"));
  ASSERT_TRUE(game->isFocused());
  EXPECT_FALSE(w->focusVisible());
  // Focused by the mouse: no ring. The ring's pixels are the skin's focus colour at the edge.
  auto edgePixel = [&] {
    cairo_surface_t* pic = d.render();
    cairo_surface_flush(pic);
    const UiRect& r = game->pos();
    const unsigned char* data = cairo_image_surface_get_data(pic);
    const int stride = cairo_image_surface_get_stride(pic);
    uint32_t px = *reinterpret_cast<const uint32_t*>(data + (r.top + r.height() / 2) * stride +
                                                     (r.left + 1) * 4);
    cairo_surface_destroy(pic);
    return px & 0xFFFFFF;
  };
  const uint32_t without = edgePixel();
  EXPECT_NE(without, 0xFF00FFu);
  d.pressKey(kKeyTab);
  d.pressKey(kKeyTab | kModShift);
  ASSERT_TRUE(game->isFocused());
  EXPECT_TRUE(w->focusVisible());
  EXPECT_EQ(edgePixel(), 0xFF00FFu);
  ASSERT_TRUE(d.click("btn_game"));
  EXPECT_FALSE(w->focusVisible());
  EXPECT_EQ(edgePixel(), without);
}

TEST_F(AccessibilityTest, ArrowKeysMoveBetweenRadioButtonsOfAGroup) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  auto* tray = w->findControl<Option>("opt_tray");
  auto* exitOption = w->findControl<Option>("opt_exit");
  ASSERT_TRUE(d.click("opt_tray"));
  struct Case {
    uint32_t key;
    Option* selected;
  };
  const Case cases[] = {
      {kKeyRight, exitOption}, {kKeyRight, tray},      {kKeyLeft, exitOption},
      {kKeyUp, tray},          {kKeyDown, exitOption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(d.pressKey(c.key));
    EXPECT_TRUE(c.selected->isSelected());
    EXPECT_TRUE(c.selected->isFocused());
    EXPECT_FALSE((c.selected == tray ? exitOption : tray)->isSelected());
  }
  // The other group (the tabs) is not touched.
  EXPECT_TRUE(w->findControl<Option>("tab_label_0")->isSelected());
}

TEST_F(AccessibilityTest, TheFocusOrderRunsFromTheRightInArabic) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  auto order = [&] {
    std::vector<std::string> names;
    for (Control* c : w->focusOrder())
      names.push_back(c->name());
    return names;
  };
  auto before = [](const std::vector<std::string>& v, const char* a, const char* b) {
    return std::find(v.begin(), v.end(), a) < std::find(v.begin(), v.end(), b);
  };
  std::vector<std::string> ltr = order();
  EXPECT_TRUE(before(ltr, "minbtn", "btn_close"));
  EXPECT_TRUE(before(ltr, "btn_pause", "btn_game"));
  ASSERT_TRUE(GlobalManager::switchLanguage("ar"));
  std::vector<std::string> rtl = order();
  EXPECT_EQ(rtl.size(), ltr.size());
  EXPECT_TRUE(before(rtl, "btn_close", "minbtn"));
  EXPECT_TRUE(before(rtl, "btn_game", "btn_pause"));
  // Rows stay in their order from the top.
  EXPECT_TRUE(before(rtl, "minbtn", "btn_game"));
}

}  // namespace
}  // namespace ui
