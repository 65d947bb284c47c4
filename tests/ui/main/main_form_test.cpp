// The main window driven by the numbered messages the workflow, the transfer engine, the tray and
// the game send, over a real context, on the offscreen host.

#include <gtest/gtest.h>

#include "main_form_fixture.h"
#include "platform/balloon_record.h"
#include "platform/instance_lock.h"
#include "transfer/download_manager.h"
#include "ui/main/asset_text.h"
#include "ui/main/tab_predlc.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/label.h"
#include "workflow/workflow.h"

namespace arden::testing {
namespace {

class MainFormMessagesTest : public MainFormTest {
 protected:
  // The game is installed and up to date.
  void installGame() { writeFile(game_ / "TORV.exe"); }
  // The index of the selected asset page, compared with the kAsset constants.
  int assetPage() { return form_->assetTabs()->currentSel(); }
  ui::Control* pageControl(int page, const char* name) {
    // Searches inside one page, because the pages repeat control names.
    return form_->assetTabs()->itemAt(page)->findSubControl(name);
  }
  std::string pageText(int page, const char* name) {
    ui::Control* c = pageControl(page, name);
    // A missing control shows up as a readable mismatch in the failure message instead of a null
    // dereference.
    return c ? c->text() : "<missing>";
  }
  // Clicks where the control is; several pages share control names.
  bool clickControl(ui::Control* control) {
    // Lays the window out first, so pos() is current; a control at 100..140 by 20..40 is clicked
    // at 120,30.
    form_->layoutIfNeeded();
    const ui::UiRect r = control->pos();
    return driver().clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  int pageProgress(int page) {
    auto* p = dynamic_cast<ui::Progress*>(pageControl(page, "progress"));
    // -1 when the page has no control of that name or it is not a progress bar.
    return p ? p->value() : -1;
  }
};

TEST_F(MainFormMessagesTest, WithNoGameTheButtonGetsTheGameAndShowsTheInstallPath) {
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    EXPECT_TRUE(ui::GlobalManager::takeProblems().empty());
    // Until the first refresh the button waits, disabled, on the empty page.
    EXPECT_EQ(gameButtonId(), "STRING_START_GAME");
    EXPECT_FALSE(driver().isEnabled("btn_game"));
    EXPECT_EQ(assetPage(), kAssetNone);
    // The first refresh picks the button's text, enables it and selects the setup page.
    send(kMsgRefreshAll);
    EXPECT_EQ(gameButtonId(), "STRING_GET_GAME");
    EXPECT_EQ(text("btn_game"), "Get game");
    EXPECT_TRUE(driver().isEnabled("btn_game"));
    EXPECT_EQ(assetPage(), kAssetSetup);
    EXPECT_EQ(pageText(kAssetSetup, "text_title"), "Install to");
    EXPECT_EQ(pageText(kAssetSetup, "text_set_path"), game_.string());
    // The refresh alone starts nothing.
    EXPECT_TRUE(starts().empty());

    // A click installs and starts the game when done.
    ASSERT_TRUE(driver().click("btn_game"));
    // "game:1" means autoEnterGame was set when the start was asked for, so the game enters once
    // installed.
    EXPECT_EQ(starts(), std::vector<std::string>{"game:1"});
    EXPECT_TRUE(std::filesystem::is_directory(game_));
    EXPECT_EQ(trackedActions(), std::vector<std::string>{"click_button:install"});
  });
}

TEST_F(MainFormMessagesTest, TheFirstFrameLetsTheLauncherCheckStart) {
  runUi([&] {
    context_->awaitingFirstFrame = true;
    ASSERT_NE(openForm(&windows_), nullptr);
    // Built but not drawn yet: the workflow still waits.
    EXPECT_TRUE(context_->awaitingFirstFrame);
    cairo_surface_t* frame = driver().render();
    ASSERT_NE(frame, nullptr);
    cairo_surface_destroy(frame);
    EXPECT_FALSE(context_->awaitingFirstFrame);
  });
}

TEST_F(MainFormMessagesTest, TheWebPageLoadsAfterTheFirstFrame) {
  // The remote config is read from save/setting.json under the test folder, which is the current
  // directory.
  writeFile(root_ / "save/setting.json", R"({"ActivityURL": "https://dev.example.test/a"})");
  context_->loadRemoteConfig();
  auto web = std::make_shared<nim_comp::RecordingWebViewBackend::Log>();
  // Every web control gets a recording backend that logs the URLs it loads; the factory is reset
  // after runUi, which still runs if an ASSERT inside the body fails.
  nim_comp::CefControl::setFactory([web](nim_comp::CefControl&) {
    return std::make_unique<nim_comp::RecordingWebViewBackend>(web);
  });
  runUi([&] {
    context_->awaitingFirstFrame = true;
    ASSERT_NE(openForm(&windows_), nullptr);
    ui::runPendingUiTasks();
    // Built and waiting to be drawn: no web runtime asked for yet. The tray icon is there, for
    // a window hidden at once.
    EXPECT_TRUE(web->urls.empty());
    EXPECT_TRUE(web->devToolsTargets.empty());
    EXPECT_TRUE(tray_->created);
    // The page is not needed to draw the window.
    cairo_surface_t* frame = driver().render();
    ASSERT_NE(frame, nullptr);
    cairo_surface_destroy(frame);
    EXPECT_TRUE(ui::GlobalManager::takeProblems().empty());
    EXPECT_FALSE(context_->awaitingFirstFrame);

    // Once drawn, it loads as it did without waiting, and only once.
    ui::runPendingUiTasks();
    EXPECT_EQ(web->urls, std::vector<std::string>{"https://dev.example.test/a"});
    EXPECT_EQ(web->devToolsTargets, std::vector<std::string>{"webview_debug"});
    frame = driver().render();
    ASSERT_NE(frame, nullptr);
    cairo_surface_destroy(frame);
    ui::runPendingUiTasks();
    // A second frame does not load the page again.
    EXPECT_EQ(web->urls.size(), 1u);
  });
  nim_comp::CefControl::setFactory({});
}

TEST_F(MainFormMessagesTest, TitlesComeFromTheLanguageAndTheTheme) {
  context_->theme.titles = {{"title_main", "Welcome"}};
  context_->gameVersionDisplay.set("1.2.3");
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    EXPECT_EQ(text("wnd_title"), "Ardenvale");
    EXPECT_EQ(text("text_version"), "1.2.3");
    EXPECT_EQ(text("text_title_main"), "Welcome");
    // A title key missing from the theme shows as empty text.
    EXPECT_EQ(text("text_title_sub"), "");
    // New version and title values only appear after the next refresh.
    context_->gameVersionDisplay.set("1.2.4");
    context_->theme.titles["title_sub"] = "Season two";
    send(kMsgRefreshAll);
    EXPECT_EQ(text("text_version"), "1.2.4");
    EXPECT_EQ(text("text_title_sub"), "Season two");
  });
}

TEST_F(MainFormMessagesTest, GameButtonRows) {
  // Each row sets up the game folder (TORV.exe for installed, tmp_version_map.txt for an
  // unfinished download), the current and target versions, auto update, whether a message box was
  // shown, and the current state. It then opens a fresh window, refreshes, and checks the button
  // id, whether it is enabled, the page and the starts. For example, "update starts by itself"
  // goes 1.0 to 1.1 with auto update and starts "game:1", while "update waits without auto update"
  // starts nothing.
  struct Case {
    const char* what;
    int type;  // -1: no current state
    int32_t phase;
    bool installed, pending, newer, autoUpdate, boxShown;
    const char* id;  // nullptr: unchanged
    bool enabled;
    int page;
    std::vector<std::string> started;
  } cases[] = {
      {"launcher prepares",
       kPrepareState,
       kLauncherPhase,
       true,
       false,
       false,
       true,
       false,
       nullptr,
       false,
       kAssetCheck,
       {}},
      {"launcher downloads",
       kDownloadFilesState,
       kLauncherPhase,
       true,
       false,
       false,
       true,
       false,
       nullptr,
       false,
       kAssetDownload,
       {}},
      {"game checks",
       kCheckVersionState,
       kGamePhase,
       true,
       false,
       false,
       true,
       false,
       "STRING_START_GAME",
       false,
       kAssetCheck,
       {}},
      {"game applies",
       kApplyUpdateState,
       kGamePhase,
       true,
       false,
       false,
       true,
       false,
       "STRING_START_GAME",
       false,
       kAssetDownload,
       {}},
      {"idle, nothing installed",
       kEnterGameState,
       kGamePhase,
       false,
       false,
       false,
       true,
       false,
       "STRING_GET_GAME",
       true,
       kAssetSetup,
       {}},
      {"unfinished download continues",
       -1,
       kGamePhase,
       false,
       true,
       false,
       true,
       false,
       "STRING_DOWNLOAD_CONTINUE",
       true,
       kAssetNone,
       {"game:1"}},
      {"unfinished download after a box waits",
       -1,
       kGamePhase,
       true,
       true,
       false,
       true,
       true,
       "STRING_DOWNLOAD_CONTINUE",
       true,
       kAssetNone,
       {}},
      {"update starts by itself",
       kExceptionState,
       kGamePhase,
       true,
       false,
       true,
       true,
       false,
       "STRING_UPDATE_GAME",
       true,
       kAssetNone,
       {"game:1"}},
      {"update waits without auto update",
       -1,
       kGamePhase,
       true,
       false,
       true,
       false,
       false,
       "STRING_UPDATE_GAME",
       true,
       kAssetNone,
       {}},
      {"up to date",
       -1,
       kGamePhase,
       true,
       false,
       false,
       true,
       false,
       "STRING_START_GAME",
       true,
       kAssetNone,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty game folder and no recorded starts, so earlier rows leave
    // nothing behind.
    std::filesystem::remove_all(game_);
    {
      std::lock_guard lock(startsMutex_);
      starts_.clear();
    }
    if (c.installed)
      writeFile(game_ / "TORV.exe");
    if (c.pending)
      writeFile(game_ / "tmp_version_map.txt");
    context_->gameVersion.set("1.0");
    context_->targetGameVersion.set(c.newer ? "1.1" : "1.0");
    setSettings([&](UserSettings& s) { s.autoUpdate = c.autoUpdate; });
    context_->messageBoxShown = c.boxShown;
    setState(c.type, c.phase);
    runUi([&] {
      ASSERT_NE(openForm(), nullptr);
      // The sentinel id shows whether the refresh changed the button's text at all.
      form_->gameButton()->setTextId("STRING_BEFORE");
      send(kMsgRefreshAll);
      EXPECT_EQ(gameButtonId(), c.id ? c.id : "STRING_BEFORE");
      EXPECT_EQ(driver().isEnabled("btn_game"), c.enabled);
      EXPECT_EQ(assetPage(), c.page);
      EXPECT_EQ(starts(), c.started);
    });
    // Empties the slot, so the next row and TearDown see no current state.
    setState(-1, kGamePhase);
  }
}

TEST_F(MainFormMessagesTest, TheGameRunningStopsEveryStartFromTheButton) {
  installGame();
  bool elsewhere = false;
  // Holding the game's instance lock in the run folder is what makes the context report the game
  // as running.
  auto lock = InstanceLock::acquire(kGameInstanceName, &elsewhere, (root_ / "run").string());
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(context_->gameRunning());
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    ASSERT_EQ(gameButtonId(), "STRING_START_GAME");
    ASSERT_TRUE(driver().click("btn_game"));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].contentId, "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE");
    EXPECT_EQ(dialogs_.boxes[0].titleId, "STRING_ERROR_NOTICE");
    // No "no" button: a notice with a single button.
    EXPECT_TRUE(dialogs_.boxes[0].noButtonId.empty());
    EXPECT_TRUE(starts().empty());
    // A refused start records no click.
    EXPECT_TRUE(trackedActions().empty());
  });
  // With the lock released, the same click starts the game and is tracked as "play".
  lock.reset();
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    ASSERT_TRUE(driver().click("btn_game"));
    EXPECT_EQ(starts(), std::vector<std::string>{"game:1"});
    EXPECT_EQ(trackedActions(), std::vector<std::string>{"click_button:play"});
  });
}

TEST_F(MainFormMessagesTest, DownloadPageFormatsTheTransferFigures) {
  installGame();
  setState(kDownloadFilesState, kGamePhase);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    ASSERT_EQ(assetPage(), kAssetDownload);
    // Before any figures arrive, the time reads "Waiting".
    EXPECT_EQ(pageText(kAssetDownload, "text_download_time"), "Waiting");
    EXPECT_TRUE(pageControl(kAssetDownload, "btn_download_ctrl")->visibleFlag());
    // Total 2147483648 bytes (2 GiB) and done 1073741824 (1 GiB) give 50.00%, "1.00G/2.00G" and a
    // bar at 50.
    send(kMsgProgress, 2147483648, 1073741824);
    EXPECT_EQ(pageText(kAssetDownload, "text_download_info"),
              "Downloading game 50.00% ( 1.00G/ 2.00G)");
    EXPECT_EQ(pageProgress(kAssetDownload), 50);
    // A speed of 1048576 bytes per second reads "1.00M/s", and 360000 seconds read as 100 hours.
    send(kMsgSpeed, 360000, 1048576);
    EXPECT_EQ(pageText(kAssetDownload, "text_download_speed"), "Speed  1.00M/s");
    EXPECT_EQ(pageText(kAssetDownload, "text_download_time"), "Left 100:00:00");

    // The apply step reports its percent here and hides the pause button.
    send(kMsgCheckProgress, 0, 70);
    EXPECT_EQ(pageProgress(kAssetDownload), 70);
    // The pause button is hidden only after the driver's clock moves on, not at the message
    // itself.
    driver().advance(1000);
    EXPECT_FALSE(pageControl(kAssetDownload, "btn_download_ctrl")->visibleFlag());
  });
}

TEST_F(MainFormMessagesTest, TheLauncherDownloadHasItsOwnTemplateAndTurkishItsSign) {
  // Turkish puts the percent sign before the number.
  setSettings([](UserSettings& s) { s.languageType = kTurkishLanguage; });
  setState(kDownloadFilesState, kLauncherPhase);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    // 100 of 400 bytes gives 25.00%; 100/1024 rounds to 0.10KB and 400/1024 to 0.39KB, under the
    // launcher's own "Updating launcher" text.
    send(kMsgProgress, 400, 100);
    EXPECT_EQ(pageText(kAssetDownload, "text_download_info"),
              "Updating launcher %25.00 ( 0.10KB/ 0.39KB)");
  });
}

TEST_F(MainFormMessagesTest, PauseAndContinueThroughTheButtonStyles) {
  installGame();
  setState(kDownloadFilesState, kGamePhase);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    auto* button = dynamic_cast<ui::Button*>(pageControl(kAssetDownload, "btn_download_ctrl"));
    ASSERT_NE(button, nullptr);
    // The width is kept to check that switching between pause and continue styles keeps the
    // button's size.
    const int width = button->fixedWidth();
    ASSERT_TRUE(clickControl(button));
    // The click reached the engine, which answers with 2130; until then the button waits.
    settle();
    EXPECT_TRUE(DownloadManager::instance().paused());
    // The button stays disabled until kMsgPaused reports the engine's new state.
    EXPECT_FALSE(button->isEnabled());
    // lParam 1 reports a pause: continue style, zero speed, and the paused id on the game button.
    send(kMsgPaused, 0, 1);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->className(), "btn_continue");
    EXPECT_EQ(button->fixedWidth(), width);
    EXPECT_EQ(pageText(kAssetDownload, "text_download_speed"), "Speed 0.00KB/s");
    EXPECT_EQ(gameButtonId(), "STRING_DLC_PAUSED");
    // lParam 0 reports resuming: pause style, and the game button gets back the id it had before
    // the pause.
    send(kMsgPaused, 0, 0);
    EXPECT_EQ(button->className(), "btn_pause");
    EXPECT_EQ(gameButtonId(), "STRING_START_GAME");
  });
}

TEST_F(MainFormMessagesTest, PausingOnTheCheckPageChangesOnlyTheGameButton) {
  installGame();
  setState(kCheckVersionState, kGamePhase);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    ASSERT_EQ(assetPage(), kAssetCheck);
    // A known id before pausing shows that resuming brings back this id rather than one worked out
    // again.
    form_->gameButton()->setTextId("STRING_UPDATE_GAME");
    send(kMsgCheckProgress, 327682, 40);
    EXPECT_EQ(pageText(kAssetCheck, "text_check_asset"), "(2/5)");
    EXPECT_EQ(pageProgress(kAssetCheck), 40);
    send(kMsgPaused, 0, 1);
    send(kMsgPaused, 0, 1);  // a second pause keeps the id of before the first
    EXPECT_EQ(gameButtonId(), "STRING_DLC_PAUSED");
    EXPECT_EQ(pageText(kAssetCheck, "text_check_asset"), "(2/5)");
    send(kMsgPaused, 0, 0);
    EXPECT_EQ(gameButtonId(), "STRING_UPDATE_GAME");
    // wParam 0 clears the asset counter on the check page.
    send(kMsgCheckProgress, 0, 41);
    EXPECT_EQ(pageText(kAssetCheck, "text_check_asset"), "");
  });
}

TEST_F(MainFormMessagesTest, ImpossibleFiguresChangeNothingUnsound) {
  installGame();
  setState(kDownloadFilesState, kGamePhase);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    send(kMsgProgress, 1000, 250);
    const std::string info = pageText(kAssetDownload, "text_download_info");
    // After a base of 250 of 1000 bytes (25%), each row sends one impossible figure and names the
    // label whose text is checked afterwards, with the bar value. Progress rows beyond total or
    // below zero keep the old text and 25, while a zero total gives 100. Negative speeds show
    // zero, and INT64_MAX seconds show as 596523:14:07, which is 2147483647 seconds. Check
    // percents over 100 stop at 100, and negative ones at 0.
    struct Case {
      int message;
      int64_t wParam, lParam;
      const char* label;  // expected afterwards
      const char* text;
      int progress;
    } cases[] = {
        {kMsgProgress, 100, 200, "text_download_info", info.c_str(), 25},    // done above total
        {kMsgProgress, 100, -5, "text_download_info", info.c_str(), 25},     // negative done
        {kMsgProgress, -100, -200, "text_download_info", info.c_str(), 25},  // negative total
        {kMsgProgress, 0, 0, "text_download_info", info.c_str(), 100},       // zero total
        {kMsgSpeed, -3, -1048576, "text_download_speed", "Speed  0.00KB/s", 100},
        {kMsgSpeed, -3, -1, "text_download_time", "Left 00:00:00", 100},
        {kMsgSpeed, INT64_MAX, INT64_MAX, "text_download_time", "Left 596523:14:07", 100},
        {kMsgCheckProgress, 0, 400, "text_download_time", "Left 596523:14:07", 100},
        {kMsgCheckProgress, 0, -4, "text_download_time", "Left 596523:14:07", 0},
    };
    for (const Case& c : cases) {
      // Names the failing row by its message and parameters.
      SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.wParam) + " " +
                   std::to_string(c.lParam));
      send(c.message, c.wParam, c.lParam);
      EXPECT_EQ(pageText(kAssetDownload, c.label), c.text);
      EXPECT_EQ(pageProgress(kAssetDownload), c.progress);
    }
  });
}

TEST_F(MainFormMessagesTest, InstallFromTheSetupPageDoesNotStartTheGame) {
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    send(kMsgRefreshAll);
    ASSERT_TRUE(driver().click("btn_set_path"));
    ASSERT_EQ(windows_.opened, std::vector<std::string>{"setup"});
    // Answer 0 declines the setup window: nothing starts.
    ASSERT_TRUE(windows_.answer("setup", 0));
    EXPECT_TRUE(starts().empty());
    ASSERT_TRUE(driver().click("btn_set_path"));
    ASSERT_TRUE(windows_.answer("setup", 1));
    // Answer 1 installs, but "game:0" asks for no entry into the game afterwards; only the
    // confirmed install is tracked.
    EXPECT_EQ(starts(), std::vector<std::string>{"game:0"});
    EXPECT_EQ(trackedActions(), std::vector<std::string>{"click_button:install"});
  });
}

TEST_F(MainFormMessagesTest, SettingsRefreshTheButtonOnlyWhenConfirmedAndNewlyPossible) {
  installGame();
  context_->gameVersion.set("1.0");
  context_->targetGameVersion.set("1.1");
  setSettings([](UserSettings& s) { s.autoUpdate = false; });
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    send(kMsgRefreshAll);
    ASSERT_EQ(gameButtonId(), "STRING_UPDATE_GAME");
    ASSERT_TRUE(driver().click("btn_settings"));
    // The main window is disabled while settings are open; answer() enables it again.
    EXPECT_FALSE(form_->isEnabled());
    setSettings([](UserSettings& s) { s.autoUpdate = true; });
    // Answer 0 cancels, so the change made while the window was open starts nothing.
    ASSERT_TRUE(windows_.answer("settings", 0));
    EXPECT_TRUE(starts().empty());
    ASSERT_TRUE(driver().click("btn_settings"));
    ASSERT_TRUE(windows_.answer("settings", 1));
    // Auto update was possible when this window opened: nothing new to start.
    EXPECT_TRUE(starts().empty());
    setSettings([](UserSettings& s) { s.autoUpdate = false; });
    ASSERT_TRUE(driver().click("btn_settings"));
    // Auto update off when the window opened and on when it is confirmed starts the update.
    setSettings([](UserSettings& s) { s.autoUpdate = true; });
    ASSERT_TRUE(windows_.answer("settings", 1));
    EXPECT_EQ(starts(), std::vector<std::string>{"game:1"});

    // A settings window that cannot be made leaves the main window enabled.
    form_->setEnabled(true);
    windows_.creatable = false;
    ASSERT_TRUE(driver().click("btn_settings"));
    EXPECT_TRUE(form_->isEnabled());
  });
}

TEST_F(MainFormMessagesTest, FirstRunCloseAsksOnceAndRemembersTheChoice) {
  context_->firstRun = true;
  // With both flags set, the first close asks how closing should behave.
  context_->firstRunPending = true;
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    ASSERT_TRUE(driver().click("btn_close"));
    ASSERT_EQ(dialogs_.options.size(), 1u);
    EXPECT_EQ(dialogs_.options[0].groupName, "shutdown_options");
    EXPECT_EQ(dialogs_.options[0].optionIds,
              (std::vector<std::string>{"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"}));
    // Option 0, the tray choice, saves closeToHide to save/EnvConfig.json and hides the window.
    dialogs_.options[0].onAnswer(0);
    EXPECT_TRUE(context_->userSettings().closeToHide);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(std::filesystem::exists(root_ / "save/EnvConfig.json"));
    send(kMsgShow, 0, 0);
    EXPECT_TRUE(form_->isVisible());
    // The choice is remembered: the next close hides the window without asking again.
    ASSERT_TRUE(driver().click("btn_close"));
    EXPECT_EQ(dialogs_.options.size(), 1u);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(dialogs_.boxes.empty());
  });
}

TEST_F(MainFormMessagesTest, CloseDuringWorkAsksFirstUnlessItHides) {
  // A pre-download in progress counts as work, so closing asks for confirmation.
  setPreDownloadState(true);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    ASSERT_TRUE(driver().click("btn_close"));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].contentId, "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD");
    EXPECT_TRUE(dialogs_.boxes[0].swapLooks);
    // Answer 0 keeps the window open and asks for no quit.
    dialogs_.boxes[0].onAnswer(0);
    ui::runPendingUiTasks();
    EXPECT_TRUE(form_->isVisible());
    EXPECT_FALSE(workflow::quitRequested());

    // With closeToHide set, the window hides and no box is shown.
    setSettings([](UserSettings& s) { s.closeToHide = true; });
    ASSERT_TRUE(driver().click("btn_close"));
    EXPECT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_FALSE(form_->isVisible());

    setSettings([](UserSettings& s) { s.closeToHide = false; });
    // The system close command leads to the same confirmation as the close button.
    form_->sendMessage(ui::kWmSysCommand, ui::kScClose, 0);
    ui::runPendingUiTasks();
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    // Answer 1 asks to quit; the window is destroyed once the pending UI tasks run.
    dialogs_.boxes[1].onAnswer(1);
    EXPECT_TRUE(workflow::quitRequested());
    ui::runPendingUiTasks();
    // The window is gone: the context no longer knows it and the tray icon is removed.
    EXPECT_EQ(context_->mainWindow(), nullptr);
    EXPECT_TRUE(tray_->removed);
    EXPECT_TRUE(ui::GlobalManager::windows().empty());
    // Cleared because the window is already destroyed, so runUi does not use it.
    form_ = nullptr;
  });
  // quitRequested() returns a process-wide reference, so it is reset for later tests.
  workflow::quitRequested() = false;
}

TEST_F(MainFormMessagesTest, TrayMenuAndActivation) {
  installGame();
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    ASSERT_TRUE(tray_->created);
    ASSERT_EQ(tray_->menu.size(), 2u);
    EXPECT_EQ(tray_->menu[0].id, 2026u);
    EXPECT_EQ(tray_->menu[0].text, "Open");
    EXPECT_EQ(tray_->menu[1].id, 2028u);
    EXPECT_EQ(tray_->menu[1].text, "Exit");
    send(kMsgHide);
    EXPECT_FALSE(form_->isVisible());
    // "Open" only shows the window.
    form_->sendMessage(ui::kWmCommand, 2026, 0);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(starts().empty());
    // The primary activation shows it and checks for a launcher update when idle.
    send(kMsgHide);
    send(kMsgTray, 0, 515);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(starts(), std::vector<std::string>{"launcher"});
  });
  // While the game downloads it only shows the window.
  setState(kDownloadFilesState, kGamePhase);
  {
    std::lock_guard lock(startsMutex_);
    starts_.clear();
  }
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgTray, 0, 515);
    // While the download runs, a show request with work starts nothing either.
    send(kMsgShow, 1, 1);
    EXPECT_TRUE(starts().empty());
  });
}

TEST_F(MainFormMessagesTest, ShowWithWorkStartsTheGameWhenIdle) {
  installGame();
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    // wParam 1 asks for work: lParam 1 starts "game:1", lParam 0 "game:0", and the call with
    // wParam 7 adds no start. settle lets each start land before the next message.
    send(kMsgShow, 1, 1);
    settle();
    send(kMsgShow, 1, 0);
    settle();
    send(kMsgShow, 7, 1);
    EXPECT_EQ(starts(), (std::vector<std::string>{"game:1", "game:0"}));
  });
}

TEST_F(MainFormMessagesTest, BalloonRecordsBecomeNotifications) {
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    BalloonRecord record{"Ardenvale", "Your download is done", "", 0};
    // As the game link describes it: the sender's handle in wParam, the record's kind (0) in
    // lParam.
    const int64_t gameHandle = (int64_t{4711} << 32) | 1;
    // The first record has no sound file and plays the default "sound".
    form_->handleWindowMessage(kMsgCopyData, gameHandle, 0, balloonRecordBytes(record));
    record.soundFile = "/usr/share/sounds/done.oga";
    // A zero handle in wParam is accepted too, and a whole path is passed on as the sound.
    form_->handleWindowMessage(kMsgCopyData, 0, 0, balloonRecordBytes(record));
    // Another kind of payload, a short record and an empty one show nothing.
    form_->handleWindowMessage(kMsgCopyData, gameHandle, 1, balloonRecordBytes(record));
    // A record cut to 100 bytes is too short to read.
    form_->handleWindowMessage(kMsgCopyData, 0, 0, balloonRecordBytes(record).substr(0, 100));
    form_->handleWindowMessage(kMsgCopyData, gameHandle, 0, "");
    // A sound named without a whole path leaves the desktop's own sound.
    record.soundFile = "done.oga";
    form_->handleWindowMessage(kMsgCopyData, gameHandle, 0, balloonRecordBytes(record));
    // Only three balloons show: the two records above and the one with a bare file name.
    EXPECT_EQ(tray_->balloons, (std::vector<std::string>{
                                   "Ardenvale|Your download is done|sound",
                                   "Ardenvale|Your download is done|/usr/share/sounds/done.oga",
                                   "Ardenvale|Your download is done|sound"}));
  });
}

}  // namespace
}  // namespace arden::testing
