// What assistive technologies are told about the sample window's controls: which controls get an
// accessible object, their roles, names (in two languages), states and values; and the keyboard:
// the focus ring, arrows between radio buttons and through lists, and the focus order in Arabic.

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/toolkit/accessibility/control_info.h"
#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/rich_edit.h"
#include "ui_test_support.h"

namespace ui {
namespace {

using testing::RecordingWindow;

class AccessibilityTest : public testing::UiTest {
 protected:
  // Passes true as statesOf's second argument. The later test shows that false leaves
  // ATK_STATE_SENSITIVE out, as for a window behind a dialog.
  static bool hasState(const Control& c, AtkStateType s) {
    std::vector<AtkStateType> states = a11y::statesOf(c, true);
    return std::find(states.begin(), states.end(), s) != states.end();
  }
  static std::vector<std::string> focusNames(Window* w) {
    std::vector<std::string> names;
    for (Control* c : w->focusOrder())
      names.push_back(c->name());
    return names;
  }
  // A row of items side by side, added below the sample's tabs: plain items, or items holding a
  // button each (then the buttons take the clicks and the focus).
  static ListBox* addRow(Window* w, const std::vector<std::string>& names, bool withButtons) {
    // Builds a horizontal ListBox of fixed 40-wide items and inserts it at index 1 of
    // "right_column", below its first child. Ownership passes to the column, so the returned
    // pointer lives as long as the window. It lays out at once so that positions and focus order
    // are current.
    auto* column = w->findControl<Box>("right_column");
    auto row = std::make_unique<ListBox>(true);
    row->setName("row_list");
    row->setFixedHeight(30);
    ListBox* raw = row.get();
    for (const std::string& name : names) {
      auto item = std::make_unique<ListContainerElement>();
      item->setName(name);
      item->setFixedWidth(40);
      if (withButtons) {
        auto button = std::make_unique<Button>();
        button->setName(name + "_button");
        button->setText(name);
        item->add(std::move(button));
      }
      raw->add(std::move(item));
    }
    column->addAt(std::move(row), 1);
    w->layoutIfNeeded();
    return raw;
  }
  // Names of the exposed controls below root, depth first.
  static void exposedNames(Control& root, std::vector<std::string>& out) {
    // Pre-order walk: each exposed control comes before its own exposed descendants. Controls that
    // are not exposed are passed over with their subtrees.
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
  // A null Arabic name skips that control in the Arabic pass. The progress bar has no name in
  // either language.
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
  // After the switch, names are read again from the Arabic strings.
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
  // Exposed order follows the tree, so the title bar's buttons come before the play button.
  EXPECT_LT(at("minbtn"), at("btn_game"));
  // Hiding the button at run time removes it from the next walk.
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
  // Clicking the check box checks it. Clicking the exit option moves the radio group's check from
  // tray to exit and focuses it.
  ASSERT_TRUE(d.click("chk_auto"));
  ASSERT_TRUE(d.click("opt_exit"));
  EXPECT_TRUE(hasState(*check, ATK_STATE_CHECKED));
  EXPECT_TRUE(hasState(*exitOption, ATK_STATE_CHECKED));
  EXPECT_FALSE(hasState(*tray, ATK_STATE_CHECKED));
  EXPECT_TRUE(hasState(*exitOption, ATK_STATE_FOCUSED));
  // A pressable option reports the action "press". A plain label reports no action: a null
  // pointer.
  EXPECT_STREQ(a11y::actionNameOf(*exitOption), "press");
  EXPECT_EQ(a11y::actionNameOf(*w->findControl("text_title_main")), nullptr);

  Control* game = w->findControl("btn_game");
  EXPECT_TRUE(hasState(*game, ATK_STATE_ENABLED));
  // Disabling drops both ENABLED and SENSITIVE.
  game->setEnabled(false);
  EXPECT_FALSE(hasState(*game, ATK_STATE_ENABLED));
  EXPECT_FALSE(hasState(*game, ATK_STATE_SENSITIVE));
  // A window behind a dialog is not sensitive either.
  EXPECT_FALSE(a11y::statesOf(*check, false).empty());
  auto states = a11y::statesOf(*check, false);
  EXPECT_EQ(std::find(states.begin(), states.end(), ATK_STATE_SENSITIVE), states.end());

  auto* progress = w->findControl<Progress>("progress");
  ASSERT_NE(progress, nullptr);
  // At 40 the bar reports its value with the control's own range and is BUSY. At its maximum it is
  // no longer BUSY.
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
  // With the focus given by the mouse, the edge pixel is anything but the focus colour.
  const uint32_t without = edgePixel();
  EXPECT_NE(without, 0xFF00FFu);
  // Tab then Shift+Tab brings the focus back to the same button, but by keyboard, so the ring
  // shows.
  d.pressKey(kKeyTab);
  d.pressKey(kKeyTab | kModShift);
  ASSERT_TRUE(game->isFocused());
  EXPECT_TRUE(w->focusVisible());
  EXPECT_EQ(edgePixel(), 0xFF00FFu);
  // A click hides the ring again, and the edge pixel returns to the value before.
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
  // The arrows wrap within the two-option group: Right from exit goes back to tray. Up and Left
  // step back, Down and Right step forward.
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
  // A name missing from v finds end(), which counts as after every name found.
  auto before = [](const std::vector<std::string>& v, const char* a, const char* b) {
    return std::find(v.begin(), v.end(), a) < std::find(v.begin(), v.end(), b);
  };
  std::vector<std::string> ltr = order();
  EXPECT_TRUE(before(ltr, "minbtn", "btn_close"));
  EXPECT_TRUE(before(ltr, "btn_pause", "btn_game"));
  ASSERT_TRUE(GlobalManager::switchLanguage("ar"));
  std::vector<std::string> rtl = order();
  // Mirroring changes only the order, not which controls are stops.
  EXPECT_EQ(rtl.size(), ltr.size());
  EXPECT_TRUE(before(rtl, "btn_close", "minbtn"));
  EXPECT_TRUE(before(rtl, "btn_game", "btn_pause"));
  // Rows stay in their order from the top.
  EXPECT_TRUE(before(rtl, "minbtn", "btn_game"));
}

TEST_F(AccessibilityTest, ArrowKeysMoveThroughAListAndEnterClicksTheItem) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  auto* list = w->findControl<ListBox>("news_list");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> events;
  // The list's own select, raised after the item's, names the list; its choice is the item.
  list->attachSelect([&](EventArgs* a) {
    if (a->sender == list)
      events.push_back("list-select:" + list->itemAt(list->getCurSel())->name());
    return true;
  });
  for (int i = 0; i < 4; ++i) {
    w->findControl("item_" + std::to_string(i))->attachClick([&](EventArgs* a) {
      events.push_back("click:" + a->sender->name());
      return true;
    });
  }
  // The list is one stop of the focus order: its first item while none is chosen.
  std::vector<std::string> order = focusNames(w);
  // While no item is chosen the list has one stop, item_0, and no other item is a stop.
  EXPECT_EQ(std::count(order.begin(), order.end(), "item_0"), 1);
  for (const char* other : {"item_1", "item_2", "item_3"})
    EXPECT_EQ(std::count(order.begin(), order.end(), other), 0) << other;
  // Tabs at most ten times to reach the list, so a broken focus order fails the assertion instead
  // of looping forever.
  for (int i = 0; i < 10 && !d.isFocused("item_0"); ++i)
    d.pressKey(kKeyTab);
  ASSERT_TRUE(d.isFocused("item_0"));
  // Without a chosen item, Up stays on the first one and chooses it.
  struct Case {
    uint32_t key;
    const char* focused;
    bool selectEvent;
  };
  // Keys that cannot move from the current item raise no select event: Up on the first, Down on
  // the last, and Left. End, Home and the page keys jump to the list's ends with four items.
  const Case cases[] = {
      {kKeyUp, "item_0", false},   {kKeyDown, "item_1", true},     {kKeyDown, "item_2", true},
      {kKeyUp, "item_1", true},    {kKeyEnd, "item_3", true},      {kKeyDown, "item_3", false},
      {kKeyHome, "item_0", true},  {kKeyPageDown, "item_3", true}, {kKeyPageUp, "item_0", true},
      {kKeyLeft, "item_0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focused) + " after key " + std::to_string(c.key));
    events.clear();
    d.pressKey(c.key);
    Control* item = w->findControl(c.focused);
    EXPECT_TRUE(item->isFocused());
    EXPECT_TRUE(w->focusVisible());
    EXPECT_TRUE(hasState(*item, ATK_STATE_FOCUSED));
    EXPECT_TRUE(hasState(*item, ATK_STATE_FOCUSABLE));
    if (c.selectEvent) {
      EXPECT_TRUE(d.isSelected(c.focused));
      EXPECT_TRUE(hasState(*item, ATK_STATE_SELECTED));
      EXPECT_EQ(list->getCurSel(), list->indexOf(item));
      EXPECT_EQ(events, std::vector<std::string>{std::string("list-select:") + c.focused});
    } else {
      EXPECT_TRUE(events.empty());
    }
    // Only the focused item may be selected or carry FOCUSED. Every other item is checked each
    // step.
    for (int i = 0; i < 4; ++i) {
      const std::string other = "item_" + std::to_string(i);
      if (other != c.focused) {
        EXPECT_FALSE(d.isSelected(other)) << other;
        EXPECT_FALSE(hasState(*w->findControl(other), ATK_STATE_FOCUSED)) << other;
      }
    }
  }
  // Enter and Space click the focused item, as the mouse does.
  ASSERT_TRUE(d.pressKey(kKeyDown));
  for (uint32_t key : {kKeyReturn, kKeySpace}) {
    SCOPED_TRACE(key);
    events.clear();
    EXPECT_TRUE(d.pressKey(key));
    EXPECT_NE(std::find(events.begin(), events.end(), "click:item_1"), events.end());
    EXPECT_TRUE(d.isSelected("item_1"));
  }
  // The chosen item is where Tab comes back to; Tab leaves the list.
  d.pressKey(kKeyTab);
  EXPECT_FALSE(w->findControl("item_1")->isFocused());
  EXPECT_FALSE(w->findControl("item_2")->isFocused());
  // Once item_1 is chosen it replaces item_0 as the list's single stop. Shift+Tab therefore
  // returns to item_1.
  order = focusNames(w);
  EXPECT_EQ(std::count(order.begin(), order.end(), "item_1"), 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "item_0"), 0);
  d.pressKey(kKeyTab | kModShift);
  EXPECT_TRUE(d.isFocused("item_1"));
}

TEST_F(AccessibilityTest, KeysWalkTheChoicesOfADropDownList) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  auto* combo = w->findControl<Combo>("combo_lang");
  ASSERT_NE(combo, nullptr);
  for (const char* text : {"English", "Deutsch", "Français", "日本語"})
    combo->addItemText(text);
  int selects = 0;
  combo->attachSelect([&](EventArgs*) {
    ++selects;
    return true;
  });
  struct Case {
    uint32_t key;
    int chosen;
    const char* text;
  };
  const Case cases[] = {{kKeyEnd, 3, "日本語"},  {kKeyDown, 3, "日本語"},
                        {kKeyUp, 2, "Français"}, {kKeyHome, 0, "English"},
                        {kKeyUp, 0, "English"},  {kKeyRight, 1, "Deutsch"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Keys go straight to the combo. Down on the last choice and Up on the first stay put, and
    // Right moves forward like Down.
    EXPECT_TRUE(combo->onKeyDown(c.key));
    EXPECT_EQ(combo->currentSel(), c.chosen);
    EXPECT_EQ(combo->text(), c.text);
  }
  // End, Up, Home and Right each change the choice, so at least four select events fire. The no-op
  // keys may or may not fire one.
  EXPECT_GE(selects, 4);
}

TEST_F(AccessibilityTest, TheFocusedListItemShowsTheRingAndScrollsIntoView) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  auto* list = w->findControl<ListBox>("news_list");
  ASSERT_NE(list, nullptr);
  // Adds eight more items from the sample's item.xml so the list is taller than its view and can
  // scroll.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(WindowBuilder::buildInto(list, "sample", "item.xml"));
  w->layoutIfNeeded();
  ASSERT_GT(list->getScrollRange(), 0);
  // Item 0 is selected in code and then Home gives it focus from the keyboard, so the key cases
  // start from the top with the focus in the list.
  ASSERT_TRUE(list->selectItem(0, true, false));
  d.pressKey(kKeyHome);
  const int last = list->count() - 1;
  struct Case {
    uint32_t key;
    int index;
  };
  // Page by page down, to the end and back to the top: the focused item is always in view.
  const Case cases[] = {{kKeyPageDown, -1}, {kKeyEnd, last}, {kKeyPageUp, -1}, {kKeyHome, 0}};
  int previous = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(d.pressKey(c.key));
    w->layoutIfNeeded();
    const int now = list->getCurSel();
    if (c.index >= 0)
      EXPECT_EQ(now, c.index);
    else if (c.key == kKeyPageDown)
      EXPECT_GT(now, previous + 1);
    else
      EXPECT_LT(now, previous - 1);
    Control* item = list->itemAt(now);
    EXPECT_TRUE(item->isFocused());
    const UiRect inner = list->contentRect();
    // Each focused item must lie entirely inside the list's content rectangle. This holds only if
    // the list scrolls it into view.
    EXPECT_GE(item->pos().top, inner.top);
    EXPECT_LE(item->pos().bottom, inner.bottom);
    previous = now;
  }
  // Home brings the list back to the top, so the scroll position returns to 0.
  EXPECT_EQ(list->getScrollPos(), 0);
  // The ring is drawn in the skin's focus colour at the focused item's edge.
  Control* item = list->itemAt(0);
  // The same edge-pixel reading as the focus-ring test, here at item 0's left edge.
  cairo_surface_t* pic = d.render();
  cairo_surface_flush(pic);
  const UiRect& r = item->pos();
  const unsigned char* data = cairo_image_surface_get_data(pic);
  const int stride = cairo_image_surface_get_stride(pic);
  const uint32_t px = *reinterpret_cast<const uint32_t*>(data + (r.top + r.height() / 2) * stride +
                                                         (r.left + 1) * 4);
  cairo_surface_destroy(pic);
  EXPECT_EQ(px & 0xFFFFFF, 0xFF00FFu);
}

TEST_F(AccessibilityTest, RowsOfListItemsAreReadFromTheRightInArabic) {
  struct Step {
    uint32_t key;
    const char* focused;
  };
  struct Case {
    const char* language;
    const char* entry;  // where Tab enters the row while no item is chosen
    std::vector<Step> steps;
  };
  // The two cases mirror each other. In Arabic, Tab enters the row at dot_2, Left moves forward
  // and Home goes to dot_2. Up steps back toward the row's first item in reading order in both
  // languages, and a key at the row's end stays put.
  const Case cases[] = {
      {"en",
       "dot_0",
       {{kKeyRight, "dot_1"},
        {kKeyRight, "dot_2"},
        {kKeyRight, "dot_2"},
        {kKeyLeft, "dot_1"},
        {kKeyHome, "dot_0"},
        {kKeyEnd, "dot_2"},
        {kKeyUp, "dot_1"}}},
      {"ar",
       "dot_2",
       {{kKeyLeft, "dot_1"},
        {kKeyLeft, "dot_0"},
        {kKeyLeft, "dot_0"},
        {kKeyRight, "dot_1"},
        {kKeyHome, "dot_2"},
        {kKeyEnd, "dot_0"},
        {kKeyUp, "dot_1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // The switch is skipped when the case's language is already active.
    if (GlobalManager::language() != c.language) {
      ASSERT_TRUE(GlobalManager::switchLanguage(c.language));
    }
    // A fresh window and row per language, so the row's order is built under that language.
    RecordingWindow* w = open();
    ASSERT_NE(w, nullptr);
    TestDriver d = driver(w);
    ASSERT_NE(addRow(w, {"dot_0", "dot_1", "dot_2"}, false), nullptr);
    std::vector<std::string> order = focusNames(w);
    EXPECT_NE(std::find(order.begin(), order.end(), c.entry), order.end());
    // Tabs at most twenty times to reach the row's entry item.
    for (int i = 0; i < 20 && !d.isFocused(c.entry); ++i)
      d.pressKey(kKeyTab);
    ASSERT_TRUE(d.isFocused(c.entry));
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(s.focused) + " after key " + std::to_string(s.key));
      EXPECT_TRUE(d.pressKey(s.key));
      EXPECT_TRUE(d.isFocused(s.focused));
      EXPECT_TRUE(d.isSelected(s.focused));
    }
  }
}

TEST_F(AccessibilityTest, ControlsInsideARowOfItemsAreTabbedFromTheRightInArabic) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  addRow(w, {"page_0", "page_1", "page_2"}, true);
  // Returns the focus-order positions of the three buttons and of the item page_0, with -1 for a
  // name not in the order.
  auto positions = [&] {
    std::vector<std::string> order = focusNames(w);
    std::vector<long> at;
    for (const char* name : {"page_0_button", "page_1_button", "page_2_button", "page_0"}) {
      auto it = std::find(order.begin(), order.end(), name);
      at.push_back(it == order.end() ? -1 : static_cast<long>(it - order.begin()));
    }
    return at;
  };
  std::vector<long> ltr = positions();
  // The items hold buttons of their own: the buttons are the stops, not the items.
  EXPECT_EQ(ltr[3], -1);
  ASSERT_GE(ltr[0], 0);
  EXPECT_EQ(ltr[1], ltr[0] + 1);
  EXPECT_EQ(ltr[2], ltr[0] + 2);
  ASSERT_TRUE(GlobalManager::switchLanguage("ar"));
  std::vector<long> rtl = positions();
  // In Arabic the same buttons are still consecutive but run page_2, page_1, page_0.
  EXPECT_EQ(rtl[1], rtl[2] + 1);
  EXPECT_EQ(rtl[0], rtl[2] + 2);
}

}  // namespace
}  // namespace ui
