// The settings window on the offscreen host, with the settings file written and read back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "context/launcher_context.h"
#include "context/state.h"
#include "dialog_test_support.h"
#include "ui/dialogs/setting_form.h"
#include "ui/dialogs/setting_pages.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/rich_edit.h"

namespace arden {
namespace {

namespace fs = std::filesystem;
using testing::DialogTest;

// Reads a whole file as text; a missing file gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A state whose type and phase the test fixes, used to make the form see work in progress or its
// absence.
class FixedState : public State {
 public:
  FixedState(int type, int32_t phase) : State(phase), type_(type) {}
  int type() const override { return type_; }

 private:
  int type_;
};

// typedSpeed filters what the edit keeps while typing: characters other than ASCII digits are
// dropped, leading zeros go, and anything above 10240 becomes 10240. committedSpeed is what
// leaving stores, and empty or below 100 becomes 100. So 12a3 keeps 123, 007 shows 7 but stores
// 100, and a 23-digit number, beyond any integer type, still gives 10240.
TEST(SpeedEditTest, TypedAndCommittedValuesStayInRange) {
  struct Case {
    const char* text;
    const char* typed;  // what the edit keeps while typing
    int committed;      // what leaving the edit stores
  } cases[] = {
      {"20000", "10240", 10240},
      {"50", "50", 100},
      {"", "", 100},
      {"5000", "5000", 5000},
      {"10240", "10240", 10240},
      {"007", "7", 100},
      {"12a3", "123", 123},
      {"abc", "", 100},
      {"99999999999999999999999", "10240", 10240},
      {"٣٤٥", "", 100},  // digits of other scripts are not ours to read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(typedSpeed(c.text), c.typed);
    EXPECT_EQ(committedSpeed(c.text), c.committed);
  }
}

class SettingFormTest : public DialogTest {
 protected:
  // The base set-up runs first so home_ exists. The autostart folder is redirected below it, and
  // the settings start with both limits on at 2048 and 512, with a game path whose folder is not
  // created here. Browse clicks go to the recording picker.
  void SetUp() override {
    DialogTest::SetUp();
    ContextOptions options = LauncherContext::defaultOptions();
    options.autostartFolder = home_ + "/autostart";
    context_ = std::make_unique<LauncherContext>(options);
    UserSettings settings;
    settings.gamePath = home_ + "/Ardenvale Game";
    settings.downloadLimit = true;
    settings.downloadSpeed = 2048;
    settings.predlcLimit = true;
    settings.predlcSpeed = 512;
    context_->setUserSettings(settings);
    ui::Services::setFolderPicker(&picker_);
  }
  void TearDown() override {
    // The picker is unhooked before the base teardown closes the windows, and the context is
    // destroyed last.
    ui::Services::setFolderPicker(nullptr);
    DialogTest::TearDown();
    context_.reset();
  }
  SettingForm* open() {
    // Cleared so each test sees only this form's results: 1 on confirm and 0 on cancel, as the
    // tests expect.
    results_.clear();
    return SettingForm::show(owner_, *context_, [this](int r) { results_.push_back(r); });
  }
  // Scrolls a section into view, as a click on its tab does.
  void showSection(SettingForm* form, int index) {
    // Layout is done before selecting so the page offsets exist; advance(2000) moves the driver on
    // far enough for the scroll to end.
    form->layoutIfNeeded();
    form->selectSection(index);
    driver(form).advance(2000);
  }
  UserSettings saved() {
    UserSettings s;
    // A missing or unparsable file fails the test through this check, and the default settings are
    // returned.
    EXPECT_TRUE(parseUserSettings(readAll(home_ + "/save/EnvConfig.json"), s));
    return s;
  }
  std::unique_ptr<LauncherContext> context_;
  ui::RecordingFolderPicker picker_;
  std::vector<int> results_;
};

// "Close to tray" hides into the tray only when the desktop has a tray host; otherwise the same
// choice minimises, and the page says so, also when the host comes or goes while it is open.
TEST_F(SettingFormTest, TheCloseChoiceNamesTheTrayOnlyWhileTheDesktopHasATrayHost) {
  struct Case {
    bool hostAtOpening;
    const char* textAtOpening;
    const char* textAfterTheChange;
  };
  const Case cases[] = {
      {false, "STRING_SHUT_OPTION_MINIMIZE", "STRING_SHUT_OPTION_TRAYICON"},
      {true, "STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_MINIMIZE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostAtOpening ? "tray host" : "no tray host");
    // Set before open, so the page reads it while being built; after the change, refreshPages
    // alone must update the text.
    context_->trayHostPresent = c.hostAtOpening;
    SettingForm* form = open();
    ASSERT_NE(form, nullptr);
    ui::TestDriver d = driver(form);
    EXPECT_EQ(d.text("option_trayicon"), ui::GlobalManager::langText(c.textAtOpening));
    context_->trayHostPresent = !c.hostAtOpening;
    form->refreshPages();
    EXPECT_EQ(d.text("option_trayicon"), ui::GlobalManager::langText(c.textAfterTheChange));
    // Cancel and pump close this form before the next case opens another.
    form->cancel();
    d.pump();
  }
}

// Four backspaces clear 2048, and typing 20000 shows 10240 at once. Five backspaces clear that,
// and 50 stays while typing but becomes 100 when focus leaves. Confirm then stores 100 in both the
// file and the context.
TEST_F(SettingFormTest, TypingPastTheLimitAndLeavingWithTooLittleStoresTheClampedSpeed) {
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  EXPECT_EQ(d.text("text_speed"), "2048");
  ASSERT_TRUE(d.click("text_speed"));
  for (int i = 0; i < 4; ++i)
    d.pressKey(ui::kKeyBack);
  d.type("20000");
  EXPECT_EQ(d.text("text_speed"), "10240");
  for (int i = 0; i < 5; ++i)
    d.pressKey(ui::kKeyBack);
  d.type("50");
  form->setFocusControl(nullptr);
  EXPECT_EQ(d.text("text_speed"), "100");
  EXPECT_EQ(form->pending().downloadSpeed, 100);
  ASSERT_TRUE(d.click("btn_confirm"));
  settle();
  EXPECT_EQ(results_, std::vector<int>{1});
  EXPECT_EQ(saved().downloadSpeed, 100);
  EXPECT_EQ(context_->userSettings().downloadSpeed, 100);
}

// Three backspaces empty 512; Enter then both commits the minimum of 100 and confirms the form.
TEST_F(SettingFormTest, EnterInAnEmptiedPreDownloadSpeedStoresTheMinimumAndConfirms) {
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  ASSERT_TRUE(d.click("predlc_text_speed"));
  for (int i = 0; i < 3; ++i)
    d.pressKey(ui::kKeyBack);
  EXPECT_EQ(d.text("predlc_text_speed"), "");
  d.pressKey(ui::kKeyReturn);
  settle();
  EXPECT_EQ(results_, std::vector<int>{1});
  EXPECT_EQ(saved().predlcSpeed, 100);
}

TEST_F(SettingFormTest, TheSectionListTakesArrowsAndEnterWithoutClosingTheWindow) {
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  auto* sections = form->findControl<ui::ListBox>("setting_btns");
  ASSERT_NE(sections, nullptr);
  // Tabs at most 40 times to reach the first section tab; if focus never lands there, the assert
  // below stops the test.
  for (int i = 0; i < 40 && form->focusedControl() != sections->itemAt(0); ++i)
    d.pressKey(ui::kKeyTab);
  ASSERT_EQ(form->focusedControl(), sections->itemAt(0));
  struct Case {
    uint32_t key;
    int section;
  };
  // Enter and Space on a section show it, as a click does; they do not confirm the window.
  const Case cases[] = {{ui::kKeyDown, 1},   {ui::kKeyEnd, 2},  {ui::kKeyUp, 1},
                        {ui::kKeyReturn, 1}, {ui::kKeyHome, 0}, {ui::kKeySpace, 0}};
  // Selection and focus move together: Down goes to 1, End to 2, Up to 1, Return stays on 1, Home
  // goes to 0 and Space stays on 0; the form stays open with no result each time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    d.pressKey(c.key);
    settle();
    ASSERT_NE(openWindow("SettingForm"), nullptr);
    EXPECT_TRUE(results_.empty());
    EXPECT_EQ(sections->getCurSel(), c.section);
    EXPECT_EQ(form->focusedControl(), sections->itemAt(c.section));
    for (int i = 0; i < sections->count(); ++i) {
      auto* item = dynamic_cast<ui::ListContainerElement*>(sections->itemAt(i));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->isSelected(), i == c.section) << i;
    }
  }
  // Escape still cancels the window.
  d.pressKey(ui::kKeyTab);
  d.pressKey(ui::kKeyEscape);
  settle();
  EXPECT_EQ(results_, std::vector<int>{0});
}

// The first Esc is taken by the focused speed edit and leaves the form open; the second cancels
// it, and since nothing was confirmed no settings file exists.
TEST_F(SettingFormTest, EscInTheSpeedEditKeepsTheWindowAndASecondEscCancels) {
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  ASSERT_TRUE(d.click("option_on"));
  ASSERT_TRUE(d.click("text_speed"));
  d.pressKey(ui::kKeyEscape);
  settle();
  EXPECT_NE(openWindow("SettingForm"), nullptr);
  EXPECT_TRUE(results_.empty());
  d.pressKey(ui::kKeyEscape);
  settle();
  EXPECT_EQ(results_, std::vector<int>{0});
  EXPECT_FALSE(fs::exists(home_ + "/save/EnvConfig.json"));  // nothing applied
}

// No limit disables the edit but the saved speed stays 2048. The tray and start clicks set
// closeToHide and automaticStart, and applying them creates the autostart entry in the redirected
// folder.
TEST_F(SettingFormTest, ASwitchedOffLimitDisablesTheEditAndKeepsItsNumber) {
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  EXPECT_TRUE(d.isEnabled("text_speed"));
  ASSERT_TRUE(d.click("option_nolimit_speed"));
  EXPECT_FALSE(d.isEnabled("text_speed"));
  ASSERT_TRUE(d.click("option_trayicon"));
  ASSERT_TRUE(d.click("checkbox_start"));
  ASSERT_TRUE(d.click("btn_confirm"));
  settle();
  const UserSettings s = saved();
  EXPECT_FALSE(s.downloadLimit);
  EXPECT_EQ(s.downloadSpeed, 2048);
  EXPECT_TRUE(s.closeToHide);
  EXPECT_TRUE(s.automaticStart);
  // The autostart entry follows the applied setting.
  EXPECT_TRUE(fs::exists(home_ + "/autostart/QEVLauncher.desktop"));
}

// A folder holding TORV.exe is accepted. It is written to the settings file as soon as it is
// picked, and the context keeps it after the form is cancelled.
TEST_F(SettingFormTest, AValidGameFolderIsSavedAtOnceAndSurvivesCancel) {
  const std::string game = home_ + "/Other Games/Ardenvale";
  fs::create_directories(game);
  std::ofstream(game + "/TORV.exe") << "game";
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  EXPECT_EQ(d.text("text_game_path"), home_ + "/Ardenvale Game");
  showSection(form, 1);
  ASSERT_TRUE(d.click("btn_find_game"));
  ASSERT_TRUE(picker_.answer(true, game));
  settle();
  EXPECT_EQ(d.text("text_game_path"), game);
  EXPECT_EQ(saved().gamePath, game);
  ASSERT_TRUE(d.click("btn_cancel"));
  settle();
  EXPECT_EQ(results_, std::vector<int>{0});
  EXPECT_EQ(context_->gamePath(), game);
}

// The empty folder lacks the game executable, so the context keeps its path, no file is written
// and a message box opens.
TEST_F(SettingFormTest, AFolderWithoutTheGameIsRefusedWithAMessage) {
  fs::create_directories(home_ + "/empty");
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  showSection(form, 1);
  ASSERT_TRUE(driver(form).click("btn_find_game"));
  ASSERT_TRUE(picker_.answer(true, home_ + "/empty"));
  settle();
  EXPECT_EQ(context_->gamePath(), home_ + "/Ardenvale Game");
  EXPECT_FALSE(fs::exists(home_ + "/save/EnvConfig.json"));
  EXPECT_NE(openWindow("MsgBox"), nullptr);
}

// When the save fails, the form stays open with no result and a box names the file in its detail.
// The choice still applies to the context for this run; once the folder is gone, confirming again
// writes the file and closes with 1.
TEST_F(SettingFormTest, SettingsThatCannotBeSavedAreReportedAndTheWindowStays) {
  // A folder where the settings file belongs: every write of it fails.
  fs::create_directories(home_ + "/save/EnvConfig.json/in the way");
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  // pending is edited directly, flipping whatever the context holds, so there is a change to save.
  form->pending().closeToHide = !context_->userSettings().closeToHide;
  const bool wanted = form->pending().closeToHide;
  ASSERT_TRUE(driver(form).click("btn_confirm"));
  settle();
  EXPECT_TRUE(results_.empty());
  EXPECT_NE(openWindow("SettingForm"), nullptr);
  ui::WindowImplBase* box = openWindow("MsgBox");
  ASSERT_NE(box, nullptr);
  ui::TestDriver b = driver(box);
  EXPECT_EQ(b.text("content"), "Your settings could not be saved.");
  EXPECT_NE(b.text("detail").find("EnvConfig.json"), std::string::npos) << b.text("detail");
  // The choice holds for this run.
  EXPECT_EQ(context_->userSettings().closeToHide, wanted);

  // Once the way is clear, OK saves and closes.
  ASSERT_TRUE(b.click("btn_yes"));
  settle();
  fs::remove_all(home_ + "/save/EnvConfig.json");
  ASSERT_TRUE(driver(form).click("btn_confirm"));
  settle();
  EXPECT_EQ(results_, std::vector<int>{1});
  EXPECT_EQ(saved().closeToHide, wanted);
}

// In the game phase, types 5 and 1 disable all four buttons and type 7 enables them; with no state
// all are enabled. Type 2 in the launcher phase leaves only the folder button enabled.
TEST_F(SettingFormTest, WorkInProgressDisablesFolderRepairAndUpdateButtons) {
  struct Case {
    const char* what;
    int type;  // -1: no state
    int32_t phase;
    bool findEnabled, othersEnabled;
  } cases[] = {
      {"idle, no state", -1, kGamePhase, true, true},
      {"game download", 5, kGamePhase, false, false},
      {"game prepare", 1, kGamePhase, false, false},
      {"game ready", 7, kGamePhase, true, true},
      {"launcher check", 2, kLauncherPhase, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before open, so the buttons are enabled or disabled from the start.
    context_->setState(c.type < 0 ? nullptr : std::make_unique<FixedState>(c.type, c.phase));
    SettingForm* form = open();
    ASSERT_NE(form, nullptr);
    ui::TestDriver d = driver(form);
    EXPECT_EQ(d.isEnabled("btn_find_game"), c.findEnabled);
    EXPECT_EQ(d.isEnabled("btn_repair_game"), c.othersEnabled);
    EXPECT_EQ(d.isEnabled("btn_launcher_update"), c.othersEnabled);
    EXPECT_EQ(d.isEnabled("btn_game_update"), c.othersEnabled);
    form->cancel();
    settle();
  }
  // Leaves no state behind for the teardown.
  context_->setState(nullptr);
}

// The window was refreshed while idle, then a run started without a refresh reaching it: the
// click itself finds the run, greys the button and leaves the game files alone.
TEST_F(SettingFormTest, RepairClickedAfterARunStartedIsRefusedAndGreyed) {
  const std::string manifest = home_ + "/Ardenvale Game/version_map.txt";
  fs::create_directories(home_ + "/Ardenvale Game");
  std::ofstream(manifest) << "{}";
  context_->setState(nullptr);
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  showSection(form, 1);
  ASSERT_TRUE(d.isEnabled("btn_repair_game"));
  // The state changes after the form was built and with no refresh, so only the click can notice
  // the run.
  context_->setState(std::make_unique<FixedState>(5, kGamePhase));
  d.click("btn_repair_game");
  settle();
  EXPECT_FALSE(d.isEnabled("btn_repair_game"));
  EXPECT_TRUE(results_.empty());  // the window stays open
  // The manifest is still there, so the refused repair left the game folder alone.
  EXPECT_TRUE(fs::exists(manifest));
  form->cancel();
  settle();
  context_->setState(nullptr);
}

// Three tabs match three pages. Scrolling halfway between the tops of the second and third pages
// selects the second tab, whose name is disabled while it is current. Selecting section 2 scrolls
// to its top, or to the end of the scroll range if that comes first.
TEST_F(SettingFormTest, TabsFollowClicksAndTheScrollPosition) {
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  auto* pages = form->findControl<ui::ListBox>("setting_pages");
  auto* tabs = form->findControl<ui::ListBox>("setting_btns");
  ASSERT_TRUE(pages && tabs);
  ASSERT_EQ(tabs->count(), 3);
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(form->currentSection(), 0);
  ui::TestDriver d = driver(form);
  form->layoutIfNeeded();
  // A positive range is needed for scrolling to change the current section at all.
  ASSERT_GT(pages->getScrollRange(), 0);
  // Halfway into the second page highlights the second tab.
  const int middleOfSecond = (pages->itemTopOffset(1) + pages->itemTopOffset(2)) / 2;
  pages->setScrollPos(middleOfSecond);
  d.pump();
  EXPECT_EQ(form->currentSection(), 1);
  auto* second = dynamic_cast<ui::ListContainerElement*>(tabs->itemAt(1));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isSelected());
  EXPECT_FALSE(second->findSubControl("tab_name")->isEnabled());
  form->selectSection(2);
  d.advance(2000);
  EXPECT_EQ(form->currentSection(), 2);
  EXPECT_EQ(pages->getScrollPos(), std::min(pages->itemTopOffset(2), pages->getScrollRange()));
}

// Both values are set before open, and each label shows Version followed by its value.
TEST_F(SettingFormTest, VersionLabelsShowBothVersions) {
  context_->launcherVersion.set("2.4.1");
  context_->gameVersionDisplay.set("1.12.0");
  SettingForm* form = open();
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  EXPECT_EQ(d.text("label_launcher_version"), "Version 2.4.1");
  EXPECT_EQ(d.text("label_game_version"), "Version 1.12.0");
}

}  // namespace
}  // namespace arden
