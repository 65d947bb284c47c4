// The install-path window and the pre-download windows on the offscreen host, with real settings
// files and folders.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "../../platform/platform_test_util.h"
#include "context/launcher_context.h"
#include "dialog_test_support.h"
#include "manifest/file_util.h"
#include "ui/dialogs/predlc_forms.h"
#include "ui/dialogs/setup_path_form.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/messages.h"

namespace arden {
namespace {

namespace fs = std::filesystem;
using testing::DialogTest;

// Reads the whole file as text; a file that cannot be opened yields an empty string rather than an
// error.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a fresh LauncherContext whose game path sits under home_, and routes folder
// requests to picker_, so a test answers the picker itself instead of a real dialog appearing.
class FormTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    context_ = std::make_unique<LauncherContext>(LauncherContext::defaultOptions());
    UserSettings settings;
    settings.gamePath = home_ + "/Ardenvale Game";
    context_->setUserSettings(settings);
    // Registered as a raw pointer to the fixture member, so TearDown clears it before picker_ is
    // destroyed with the fixture.
    ui::Services::setFolderPicker(&picker_);
  }
  void TearDown() override {
    ui::Services::setFolderPicker(nullptr);
    DialogTest::TearDown();
    context_.reset();
  }
  std::unique_ptr<LauncherContext> context_;
  ui::RecordingFolderPicker picker_;
};

// installFolderFor appends the game folder name to the parent after dropping trailing and doubled
// slashes. So "/mnt/data//" gives "/mnt/data/Ardenvale Game" and the root gives "/Ardenvale Game",
// while a non-ASCII parent is kept byte for byte.
TEST(InstallFolderTest, TheGameFolderNameFollowsTheChosenParent) {
  struct Case {
    const char* parent;
    const char* expected;
  } cases[] = {
      {"/", "/Ardenvale Game"},
      {"/home/ann/Games", "/home/ann/Games/Ardenvale Game"},
      {"/home/ann/Games/", "/home/ann/Games/Ardenvale Game"},
      {"/mnt/data//", "/mnt/data/Ardenvale Game"},
      {"/home/ann/Мои игры", "/home/ann/Мои игры/Ardenvale Game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    EXPECT_EQ(installFolderFor(c.parent), c.expected);
  }
}

// The need is 4 GiB (4294967296 bytes): one byte less is already red, and exactly that amount is
// graya2. formatSize divides by 1024 per step and pads the number to five characters, so
// 3758096384 / 1024³ = 3.5 gives " 3.50G". 1 TiB stays in gigabytes as "1024.00G", and 512000 /
// 1024 gives "500.00KB".
TEST(InstallFolderTest, FreeSpaceBelowWhatTheGameNeedsIsShownAsAWarning) {
  struct Case {
    int64_t bytes;
    const char* text;
    const char* colour;
  } cases[] = {
      {3758096384, " 3.50G", "red"},          // 3.5 GiB
      {943718400, "900.00M", "red"},          // 900 MiB
      {4294967295, " 4.00G", "red"},          // one byte short of 4 GiB
      {4294967296, " 4.00G", "graya2"},       // exactly what is needed
      {1099511627776, "1024.00G", "graya2"},  // 1 TiB
      {512000, "500.00KB", "red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatSize(c.bytes), c.text);
    EXPECT_STREQ(freeSpaceColour(c.bytes), c.colour);
  }
}

// The required text carries two spaces because formatSize pads 4.00 to " 4.00G". Free space comes
// from the host's real disk, so only the prefix of its text is checked and either colour is
// accepted.
TEST_F(FormTest, OpeningShowsTheGameFolderAndTheSpaceTexts) {
  SetupPathForm* form = SetupPathForm::show(owner_, *context_, nullptr);
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  EXPECT_EQ(d.text("text_set_path"), home_ + "/Ardenvale Game");
  EXPECT_EQ(d.text("lable_need_space"), "Required disk space:  4.00G");
  // rfind starting at position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(d.text("lable_free_space").rfind("Available disk space: ", 0), 0u);
  auto* free = form->findControl<ui::Label>("lable_free_space");
  ASSERT_NE(free, nullptr);
  EXPECT_TRUE(free->stateTextColor(ui::kStateNormal) == "red" ||
              free->stateTextColor(ui::kStateNormal) == "graya2");
}

// A folder name with a space and a non-ASCII letter checks that the chosen path passes through the
// picker, the context and the settings file unchanged.
TEST_F(FormTest, AChosenFolderIsSavedAtOnceAndKeptWhenTheWindowIsCancelled) {
  const std::string parent = home_ + "/Spiele mit Lücken";
  fs::create_directories(parent);
  std::vector<int> results;
  SetupPathForm* form =
      SetupPathForm::show(owner_, *context_, [&](int r) { results.push_back(r); });
  ASSERT_NE(form, nullptr);
  ui::TestDriver d = driver(form);
  ASSERT_TRUE(d.click("btn_change"));
  ASSERT_EQ(picker_.requests.size(), 1u);
  // The recorded request joins the title and the start folder, the current game folder, with "|".
  EXPECT_EQ(picker_.requests[0], "Choose a folder|" + home_ + "/Ardenvale Game");
  // Answering true with the parent simulates the user choosing that folder; settle then lets the
  // form handle the answer.
  ASSERT_TRUE(picker_.answer(true, parent));
  settle();
  const std::string expected = parent + "/Ardenvale Game";
  EXPECT_EQ(context_->gamePath(), expected);
  EXPECT_EQ(d.text("text_set_path"), expected);
  UserSettings saved;
  // The choice is already on disk before the window is closed, read back with parseUserSettings.
  ASSERT_TRUE(parseUserSettings(readAll(home_ + "/save/EnvConfig.json"), saved));
  EXPECT_EQ(saved.gamePath, expected);
  // Esc reports 0, yet the saved path is not rolled back.
  d.pressKey(ui::kKeyEscape);
  settle();
  EXPECT_EQ(results, std::vector<int>{0});
  EXPECT_EQ(context_->gamePath(), expected);
}

// Each refused folder leaves the game path at its default, writes no settings file and opens a
// MsgBox naming the problem. A missing path and a plain file both count as not existing, while a
// read-only mount and a folder without write permission count as not writable.
TEST_F(FormTest, UnusableFoldersAreRefusedWithTheirOwnMessageAndNothingIsSaved) {
  fs::create_directories(home_ + "/plain");
  std::ofstream(home_ + "/plain/file.txt") << "x";
  // A read-only mount stops root too; the mode bits only stop other users.
  arden::testing::TmpfsMount readOnly("1m", MS_RDONLY);
  // The game folder is created inside too, so this case covers a game folder that already exists
  // but cannot be written, besides its parent.
  fs::create_directories(home_ + "/locked/Ardenvale Game");
  fs::permissions(home_ + "/locked", fs::perms(0555));
  fs::permissions(home_ + "/locked/Ardenvale Game", fs::perms(0555));
  // Root ignores the 0555 mode bits, so the permission case is skipped for it; the mount case is
  // skipped when the tmpfs could not be mounted.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::string folder;
    const char* message;
    bool skip;
  } cases[] = {
      {"missing", home_ + "/does/not/exist", "This folder does not exist.", false},
      {"a file", home_ + "/plain/file.txt", "This folder does not exist.", false},
      {"read-only mount", readOnly.path(), "This folder cannot be written.", !readOnly.mounted()},
      {"no write permission", home_ + "/locked", "This folder cannot be written.", root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.skip)
      continue;
    SetupPathForm* form = SetupPathForm::show(owner_, *context_, nullptr);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(driver(form).click("btn_change"));
    ASSERT_TRUE(picker_.answer(true, c.folder));
    settle();
    EXPECT_EQ(context_->gamePath(), home_ + "/Ardenvale Game");
    EXPECT_FALSE(fs::exists(home_ + "/save/EnvConfig.json"));
    // The notice and the form are both closed before the next case, so each case finds only its
    // own MsgBox.
    auto* notice = openWindow("MsgBox");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(driver(notice).text("content"), c.message);
    notice->close(0);
    form->close(0);
    settle();
  }
  // Without write permission on these folders a non-root user cannot delete their entries, so the
  // modes are given back before the tree is cleaned up.
  fs::permissions(home_ + "/locked/Ardenvale Game", fs::perms(0755));
  fs::permissions(home_ + "/locked", fs::perms(0755));
  // An existing, writable folder yields no problem text.
  EXPECT_EQ(parentFolderProblem(home_ + "/plain"), "");
}

// Install and Enter answer 1, while the close button, Esc and a close from the window system
// answer 0. Whichever is used, the callback runs once, the window is gone and the owner is enabled
// afterwards.
TEST_F(FormTest, EachButtonAndKeyOfTheInstallPathWindowAnswers) {
  struct Case {
    const char* what;
    std::function<void(ui::TestDriver&, ui::Window*)> act;
    int expected;
  } cases[] = {
      {"install", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_ok")); }, 1},
      {"Enter", [](ui::TestDriver& d, ui::Window*) { d.pressKey(ui::kKeyReturn); }, 1},
      {"close", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_close")); }, 0},
      {"Esc", [](ui::TestDriver& d, ui::Window*) { d.pressKey(ui::kKeyEscape); }, 0},
      {"title bar", [](ui::TestDriver&, ui::Window* w) { ui::requestSystemClose(w); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> results;
    SetupPathForm* form =
        SetupPathForm::show(owner_, *context_, [&](int r) { results.push_back(r); });
    ASSERT_NE(form, nullptr);
    ui::TestDriver d = driver(form);
    // Each action is a lambda so one loop can drive buttons, keys and the system close. An ASSERT
    // inside it only returns from the lambda, and the results check below then fails.
    c.act(d, form);
    settle();
    EXPECT_EQ(results, std::vector<int>{c.expected});
    EXPECT_EQ(openWindow("SetupPathForm"), nullptr);
    EXPECT_TRUE(owner_->isEnabled());
  }
}

TEST_F(FormTest, PreDownloadConfirmationShowsSizeAndAnswers) {
  // 1610612736 / 1024³ = 1.5, shown as " 1.50G" in text_size_value.
  context_->preDownloadTotal = 1610612736;  // 1.5 GiB
  struct Case {
    const char* what;
    std::function<void(ui::TestDriver&, ui::Window*)> act;
    int expected;
  } cases[] = {
      {"confirm", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_confirm")); }, 1},
      {"Enter", [](ui::TestDriver& d, ui::Window*) { d.pressKey(ui::kKeyReturn); }, 1},
      {"cancel", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_cancel")); }, 0},
      {"close", [](ui::TestDriver& d, ui::Window*) { ASSERT_TRUE(d.click("btn_close")); }, 0},
      {"Esc", [](ui::TestDriver& d, ui::Window*) { d.pressKey(ui::kKeyEscape); }, 0},
      // Enter on the button the keyboard moved to presses that button, not the default.
      {"Tab to cancel, Enter",
       [](ui::TestDriver& d, ui::Window*) {
         // Tab is pressed at most ten times, so a focus order that never reaches btn_cancel fails
         // the assert instead of looping forever.
         for (int i = 0; i < 10 && !d.isFocused("btn_cancel"); ++i)
           d.pressKey(ui::kKeyTab);
         ASSERT_TRUE(d.isFocused("btn_cancel"));
         d.pressKey(ui::kKeyReturn);
       },
       0},
      {"title bar", [](ui::TestDriver&, ui::Window* w) { ui::requestSystemClose(w); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> results;
    PreDlcForm* form = PreDlcForm::show(owner_, *context_, [&](int r) { results.push_back(r); });
    ASSERT_NE(form, nullptr);
    ui::TestDriver d = driver(form);
    EXPECT_EQ(d.text("text_size_value"), " 1.50G");
    // The free-space value depends on the host disk, so only its presence is checked.
    EXPECT_FALSE(d.text("text_space_value").empty());
    c.act(d, form);
    settle();
    EXPECT_EQ(results, std::vector<int>{c.expected});
  }
}

// Language 13 is the Arabic case named in the test. Each row box holds a value and a title: for 13
// the value comes first with alignment 2, while language 0 keeps the title first with alignment 0.
TEST_F(FormTest, ArabicPutsEachValueBeforeItsTitle) {
  for (int language : {0, 13}) {
    SCOPED_TRACE(language);
    UserSettings settings = context_->userSettings();
    settings.languageType = language;
    context_->setUserSettings(settings);
    PreDlcForm* form = PreDlcForm::show(owner_, *context_, nullptr);
    ASSERT_NE(form, nullptr);
    for (const char* row : {"size_box", "space_box"}) {
      auto* box = form->findControl<ui::Box>(row);
      ASSERT_NE(box, nullptr);
      ASSERT_EQ(box->count(), 2);
      // The order is read from the first item's name, which contains "_value" only for the value
      // label.
      const bool valueFirst = box->itemAt(0)->name().find("_value") != std::string::npos;
      EXPECT_EQ(valueFirst, language == 13);
      EXPECT_EQ(box->hAlign(), language == 13 ? 2 : 0);
    }
    form->close(0);
    settle();
  }
}

// placement puts the popup's right edge 5 × scale pixels inside the main window's right edge and
// its bottom 5 × scale pixels above main.top + anchorY, then clamps left and top at 0. For
// "middle": left 1440 − 5 − 240 = 1195 and top 100 + 500 − 90 − 5 = 505. At 200 %: 2680 − 10 − 240
// = 2430 and 1000 − 90 − 10 = 900. Near the top, 40 − 95 = −55 becomes 0. The size is not scaled:
// 240 by 90 comes back at both scales.
TEST(PopupPlacementTest, ThePopupSitsAboveTheAnchorAtTheRightEdgeAndStaysOnScreen) {
  struct Case {
    const char* what;
    ui::UiRect main;
    int anchorY;
    double scale;
    ui::UiRect expected;
  } cases[] = {
      {"middle", {100, 100, 1440, 850}, 500, 1.0, {1195, 505, 1435, 595}},
      {"200 %", {0, 0, 2680, 1500}, 1000, 2.0, {2430, 900, 2670, 990}},
      {"near the top", {100, 0, 1440, 750}, 40, 1.0, {1195, 0, 1435, 90}},
      {"narrow screen", {-400, 100, 100, 850}, 500, 1.0, {0, 505, 240, 595}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ui::UiRect r = PreDlcPopupForm::placement(c.main, c.anchorY, {240, 90}, c.scale);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.width(), 240);
    EXPECT_EQ(r.height(), 90);
  }
}

// show returns nullptr until a launcher main window exists and is visible. The popup then takes
// its texts from the arguments, and update replaces time and speed.
TEST_F(FormTest, ThePopupNeedsAVisibleMainWindow) {
  EXPECT_EQ(PreDlcPopupForm::show(0, 300, "(1M/2M)", "00:01:00", "1.00M/S"), nullptr);
  auto* main = new testing::LauncherWindow();
  ASSERT_TRUE(main->create(nullptr, "Launcher"));
  EXPECT_EQ(PreDlcPopupForm::show(0, 300, "(1M/2M)", "00:01:00", "1.00M/S"), nullptr);
  main->showWindow();
  PreDlcPopupForm* popup = PreDlcPopupForm::show(0, 300, "(1M/2M)", "00:01:00", "1.00M/S");
  ASSERT_NE(popup, nullptr);
  ui::TestDriver d = driver(popup);
  EXPECT_EQ(d.text("text_dlc_size"), "(1M/2M)");
  EXPECT_EQ(d.text("text_dlc_time"), "00:01:00");
  popup->update("00:00:30", "2.00M/S");
  EXPECT_EQ(d.text("text_dlc_speed"), "2.00M/S");
  // The popup is not modal, so the main window stays usable.
  EXPECT_TRUE(main->isEnabled());
  // A popup of the main window: no taskbar entry of its own, no focus taken, placed by us.
  auto* host = dynamic_cast<ui::OffscreenHost*>(popup->host());
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->isPopup());
  EXPECT_EQ(host->ownerHost(), main->host());
  EXPECT_FALSE(host->isModal());
}

}  // namespace
}  // namespace arden
