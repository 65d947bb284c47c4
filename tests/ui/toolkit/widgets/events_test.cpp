// Events, focus, keys, windows and animations on the offscreen host.

#include <gtest/gtest.h>

#include <thread>
#include "ui/toolkit/layout/builder.h"

#include "base/framework_thread.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/rich_edit.h"
#include "ui_test_support.h"

namespace ui {
namespace {

using testing::RecordingWindow;

// Adds event recording and a membership helper to UiTest. Each test opens the sample window on the
// offscreen host and drives it either by control name or by coordinates.
class EventsTest : public testing::UiTest {
 protected:
  // Records "event:sender" for every event of the window.
  void recordEvents(Window* w, std::vector<std::string>& events) {
    // The handlers capture events by reference, so the vector must outlive the window's use of
    // them. Each handler returns true, so the event carries on to any later handlers.
    for (EventType t :
         {EventType::kClick, EventType::kSelect, EventType::kUnSelect, EventType::kTextChange,
          EventType::kReturn, EventType::kKillFocus, EventType::kSetFocus, EventType::kMouseEnter,
          EventType::kMouseLeave, EventType::kScrollChange}) {
      w->attachEvent(t, [&events](EventArgs* a) {
        // For example, a click on btn_game is logged as "click:btn_game".
        events.push_back(std::string(eventTypeName(a->type)) + ":" + a->sender->name());
        return true;
      });
    }
  }
  static bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }
};

TEST_F(EventsTest, ClicksReachControlAndWindowHandlersInOrder) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  std::vector<std::string> order;
  w->findControl("btn_game")->attachClick([&](EventArgs* a) {
    order.push_back("control:" + a->sender->name());
    return true;
  });
  w->attachEvent(EventType::kClick, [&](EventArgs* a) {
    order.push_back("window:" + a->sender->name());
    return true;
  });
  ASSERT_TRUE(d.click("btn_game"));
  EXPECT_EQ(order, (std::vector<std::string>{"control:btn_game", "window:btn_game"}));
  // A control handler returning false keeps the event from the window's handlers.
  order.clear();
  w->findControl("btn_pause")->attachClick([&](EventArgs*) {
    order.push_back("stop");
    return false;
  });
  ASSERT_TRUE(d.click("btn_pause"));
  EXPECT_EQ(order, (std::vector<std::string>{"stop"}));
  // Disabled and hidden controls take no clicks.
  order.clear();
  w->findControl("btn_game")->setEnabled(false);
  // The click's result is not checked; what matters is that no handler ran for the disabled
  // control.
  d.click("btn_game");
  EXPECT_TRUE(order.empty());
  // For the hidden control, click itself reports false because no click landed.
  EXPECT_FALSE(d.click("vn_only"));
}

TEST_F(EventsTest, PressAndReleaseOnDifferentControlsIsNoClick) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  int clicks = 0;
  w->findControl("btn_game")->attachClick([&](EventArgs*) {
    ++clicks;
    return true;
  });
  w->layoutIfNeeded();
  UiRect r = w->findControl("btn_game")->pos();
  // The pointer moves first so the button is hot before the press, as with a real mouse.
  w->handleMouseMove(r.left + 5, r.top + 5);
  w->handleButtonDown(r.left + 5, r.top + 5);
  EXPECT_TRUE(w->findControl("btn_game")->isPushed());
  // The release at (5, 200) is outside btn_game: the press ends with no click and the pushed state
  // is cleared.
  w->handleButtonUp(5, 200);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(w->findControl("btn_game")->isPushed());
}

TEST_F(EventsTest, HoverRaisesEnterAndLeaveAndShowsTooltips) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  std::vector<std::string> events;
  recordEvents(w, events);
  ASSERT_TRUE(d.hover("minbtn"));
  EXPECT_TRUE(w->findControl("minbtn")->isHot());
  // The host shows the hovered control's tooltip text.
  EXPECT_EQ(factory_.hostOf(w)->toolTip(), "Minimize");
  ASSERT_TRUE(d.hover("btn_close"));
  EXPECT_FALSE(w->findControl("minbtn")->isHot());
  // The containers around the button are entered too, and not left while the pointer stays in
  // them.
  EXPECT_EQ(events, (std::vector<std::string>{"mouseenter:root", "mouseenter:title_bar",
                                              "mouseenter:minbtn", "mouseleave:minbtn",
                                              "mouseenter:btn_close"}));
  // A label inside a list item routes the pointer to the item.
  events.clear();
  // item_1_text is a label inside item_1, and the hot state lands on the item rather than the
  // label.
  ASSERT_TRUE(d.hover("item_1_text"));
  EXPECT_TRUE(w->findControl("item_1")->isHot());
}

TEST_F(EventsTest, OptionGroupsCheckBoxesAndSilentSelection) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  std::vector<std::string> events;
  recordEvents(w, events);
  // opt_tray starts selected from the layout. Clicking opt_exit in the same group deselects
  // opt_tray and raises both unselect and select.
  EXPECT_TRUE(d.isSelected("opt_tray"));
  ASSERT_TRUE(d.click("opt_exit"));
  EXPECT_TRUE(d.isSelected("opt_exit"));
  EXPECT_FALSE(d.isSelected("opt_tray"));
  EXPECT_TRUE(has(events, "unselect:opt_tray"));
  EXPECT_TRUE(has(events, "select:opt_exit"));
  // Groups are independent.
  EXPECT_TRUE(d.isSelected("tab_label_0"));
  // Selecting without events changes the state and raises nothing.
  events.clear();
  // The second argument false suppresses the events, but the group still clears opt_exit.
  w->findControl<Option>("opt_tray")->selected(true, false);
  EXPECT_TRUE(d.isSelected("opt_tray"));
  EXPECT_FALSE(d.isSelected("opt_exit"));
  EXPECT_TRUE(events.empty());
  // A check box toggles.
  ASSERT_TRUE(d.click("chk_auto"));
  EXPECT_TRUE(d.isSelected("chk_auto"));
  ASSERT_TRUE(d.click("chk_auto"));
  EXPECT_FALSE(d.isSelected("chk_auto"));
}

TEST_F(EventsTest, FocusMovesWithClicksAndTab) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  std::vector<std::string> events;
  recordEvents(w, events);
  ASSERT_TRUE(d.click("edit_limit"));
  EXPECT_TRUE(d.isFocused("edit_limit"));
  EXPECT_TRUE(has(events, "setfocus:edit_limit"));
  ASSERT_TRUE(d.click("btn_game"));
  EXPECT_TRUE(d.isFocused("btn_game"));
  EXPECT_TRUE(has(events, "killfocus:edit_limit"));
  // Labels never take the focus.
  ASSERT_TRUE(d.click("text_title_main"));
  EXPECT_TRUE(d.isFocused("btn_game"));
  // Tab walks the focusable controls in layout order and wraps.
  w->findControl("btn_pause")->setFocus();
  EXPECT_TRUE(d.pressKey(kKeyTab));
  EXPECT_TRUE(d.isFocused("btn_game"));
  EXPECT_TRUE(d.pressKey(kKeyTab));
  EXPECT_TRUE(d.isFocused("minbtn"));
  // Space or Enter on a focused button clicks it.
  int clicks = 0;
  w->findControl("minbtn")->attachClick([&](EventArgs*) {
    ++clicks;
    return true;
  });
  // Space on the focused minbtn counts exactly one click through the handler attached just above.
  d.pressKey(kKeySpace);
  EXPECT_EQ(clicks, 1);
  // Hiding the focused control takes the focus away.
  w->findControl("minbtn")->setVisible(false);
  // Focus is cleared rather than moved on to the next control.
  EXPECT_EQ(w->focusedControl(), nullptr);
}

TEST_F(EventsTest, EditFieldTakesDigitsAndReportsEnter) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  std::vector<std::string> events;
  recordEvents(w, events);
  ASSERT_TRUE(d.click("edit_limit"));
  EXPECT_EQ(d.text("edit_limit"), "512");
  // The click put the caret where it landed, inside the centred text; edit from the end.
  EXPECT_LT(w->findControl<RichEdit>("edit_limit")->caret(), 3);
  // Trace: "512", End then Backspace gives "51". Typing "7a-9" keeps only 7 and 9, giving "5179".
  // Home then Delete gives "179".
  d.pressKey(kKeyEnd);
  d.pressKey(kKeyBack);
  d.type("7a-9");  // digits only
  EXPECT_EQ(d.text("edit_limit"), "5179");
  d.pressKey(kKeyHome);
  d.pressKey(kKeyDelete);
  EXPECT_EQ(d.text("edit_limit"), "179");
  EXPECT_TRUE(has(events, "textchange:edit_limit"));
  // Enter raises the field's return event, and pressKey reports it as handled.
  EXPECT_TRUE(d.pressKey(kKeyReturn));
  EXPECT_TRUE(has(events, "return:edit_limit"));
  // Keys reach the window's key hook first.
  EXPECT_TRUE(has(log_, "sample:onKeyDown 13"));
  // Multi-byte text is edited by characters, not bytes.
  auto* edit = w->findControl<RichEdit>("edit_limit");
  // Turning off number lifts the digits-only rule so letters can be set.
  edit->setAttribute("number", "false");
  // In UTF-8, a, ñ and 中 take 1, 2 and 3 bytes; each Backspace removes one whole character.
  edit->setText("añ中");
  d.pressKey(kKeyBack);
  EXPECT_EQ(d.text("edit_limit"), "añ");
  d.pressKey(kKeyBack);
  EXPECT_EQ(d.text("edit_limit"), "a");
}

TEST_F(EventsTest, EscapeHookAndMinimiseButton) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  ASSERT_TRUE(d.click("minbtn"));
  EXPECT_TRUE(w->isMinimized());
  // The window is restored before Escape is pressed.
  w->restore();
  w->closeOnEsc = true;
  // With closeOnEsc set, the key hook closes the window with code 0. The log then shows the key,
  // the close hook and the destructor, and no window remains.
  d.pressKey(kKeyEscape);
  EXPECT_TRUE(has(log_, "sample:onKeyDown 27"));
  EXPECT_TRUE(has(log_, "sample:onClose 0"));
  EXPECT_TRUE(has(log_, "sample:destroyed"));
  EXPECT_TRUE(GlobalManager::windows().empty());
}

TEST_F(EventsTest, CloseHookCanKeepTheWindowAndSystemCloseAnswersZero) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->vetoClose = true;
  // close(7) reaches onClose with wParam 7. Because vetoClose is set, the window stays after the
  // queued tasks run and is still the only window.
  w->close(7);
  runPendingUiTasks();
  EXPECT_TRUE(has(log_, "sample:onClose 7"));
  EXPECT_EQ(GlobalManager::windows().size(), 1u);
  w->vetoClose = false;
  // A close request from the system reaches the same hook with code 0. This time nothing vetoes
  // it, so the window is gone.
  requestSystemClose(w);
  runPendingUiTasks();
  EXPECT_TRUE(has(log_, "sample:onClose 0"));
  EXPECT_TRUE(GlobalManager::windows().empty());
}

TEST_F(EventsTest, ModalDialogDisablesItsOwnerAndHandsBackTheTopWindow) {
  RecordingWindow* owner = open();
  ASSERT_NE(owner, nullptr);
  auto* dialog = new RecordingWindow("dialog", "skin.xml", "dialog");
  dialog->log = &log_;
  ASSERT_TRUE(dialog->create(owner, "dialog"));
  // Showing the dialog as modal disables the owner and makes the dialog the top window.
  dialog->showModalFake(owner);
  // "expand" 0,0: the dialog covers its owner exactly.
  EXPECT_EQ(dialog->screenRect(), owner->screenRect());
  EXPECT_FALSE(owner->isEnabled());
  EXPECT_EQ(GlobalManager::topWindow(), dialog);
  // The owner takes no input while disabled.
  TestDriver od = driver(owner);
  EXPECT_FALSE(od.click("btn_game"));
  // The panel is centred in the dialog.
  dialog->layoutIfNeeded();
  // The panel is 320 × 170, with 160 on each side and 125 above and below: a 640 × 420 client, the
  // same as the sample window.
  EXPECT_EQ(dialog->findControl("panel")->pos(), (UiRect{160, 125, 480, 295}));
  TestDriver dd = driver(dialog);
  int answer = -1;
  dialog->findControl("btn_yes")->attachClick([&](EventArgs*) {
    answer = 1;
    // The close is requested from inside the dialog's own click handler. It takes effect only
    // after runPendingUiTasks, which also re-enables the owner and hands the top window back.
    dialog->close(1);
    return true;
  });
  ASSERT_TRUE(dd.click("btn_yes"));
  runPendingUiTasks();
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(owner->isEnabled());
  EXPECT_EQ(GlobalManager::topWindow(), owner);
  EXPECT_TRUE(has(log_, "sample:message 3025"));
  EXPECT_TRUE(has(log_, "dialog:destroyed"));
}

TEST_F(EventsTest, PostedMessagesToAClosedWindowAreDropped) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->postMessage(2126);
  runPendingUiTasks();
  EXPECT_TRUE(has(log_, "sample:message 2126"));
  w->close();
  w->postMessage(2225);  // queued behind the close
  runPendingUiTasks();
  // The post after close is accepted, but the message never reaches handleMessage.
  EXPECT_FALSE(has(log_, "sample:message 2225"));
}

// The UI thread as the launcher runs it: framework thread 0 on the default main context.
class UiThread : public nbase::FrameworkThread {
 public:
  // Runs body as the first task of the UI thread's loop, queued from init.
  explicit UiThread(std::function<void()> body)
      : FrameworkThread("ui", nbase::kThreadUI), body_(std::move(body)) {}

 protected:
  // The posted task runs only once the thread's message loop is running.
  void init() override { postTask(nbase::kThreadUI, body_); }

 private:
  std::function<void()> body_;
};

TEST_F(EventsTest, MessagesPostedFromAWorkerArriveOnTheUiThread) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  std::thread worker;
  std::thread::id handledOn;
  w->attachEvent(EventType::kClick, [&](EventArgs*) {
    handledOn = std::this_thread::get_id();
    return true;
  });
  UiThread ui([&] {
    // The worker posts the window message and then the follow-up task. The test depends on both
    // reaching the UI thread's queue in posting order.
    worker = std::thread([&] {
      w->postMessage(2126, 0, 0);
      nbase::FrameworkThread::postTask(nbase::kThreadUI, [&] {
        // Queued after the message from the same thread: the message has been handled.
        driver(w).click("btn_game");
        // Quitting ends runOnCurrentThread, so the test can go on to join the worker.
        nbase::FrameworkThread::current()->quit();
      });
    });
  });
  ui.runOnCurrentThread();
  worker.join();
  EXPECT_TRUE(has(log_, "sample:message 2126"));
  // The click was handled on the test's own thread, which is the one that ran the UI loop.
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

TEST_F(EventsTest, FadingShowAndHideAnimateOpacityOver250ms) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  Control* pause = w->findControl("btn_pause");  // has fadealpha
  pause->setFadeVisible(false);
  EXPECT_TRUE(pause->isVisible());
  // At 120 ms of the 250 ms fade-out the alpha is between its ends, and the control stays visible
  // until the fade completes.
  d.advance(120);
  EXPECT_GT(pause->alpha(), 60);
  EXPECT_LT(pause->alpha(), 200);
  // 120 + 140 = 260 ms passes the end of the fade, so the control is now hidden.
  d.advance(140);
  EXPECT_FALSE(pause->isVisible());
  pause->setFadeVisible(true);
  EXPECT_TRUE(pause->isVisible());
  // Fading in makes the control visible at once with alpha 0; after 260 ms it reaches 255.
  EXPECT_EQ(pause->alpha(), 0);
  d.advance(260);
  EXPECT_EQ(pause->alpha(), 255);
  // Without fadealpha the change is immediate.
  Control* game = w->findControl("btn_game");
  // btn_game has no fadealpha.
  game->setFadeVisible(false);
  EXPECT_FALSE(game->isVisible());
}

TEST_F(EventsTest, ListsSelectScrollAndReportOffsets) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  std::vector<std::string> events;
  recordEvents(w, events);
  auto* list = w->findControl<ListBox>("news_list");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(d.click("item_2_text"));
  EXPECT_EQ(list->getCurSel(), 2);
  EXPECT_TRUE(d.isSelected("item_2"));
  EXPECT_TRUE(has(events, "select:item_2"));
  // Selecting item 0 with events off moves the selection from item_2 to item_0.
  ASSERT_TRUE(list->selectItem(0, false, false));
  EXPECT_FALSE(d.isSelected("item_2"));
  EXPECT_TRUE(d.isSelected("item_0"));
  // Grow the list past its height, then scroll.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(WindowBuilder::buildInto(list, "sample", "item.xml"));
  w->layoutIfNeeded();
  EXPECT_EQ(list->itemTopOffset(0), 0);
  // Items are 34 pixels apart, so the fourth item's top is 3 × 34 = 102.
  EXPECT_EQ(list->itemTopOffset(3), 3 * 34);
  int range = list->getScrollRange();
  EXPECT_GT(range, 0);
  events.clear();
  ASSERT_TRUE(d.wheel("news_list", -1));
  // One wheel notch down scrolls 60 pixels, or stops at the end when the range is smaller than
  // that.
  EXPECT_EQ(list->getScrollPos(), std::min(60, range));
  EXPECT_TRUE(has(events, "scrollchange:news_list"));
  // scrollBy clamps: 1000 pixels past the end stops exactly at range.
  list->scrollBy(1000, false);
  EXPECT_EQ(list->getScrollPos(), range);
  // With the animate flag, the way back to 0 is still under way at 100 ms and finished by 220 ms.
  list->scrollBy(-range, true);
  d.advance(100);
  EXPECT_GT(list->getScrollPos(), 0);
  EXPECT_LT(list->getScrollPos(), range);
  d.advance(120);
  EXPECT_EQ(list->getScrollPos(), 0);
  // Offsets stay relative to the content, wherever it is scrolled.
  list->setScrollPos(40);
  w->layoutIfNeeded();
  EXPECT_EQ(list->itemTopOffset(3), 3 * 34);
  // With the wheel disabled, a notch leaves the position at 40.
  list->setMouseWheelEnabled(false);
  d.wheel("news_list", -1);
  EXPECT_EQ(list->getScrollPos(), 40);
}

TEST_F(EventsTest, TabBoxesShowOnePage) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  auto* tabs = w->findControl<TabBox>("tab_pages");
  EXPECT_EQ(tabs->currentSel(), 0);
  EXPECT_TRUE(d.isVisible("news_list"));
  EXPECT_FALSE(d.isVisible("page_resource"));
  ASSERT_TRUE(tabs->selectItem(1));
  EXPECT_FALSE(d.isVisible("news_list"));
  EXPECT_TRUE(d.isVisible("page_resource"));
  // Index 5 is out of range: selectItem fails and page 1 stays current.
  EXPECT_FALSE(tabs->selectItem(5));
  EXPECT_EQ(tabs->currentSel(), 1);
}

TEST_F(EventsTest, LanguageSwitchRedrawsTextsById) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  EXPECT_EQ(d.text("btn_game"), "Start Game");
  w->findControl("text_title_main")->setText("literal");
  EXPECT_FALSE(GlobalManager::switchLanguage("en"));  // already in use: nothing reloads
  // Texts bound to ids are reloaded from the new table, including multi-line texts and tooltips.
  EXPECT_TRUE(GlobalManager::switchLanguage("zh_CN"));
  EXPECT_EQ(d.text("btn_game"), "开始游戏");
  EXPECT_EQ(d.text("text_multi"), "第一行新闻\n第二行新闻");
  EXPECT_EQ(d.text("text_title_main"), "literal");  // literal texts keep their wording
  EXPECT_EQ(w->findControl("minbtn")->toolTipText(), "最小化");
  EXPECT_TRUE(GlobalManager::switchLanguage("ko"));  // no table: empty texts, still working
  EXPECT_EQ(d.text("btn_game"), "");
  EXPECT_TRUE(d.click("btn_game"));
}

TEST_F(EventsTest, CaptionStripDragsOnlyWhereNoButtonIs) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  // (300, 10) lies in the caption strip on no button and starts one move drag. Clicking btn_close
  // in the strip, and clicking (300, 100) below it, leaves the count at 1.
  d.clickAt(300, 10);
  EXPECT_EQ(factory_.hostOf(w)->moveDrags(), 1);
  ASSERT_TRUE(d.click("btn_close"));
  d.clickAt(300, 100);
  EXPECT_EQ(factory_.hostOf(w)->moveDrags(), 1);
}

TEST_F(EventsTest, WebViewLoadsOnlyWebAddressesThroughItsBackend) {
  auto log = std::make_shared<nim_comp::RecordingWebViewBackend::Log>();
  // Every CefControl created from now on gets a recording backend that shares log, so the test
  // sees each call made to the backend.
  nim_comp::CefControl::setFactory([log](nim_comp::CefControl&) {
    return std::make_unique<nim_comp::RecordingWebViewBackend>(log);
  });
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->layoutIfNeeded();
  auto* web = w->findControl<nim_comp::CefControl>("webview");
  ASSERT_NE(web, nullptr);
  EXPECT_FALSE(web->hasRuntime());  // made by the first load
  EXPECT_TRUE(web->loadUrl("https://example.org/news"));
  EXPECT_TRUE(web->hasRuntime());
  // Addresses that are not web addresses are refused before the backend sees them, so only the
  // https address is logged.
  EXPECT_FALSE(web->loadUrl("file:///etc/passwd"));
  EXPECT_FALSE(web->loadUrl("javascript:alert(1)"));
  EXPECT_EQ(log->urls, (std::vector<std::string>{"https://example.org/news"}));
  // Position and visibility changes are passed through to the backend.
  web->setPos({10, 20, 110, 80});
  EXPECT_EQ(log->rect, (UiRect{10, 20, 110, 80}));
  EXPECT_TRUE(log->visible);
  web->setVisible(false);
  EXPECT_FALSE(log->visible);
  // Clearing the factory keeps later tests off this test's backend and log.
  nim_comp::CefControl::setFactory({});
}

TEST_F(EventsTest, ContainersGetEnterLeaveAndClickButNoLeaveForTheirOwnChildren) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  w->layoutIfNeeded();
  std::vector<std::string> events;
  for (const char* name : {"margin_probe", "probe", "left_column"}) {
    Control* c = w->findControl(name);
    for (EventType t : {EventType::kMouseEnter, EventType::kMouseLeave, EventType::kClick}) {
      c->attachEvent(t, [&events](EventArgs* a) {
        events.push_back(std::string(eventTypeName(a->type)) + ":" + a->sender->name());
        return true;
      });
    }
  }
  UiRect box = w->findControl("margin_probe")->pos();
  UiRect child = w->findControl("probe")->pos();
  // Into the box beside its child, onto the child, back to the box, then out of both.
  d.mouseMove(box.right - 3, box.bottom - 2);
  d.mouseMove(child.left + 2, child.top + 2);
  d.mouseMove(box.right - 3, box.bottom - 2);
  d.mouseMove(5, 5);  // the title bar
  // Moving onto the child does not leave margin_probe. Leaving the area reports the innermost
  // control first, out to left_column.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "mouseenter:left_column", "mouseenter:margin_probe", "mouseenter:probe",
                        "mouseleave:probe", "mouseleave:margin_probe", "mouseleave:left_column"}));
  // A plain control and a container each take clicks.
  events.clear();
  ASSERT_TRUE(d.clickAt(child.left + 2, child.top + 2));
  ASSERT_TRUE(d.clickAt(box.right - 3, box.bottom - 2));
  std::vector<std::string> clicks;
  // Only the click events are kept, because moving the pointer to click also raises enter and
  // leave events.
  for (const std::string& e : events) {
    if (e.rfind("click:", 0) == 0)
      clicks.push_back(e);
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"click:probe", "click:margin_probe"}));
}

TEST_F(EventsTest, ListsRaiseTheirOwnSelect) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  auto* list = w->findControl<ListBox>("news_list");
  ASSERT_NE(list, nullptr);
  std::vector<int> selections;
  list->attachSelect([&](EventArgs* a) {
    // The list itself is the sender of its select event.
    EXPECT_EQ(a->sender, list);
    selections.push_back(list->getCurSel());
    return true;
  });
  ASSERT_TRUE(d.click("item_2"));
  ASSERT_TRUE(d.click("item_0"));
  // Passing true as the last argument raises select; passing false is silent. That is why 1 is the
  // final selection but is not in the recorded list.
  list->selectItem(3, false, true);
  list->selectItem(1, false, false);  // silent
  EXPECT_EQ(selections, (std::vector<int>{2, 0, 3}));
  EXPECT_EQ(list->getCurSel(), 1);
}

TEST_F(EventsTest, FadingInAShownControlDoesNotRestartAndAFadeOutTurnsAround) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  Control* pause = w->findControl("btn_pause");  // has fadealpha, shown
  // A refresh showing it again leaves it fully opaque.
  pause->setFadeVisible(true);
  EXPECT_EQ(pause->alpha(), 255);
  d.advance(100);
  EXPECT_EQ(pause->alpha(), 255);
  // Half-way through fading out, showing it fades back in from where it is and it stays shown.
  pause->setFadeVisible(false);
  d.advance(125);
  // Showing the control again reverses the fade from this exact alpha instead of jumping to either
  // end.
  int mid = pause->alpha();
  EXPECT_LT(mid, 200);
  pause->setFadeVisible(true);
  EXPECT_EQ(pause->alpha(), mid);
  d.advance(300);
  EXPECT_TRUE(pause->isVisible());
  EXPECT_EQ(pause->alpha(), 255);
  // A direct show during a fade-out wins as well.
  pause->setFadeVisible(false);
  d.advance(50);
  // A plain setVisible(true) also cancels the fade-out; after 300 ms the control is shown at full
  // alpha.
  pause->setVisible(true);
  d.advance(300);
  EXPECT_TRUE(pause->isVisible());
  EXPECT_EQ(pause->alpha(), 255);
}

TEST_F(EventsTest, FadeHotBlendsTheHotPictureInAndOut) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  Control* game = w->findControl("btn_game");
  EXPECT_FALSE(game->fadeHot());  // off unless asked for
  game->setFadeHot(true);
  ASSERT_TRUE(d.hover("btn_game"));
  // Hover starts the hot picture at alpha 0. It is between its ends at 100 ms and at 255 by 250
  // ms.
  EXPECT_EQ(game->hotAlpha(), 0);
  d.advance(100);
  EXPECT_GT(game->hotAlpha(), 60);
  EXPECT_LT(game->hotAlpha(), 200);
  d.advance(150);
  EXPECT_EQ(game->hotAlpha(), 255);
  // Moving off the button fades the hot picture out again: still above 100 after 60 ms, and back
  // to 0 after 300 ms more.
  d.mouseMove(2, 200);
  d.advance(60);
  EXPECT_GT(game->hotAlpha(), 100);
  EXPECT_LT(game->hotAlpha(), 255);
  d.advance(300);
  EXPECT_EQ(game->hotAlpha(), 0);
}

TEST_F(EventsTest, ControlsMoveBetweenBoxesWithoutBeingDestroyed) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  auto* row = dynamic_cast<Box*>(w->findControl("opt_tray")->parent());
  ASSERT_NE(row, nullptr);
  Control* first = row->itemAt(0);
  // The weak flag lets the test tell whether the control was destroyed while it was detached.
  std::weak_ptr<bool> alive = first->aliveFlag();
  first->setFocus();
  // Swap the two options of the row, as a right-to-left row does.
  std::unique_ptr<Control> taken = row->detachAt(0);
  ASSERT_EQ(taken.get(), first);
  EXPECT_EQ(taken->parent(), nullptr);
  EXPECT_EQ(w->focusedControl(), nullptr);
  EXPECT_TRUE(row->addAt(std::move(taken), 1));
  EXPECT_FALSE(alive.expired());
  EXPECT_EQ(row->itemAt(1)->name(), "opt_tray");
  EXPECT_EQ(row->itemAt(0)->name(), "opt_exit");
  // The moved control can still be found by name in the window.
  EXPECT_EQ(w->findControl("opt_tray"), first);
  // An out-of-range index yields null.
  EXPECT_EQ(row->detachAt(5), nullptr);
  // A TabBox page taken out keeps working and the box selects another.
  auto* tabs = w->findControl<TabBox>("tab_pages");
  // After page 0 is removed one page is left; it is at index 0, selected and visible.
  std::unique_ptr<Control> page = tabs->detachAt(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->currentSel(), 0);
  EXPECT_TRUE(tabs->itemAt(0)->isVisible());
}

TEST_F(EventsTest, ElementLayoutsLeaveTheHostWindowsSizeAndCaptionAlone) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  UiSize size = w->initialSize();
  UiRect caption = w->caption();
  UiSize client = w->clientSize();
  auto* tabs = w->findControl<TabBox>("tab_pages");
  // The dialog layout's Window element names a size, "expand" and edges of its own.
  ASSERT_TRUE(WindowBuilder::buildInto(tabs, "dialog", "skin.xml"));
  // Building the dialog layout inside a box copies none of its Window settings onto the host
  // window.
  EXPECT_FALSE(w->hasExpand());
  EXPECT_EQ(w->initialSize(), size);
  EXPECT_EQ(w->caption(), caption);
  EXPECT_EQ(w->clientSize(), client);
}

TEST_F(EventsTest, ProgressValueAndMaxInAnyOrder) {
  struct Case {
    const char* attrs;
    int value;
  };
  // value is clamped to [min, max] whatever the attribute order. 250 with max 200 gives 200, 5
  // with min 10 gives 10, and -5 with neither bound given gives 0.
  const Case cases[] = {{"value=\"150\" max=\"200\"", 150},
                        {"max=\"200\" value=\"150\"", 150},
                        {"value=\"250\" max=\"200\"", 200},
                        {"min=\"10\" value=\"5\"", 10},
                        {"value=\"-5\"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    // Each case is built into a bare Window of its own.
    Window win;
    auto root = WindowBuilder::buildFromText(
        std::string("<Window><Progress name=\"p\" ") + c.attrs + "/></Window>", "p.xml", &win, {});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(dynamic_cast<Progress*>(root.get())->value(), c.value);
  }
}

TEST_F(EventsTest, TwoDialogsKeepTheirOwnerDisabledUntilTheLastCloses) {
  RecordingWindow* owner = open();
  ASSERT_NE(owner, nullptr);
  auto* first = new RecordingWindow("dialog", "skin.xml", "first");
  ASSERT_TRUE(first->create(owner, "first"));
  first->showModalFake(owner);
  auto* second = new RecordingWindow("dialog", "skin.xml", "second");
  ASSERT_TRUE(second->create(owner, "second"));
  second->showModalFake(owner);
  // The owner counts its open modal dialogs and stays disabled until the count returns to 0, as
  // the checks below show.
  EXPECT_EQ(owner->openModalDialogs(), 2);
  // Each dialog is a modal dialog of its owner on the desktop.
  OffscreenHost* host = factory_.hostOf(second);
  // On the host, each dialog is modal and its owner is the owner window's host.
  EXPECT_EQ(host->ownerHost(), owner->host());
  EXPECT_TRUE(host->isModal());
  first->close(0);
  runPendingUiTasks();
  EXPECT_FALSE(owner->isEnabled());
  EXPECT_FALSE(driver(owner).click("btn_game"));
  second->close(0);
  runPendingUiTasks();
  EXPECT_TRUE(owner->isEnabled());
  EXPECT_EQ(owner->openModalDialogs(), 0);
  EXPECT_TRUE(driver(owner).click("btn_game"));
}

TEST_F(EventsTest, ADialogOfADialogExpandsOverTheTopLevelOwner) {
  RecordingWindow* owner = open();
  ASSERT_NE(owner, nullptr);
  auto* first = new RecordingWindow("dialog", "skin.xml", "first");
  ASSERT_TRUE(first->create(owner, "first"));
  first->showModalFake(owner);
  // The first dialog is moved off its owner; the second still covers the top-level window.
  UiRect r = first->screenRect();
  // The first dialog is moved to a 200 × 100 rectangle offset from its owner.
  first->setScreenRect({r.left + 50, r.top + 40, r.left + 250, r.top + 140});
  auto* second = new RecordingWindow("dialog", "skin.xml", "second");
  ASSERT_TRUE(second->create(first, "second"));
  second->showModalFake(first);
  // The second dialog's size still matches the top-level owner, not the moved first dialog.
  EXPECT_EQ(second->screenRect().width(), owner->screenRect().width());
  EXPECT_EQ(second->screenRect().height(), owner->screenRect().height());
}

TEST_F(EventsTest, TitleAndIconComeFromTheLayoutAndPopupsStayOnTheScreen) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  OffscreenHost* host = factory_.hostOf(w);
  EXPECT_EQ(host->title(), "Ardenvale sample");
  EXPECT_FALSE(host->icon().empty());
  // The icon bytes start with the PNG file signature, whose bytes 1 to 3 read "PNG".
  EXPECT_EQ(host->icon().substr(1, 3), "PNG");
  auto* popup = new RecordingWindow("dialog", "skin.xml", "popup");
  // The popup is created with no owner.
  ASSERT_TRUE(popup->create(nullptr, "popup"));
  UiRect screen = factory_.screen();
  struct Case {
    int x, y;
    int left, top;  // where it ends up
  };
  UiSize size{popup->screenRect().width(), popup->screenRect().height()};
  // Where the popup ends up: a point inside the screen is kept; near the bottom-right corner it is
  // pushed back so the whole popup fits; negative coordinates are clamped to 0, 0. The size never
  // changes.
  const Case cases[] = {
      {100, 80, 100, 80},
      {screen.right - 10, screen.bottom - 10, screen.right - size.cx, screen.bottom - size.cy},
      {-300, -50, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    popup->showPopupAt(c.x, c.y);
    EXPECT_EQ(popup->screenRect().left, c.left);
    EXPECT_EQ(popup->screenRect().top, c.top);
    EXPECT_EQ(popup->screenRect().width(), size.cx);
    EXPECT_TRUE(factory_.hostOf(popup)->isPopup());
    EXPECT_TRUE(popup->isVisible());
  }
}

TEST_F(EventsTest, EditFieldSelectsCopiesPastesAndScrollsToItsCaret) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  auto* edit = w->findControl<RichEdit>("edit_limit");  // digits only
  ASSERT_TRUE(d.click("edit_limit"));
  ASSERT_TRUE(d.isFocused("edit_limit"));
  edit->setText("12345");
  struct Step {
    const char* what;
    std::vector<uint32_t> keys;
    std::string typed;
    std::string text;
    std::string selected;
  };
  // Steps run in order on the same field, starting from "12345". Each step presses its keys, then
  // types, then checks the text and the selection. For example, the cut takes "9" to the
  // clipboard, and the later paste restores it.
  const Step steps[] = {
      {"select two from the start",
       {kKeyHome, kKeyRight | kModShift, kKeyRight | kModShift},
       "",
       "12345",
       "12"},
      {"copy, then paste at the end",
       {kKeyC | kModCtrl, kKeyEnd, kKeyV | kModCtrl},
       "",
       "1234512",
       ""},
      {"typing replaces a selection", {kKeyHome, kKeyEnd | kModShift}, "9", "9", ""},
      {"cut", {kKeyA | kModCtrl, kKeyX | kModCtrl}, "", "", ""},
      {"paste of the cut text", {kKeyV | kModCtrl}, "", "9", ""},
      {"letters never enter a digits-only field", {}, "a1b2", "912", ""},
      {"backspace removes the selection only", {kKeyLeft | kModShift, kKeyBack}, "", "91", ""},
      {"left collapses a selection to its start",
       {kKeyHome | kModShift, kKeyLeft, kKeyDelete},
       "",
       "1",
       ""},
  };
  // In the last step, Shift+Home selects "91" and Left collapses the selection to its start, so
  // Delete removes the 9 and leaves "1".
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (uint32_t k : s.keys)
      d.pressKey(k);
    if (!s.typed.empty())
      d.type(s.typed);
    EXPECT_EQ(edit->getText(), s.text);
    EXPECT_EQ(edit->selectedText(), s.selected);
  }
  // A long number scrolls the field so the caret stays inside it; Home scrolls back.
  w->layoutIfNeeded();
  UiRect field = edit->pos();
  // Sixty 7s overflow the field, so it scrolls. A render is run with the scrolled text, and its
  // surface is freed at once.
  d.type(std::string(60, '7'));
  EXPECT_GT(edit->scrollOffset(), 0);
  cairo_surface_t* pic = d.render();
  cairo_surface_destroy(pic);
  d.pressKey(kKeyHome);
  EXPECT_EQ(edit->scrollOffset(), 0);
  EXPECT_EQ(edit->caret(), 0);
  // The mouse: press at the left edge, drag past the right edge: everything is selected.
  edit->setText("2468");
  // Pressing at the left edge and releasing 20 pixels past the right edge selects all four digits.
  w->handleButtonDown(field.left + 1, (field.top + field.bottom) / 2);
  w->handleMouseMove(field.right + 20, (field.top + field.bottom) / 2);
  w->handleButtonUp(field.right + 20, (field.top + field.bottom) / 2);
  EXPECT_EQ(edit->selectedText(), "2468");
}

TEST_F(EventsTest, ShiftTabMovesTheFocusBackwards) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  ASSERT_TRUE(d.click("btn_game"));
  ASSERT_TRUE(d.isFocused("btn_game"));
  d.pressKey(kKeyTab);
  std::string next = w->focusedControl()->name();
  EXPECT_NE(next, "btn_game");
  // Shift+Tab brings the focus back to btn_game from whichever control Tab chose.
  d.pressKey(kKeyTab | kModShift);
  EXPECT_TRUE(d.isFocused("btn_game"));
  // Esc and Enter reach the window's key hook as plain keys, with modifiers not.
  log_.clear();
  d.pressKey(kKeyEscape);
  d.pressKey(kKeyReturn | kModCtrl);
  EXPECT_TRUE(has(log_, "sample:onKeyDown 27"));
  // With Ctrl held, the hook receives the combined kKeyReturn | kModCtrl value rather than the
  // plain key.
  EXPECT_TRUE(has(log_, "sample:onKeyDown " + std::to_string(kKeyReturn | kModCtrl)));
}

}  // namespace
}  // namespace ui
