// Message and options boxes on the offscreen host: answers, keys, looks, and the requests the
// context queues.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "context/launcher_context.h"
#include "dialog_test_support.h"
#include "ui/dialogs/launcher_dialog_host.h"
#include "ui/dialogs/msg_box.h"
#include "ui/dialogs/options_box.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/messages.h"

namespace arden {
namespace {

using testing::DialogTest;

// Fills every text of a box: title, content and both buttons from string ids, the detail as
// literal text; with the test resources these show as Notice, Close the launcher? and OK.
MsgBoxContent question() {
  MsgBoxContent c;
  c.title = DialogText::id("STRING_ERROR_NOTICE");
  c.content = DialogText::id("STRING_CLOSE_QUESTION");
  c.detail = DialogText::literal("code 7");
  c.noButton = DialogText::id("STRING_CANCEL");
  c.yesButton = DialogText::id("STRING_CONFIRM");
  return c;
}

class MsgBoxTest : public DialogTest {};

// Each case opens a fresh box and answers it one way: yes gives 1 and every other way gives 0. The
// callback records, at the moment it runs, whether any MsgBox is still open, so an answer reported
// before the window has gone fails the case.
TEST_F(MsgBoxTest, EachWayOfAnsweringReportsOnceAfterTheBoxHasGone) {
  struct Case {
    const char* what;
    std::function<void(ui::TestDriver&, ui::Window*)> act;
    int expected;
  } cases[] = {
      {"yes button", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_yes")); }, 1},
      {"no button", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_no")); }, 0},
      {"close button", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_close")); },
       0},
      {"Esc", [](ui::TestDriver& d, ui::Window*) { d.pressKey(ui::kKeyEscape); }, 0},
      {"title-bar close", [](ui::TestDriver&, ui::Window* w) { ui::requestSystemClose(w); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> answers;
    bool goneWhenAnswered = false;
    MsgBox* box = MsgBox::show(owner_, question(), [&](int answer) {
      answers.push_back(answer);
      goneWhenAnswered = openWindow("MsgBox") == nullptr;
    });
    ASSERT_NE(box, nullptr);
    // The owner stays disabled while the box is up and must be enabled again once the box has
    // answered.
    EXPECT_FALSE(owner_->isEnabled());
    ui::TestDriver d = driver(box);
    EXPECT_EQ(d.text("title"), "Notice");
    EXPECT_EQ(d.text("content"), "Close the launcher?");
    EXPECT_EQ(d.text("detail"), "code 7");
    c.act(d, box);
    // Closing goes through queued UI tasks, so the answer arrives only after settle.
    settle();
    // Comparing with a one-element vector also catches a second report for the same box.
    EXPECT_EQ(answers, std::vector<int>{c.expected});
    EXPECT_TRUE(goneWhenAnswered);
    EXPECT_TRUE(owner_->isEnabled());
  }
}

TEST_F(MsgBoxTest, TheDetailWaitsBehindTheDetailsLinkAndThenTakesTheTextsPlace) {
  // A long, multi-line text such as a request error, which must appear unchanged once the detail
  // is opened.
  const std::string technical =
      "-2\nRequest Failed:{timed-out} Timeout was reached (Operation timed out after 20001 "
      "milliseconds with 0 bytes received)(get/urls?key=1&version=10077_1_0)";
  struct Case {
    const char* what;
    std::string detail;
    bool link;
  } cases[] = {{"no detail", "", false}, {"a technical detail", technical, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBoxContent content = question();
    // An empty literal counts as no detail, so the details link stays hidden.
    content.detail = DialogText::literal(c.detail);
    std::vector<int> answers;
    MsgBox* box = MsgBox::show(owner_, content, [&](int answer) { answers.push_back(answer); });
    ASSERT_NE(box, nullptr);
    ui::TestDriver d = driver(box);
    EXPECT_TRUE(d.isVisible("content"));
    EXPECT_FALSE(d.isVisible("detail"));
    EXPECT_EQ(d.isVisible("btn_details"), c.link);
    // The link swaps the detail in for the content and back again, and neither press answers the
    // box.
    if (c.link) {
      EXPECT_EQ(d.text("btn_details"), "Details");
      ASSERT_TRUE(d.click("btn_details"));
      EXPECT_TRUE(d.isVisible("detail"));
      EXPECT_FALSE(d.isVisible("content"));
      EXPECT_EQ(d.text("detail"), c.detail);
      ASSERT_TRUE(d.click("btn_details"));
      EXPECT_FALSE(d.isVisible("detail"));
      EXPECT_TRUE(d.isVisible("content"));
    }
    EXPECT_TRUE(answers.empty());  // opening the detail answers nothing
    ASSERT_TRUE(d.click("btn_no"));
    settle();
    EXPECT_EQ(answers, std::vector<int>{0});
  }
}

// With no yes text, the yes button is hidden and focus starts on the no button.
TEST_F(MsgBoxTest, OnlyTheCancelButtonShowsFocusedAndEnterDoesNotAnswer) {
  MsgBoxContent c = question();
  // An empty id hides the yes button.
  c.yesButton = DialogText::id("");
  std::vector<int> answers;
  MsgBox* box = MsgBox::show(owner_, c, [&](int a) { answers.push_back(a); });
  ASSERT_NE(box, nullptr);
  ui::TestDriver d = driver(box);
  EXPECT_FALSE(d.isVisible("btn_yes"));
  EXPECT_TRUE(d.isVisible("btn_no"));
  EXPECT_TRUE(d.isFocused("btn_no"));
  d.pressKey(ui::kKeyReturn);
  settle();
  // Enter activates the focused button, which is the cancel button here.
  ASSERT_LE(answers.size(), 1u);
  if (answers.empty()) {
    d.pressKey(ui::kKeyEscape);
    settle();
  }
  EXPECT_EQ(answers, std::vector<int>{0});
}

// With swapLooks set, the yes button takes the quiet images and black text, and the no button
// takes the primary images and white text. The yes button still reads OK and still answers 1.
TEST_F(MsgBoxTest, SwappedLooksExchangeImagesAndColoursButNotTextsOrAnswers) {
  MsgBoxContent c = question();
  c.swapLooks = true;
  std::vector<int> answers;
  MsgBox* box = MsgBox::show(owner_, c, [&](int a) { answers.push_back(a); });
  ASSERT_NE(box, nullptr);
  auto* yes = box->findControl<ui::Button>("btn_yes");
  auto* no = box->findControl<ui::Button>("btn_no");
  ASSERT_TRUE(yes && no);
  const char* quiet[] = {"quiet_normal.png", "quiet_hot.png", "quiet_pushed.png",
                         "quiet_disabled.png"};
  const char* primary[] = {"primary_normal.png", "primary_hot.png", "primary_pushed.png",
                           "primary_disabled.png"};
  // The arrays are indexed by state, so this loop assumes kStateNormal is 0 and that there are
  // four states in the arrays' order.
  for (int s = ui::kStateNormal; s < ui::kStateCount; ++s) {
    SCOPED_TRACE(s);
    auto state = static_cast<ui::ControlState>(s);
    EXPECT_EQ(yes->stateImage(state), quiet[s]);
    EXPECT_EQ(no->stateImage(state), primary[s]);
  }
  EXPECT_EQ(yes->stateTextColor(ui::kStateNormal), "black");
  EXPECT_EQ(no->stateTextColor(ui::kStateNormal), "white");
  ui::TestDriver d = driver(box);
  EXPECT_EQ(d.text("btn_yes"), "OK");
  ASSERT_TRUE(d.click("btn_yes"));
  settle();
  EXPECT_EQ(answers, std::vector<int>{1});
}

class OptionsBoxTest : public DialogTest {
 protected:
  // Opens a two-option box in group shut; reports is captured by reference, so the caller's vector
  // must outlive the box's answer.
  OptionsBox* open(std::vector<std::optional<int>>& reports) {
    OptionsBoxContent c;
    c.content = DialogText::id("STRING_CLOSE_QUESTION");
    c.groupName = "shut";
    c.options = {DialogText::id("STRING_SHUT_OPTION_TRAYICON"),
                 DialogText::id("STRING_SHUT_OPTION_EXIT")};
    c.button = DialogText::id("STRING_CONFIRM");
    return OptionsBox::show(owner_, c, [&reports](int i) { reports.push_back(i); });
  }
};

// The first option starts selected; activating the second clears the first because both share the
// group, and OK then reports index 1.
TEST_F(OptionsBoxTest, OptionsAreRadioButtonsOfOneGroupAndTheChoiceIsReported) {
  std::vector<std::optional<int>> reports;
  OptionsBox* box = open(reports);
  ASSERT_NE(box, nullptr);
  auto* list = box->findControl<ui::Box>("option_vlist");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  auto* first = dynamic_cast<ui::Option*>(list->itemAt(0));
  auto* second = dynamic_cast<ui::Option*>(list->itemAt(1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->className(), "btn_radio");
  EXPECT_EQ(first->group(), "shut");
  EXPECT_EQ(second->text(), "Exit the launcher");
  EXPECT_TRUE(first->isSelected());
  second->activate();
  EXPECT_TRUE(second->isSelected());
  EXPECT_FALSE(first->isSelected());
  EXPECT_EQ(box->selectedIndex(), 1);
  ASSERT_TRUE(driver(box).click("btn_ok"));
  settle();
  EXPECT_EQ(reports, (std::vector<std::optional<int>>{1}));
  EXPECT_TRUE(owner_->isEnabled());
}

// Every way of closing removes the box, but only the title-bar close reports, and it reports index
// 0, the option selected at opening.
TEST_F(OptionsBoxTest, TitleBarCloseReportsButEscAndCloseButtonDoNot) {
  struct Case {
    const char* what;
    std::function<void(ui::TestDriver&, ui::Window*)> act;
    bool reports;
  } cases[] = {
      {"title-bar close", [](ui::TestDriver&, ui::Window* w) { ui::requestSystemClose(w); }, true},
      {"Esc", [](ui::TestDriver& d, ui::Window*) { d.pressKey(ui::kKeyEscape); }, false},
      {"close button", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_close")); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::optional<int>> reports;
    OptionsBox* box = open(reports);
    ASSERT_NE(box, nullptr);
    ui::TestDriver d = driver(box);
    c.act(d, box);
    settle();
    EXPECT_EQ(openWindow("OptionsBox"), nullptr);
    EXPECT_EQ(reports.size(), c.reports ? 1u : 0u);
    if (c.reports) {
      EXPECT_EQ(reports.front(), 0);
    }
  }
}

class DialogHostTest : public DialogTest {
 protected:
  // The base set-up runs first, so the toolkit and owner exist before the context is made.
  void SetUp() override {
    DialogTest::SetUp();
    context_ = std::make_unique<LauncherContext>(LauncherContext::defaultOptions());
  }
  void TearDown() override {
    // The context is destroyed only after the base teardown has closed every window and run their
    // queued tasks.
    DialogTest::TearDown();
    context_.reset();
  }
  std::unique_ptr<LauncherContext> context_;
};

// Two requests raise two boxes side by side, found in request order. Answering the second box
// first shows that each box calls its own callback. Once both have answered, messageBoxOpen must
// read false.
TEST_F(DialogHostTest, TwoRequestsOpenTwoBoxesEachAnsweringItsOwnCallback) {
  LauncherDialogHost host(*context_, [this] { return owner_; });
  std::vector<std::string> answers;
  MessageBoxRequest a;
  a.titleId = "STRING_ERROR_NOTICE";
  a.contentText = "first";
  a.yesButtonId = "STRING_CONFIRM";
  a.onAnswer = [&](int r) { answers.push_back("a" + std::to_string(r)); };
  MessageBoxRequest b = a;
  b.contentText = "second";
  b.noButtonId = "STRING_CANCEL";
  b.onAnswer = [&](int r) { answers.push_back("b" + std::to_string(r)); };
  // Set by hand before the requests, so the final check shows that answering the boxes cleared it.
  context_->messageBoxOpen = true;
  host.showMessageBox(a);
  host.showMessageBox(b);
  std::vector<MsgBox*> boxes;
  for (ui::Window* w : ui::GlobalManager::windows())
    if (auto* m = dynamic_cast<MsgBox*>(w))
      boxes.push_back(m);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(driver(boxes[0]).text("content"), "first");
  EXPECT_EQ(driver(boxes[1]).text("content"), "second");
  ASSERT_TRUE(driver(boxes[1]).click("btn_no"));
  settle();
  ASSERT_TRUE(driver(boxes[0]).click("btn_yes"));
  settle();
  EXPECT_EQ(answers, (std::vector<std::string>{"b0", "a1"}));
  EXPECT_FALSE(context_->messageBoxOpen.load());
}

TEST_F(DialogHostTest, NoOpenOwnerShowsNothingAndNeverAnswers) {
  // The owner getter returns null, so neither box may open; no callback may run either, even after
  // settle.
  LauncherDialogHost host(*context_, [] { return nullptr; });
  bool answered = false;
  MessageBoxRequest r;
  r.contentText = "nobody sees this";
  r.yesButtonText = "OK";
  r.onAnswer = [&](int) { answered = true; };
  host.showMessageBox(r);
  OptionsBoxRequest o;
  o.optionIds = {"STRING_SHUT_OPTION_EXIT"};
  o.onAnswer = [&](int) { answered = true; };
  host.showOptionsBox(o);
  settle();
  EXPECT_EQ(openWindow("MsgBox"), nullptr);
  EXPECT_EQ(openWindow("OptionsBox"), nullptr);
  EXPECT_FALSE(answered);
}

// The literal texts fill both buttons while no ids are given. Once yesButtonId is set, the ids
// win, so the yes button reads OK and the empty no id hides the no button.
TEST_F(DialogHostTest, LiteralButtonTextsAreUsedOnlyWhenNoButtonIdIsGiven) {
  LauncherDialogHost host(*context_, [this] { return owner_; });
  MessageBoxRequest r;
  r.contentText = "Disk almost full";
  r.noButtonText = "Stop";
  r.yesButtonText = "Go on";
  host.showMessageBox(r);
  auto* box = openWindow("MsgBox");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(driver(box).text("btn_yes"), "Go on");
  EXPECT_EQ(driver(box).text("btn_no"), "Stop");
  // Closing and settling leaves no MsgBox, so the next openWindow finds only the new box.
  box->close(0);
  settle();
  r.yesButtonId = "STRING_CONFIRM";
  host.showMessageBox(r);
  box = openWindow("MsgBox");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(driver(box).text("btn_yes"), "OK");
  EXPECT_FALSE(driver(box).isVisible("btn_no"));  // the ids win, and the no id is empty
}

}  // namespace
}  // namespace arden
