// The pre-download pages and the running game's questions, answered over the real message bus.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "main_form_fixture.h"
#include "platform/message_bus.h"
#include "transfer/download_manager.h"
#include "ui/main/asset_text.h"
#include "ui/main/main_form_entry.h"
#include "ui/main/tab_predlc.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/label.h"
#include "workflow/workflow_rules.h"

namespace arden::testing {
namespace {

// A stand-in game window: an endpoint on the bus with the game's property, owned by the worker.
class GameWindow {
 public:
  // Opens the endpoint on the worker thread and blocks until that is done, so the endpoint is
  // created and later destroyed on the same thread. The handler may run on a different thread from
  // waitFor, so every touch of received_ takes mutex_.
  explicit GameWindow(const std::string& busFolder) {
    run([&] {
      endpoint_ = MessageBusEndpoint::open(busFolder, kGameWindowClass, kGameWindowProperty,
                                           nbase::kThreadWorker, [this](const BusMessage& m) {
                                             std::lock_guard lock(mutex_);
                                             received_.push_back(m);
                                           });
    });
  }
  // Resets the endpoint through the same worker thread that opened it, and waits for that to
  // finish before the members go away.
  ~GameWindow() {
    run([&] { endpoint_.reset(); });
  }
  // Stays false if MessageBusEndpoint::open returned null, or if run gave up after 20 seconds
  // before the open finished.
  bool open() const { return endpoint_ != nullptr; }
  // Waits (bounded) for a message of the number and returns the last one received.
  bool waitFor(int message, BusMessage& out) {
    // Polls every 5 ms for up to 20 seconds. A reply that never comes fails the test's ASSERT and
    // does not hang it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        // Scans newest first, so the last message of that number wins. The whole list is then
        // cleared, dropping older messages of every number, so the next call waits for a fresh
        // one. For example, two status messages arriving before one call leave nothing for a
        // second status wait.
        for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
          if (it->message == message) {
            out = *it;
            received_.clear();
            return true;
          }
        }
      }
      // The test waits on the UI side, so between polls it runs queued UI tasks. Otherwise work
      // the form has posted there could not go ahead while this loop spins.
      ui::runPendingUiTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  // Posts fn to the worker and waits on the promise for at most 20 seconds.
  static void run(const std::function<void()>& fn) {
    std::promise<void> done;
    nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait_for(std::chrono::seconds(20));
  }
  std::unique_ptr<MessageBusEndpoint> endpoint_;
  std::mutex mutex_;
  std::vector<BusMessage> received_;
};

class PreDlcTest : public MainFormTest {
 protected:
  // Looks the name up inside the given page of the pre-download tabs. It returns null when the
  // page has no such control.
  ui::Control* control(int page, const char* name) {
    return form_->preDlcTabs()->itemAt(page)->findSubControl(name);
  }
  // A missing control yields the text "<missing>". A comparison then fails with readable output
  // instead of dereferencing null.
  std::string pageText(int page, const char* name) {
    ui::Control* c = control(page, name);
    return c ? c->text() : "<missing>";
  }
  ui::Button* button(int page) {
    return dynamic_cast<ui::Button*>(control(page, "btn_download_ctrl"));
  }
  // Page 2 is the download page. The dynamic_cast yields null if that item is some other type.
  TabPreDlcDownload* downloadPage() {
    return dynamic_cast<TabPreDlcDownload*>(form_->preDlcTabs()->itemAt(2));
  }
  // Lays out first so pos() is current, then clicks the rectangle's centre. A rect of
  // (10,20,110,60) is clicked at (60,40).
  bool clickControl(ui::Control* c) {
    form_->layoutIfNeeded();
    const ui::UiRect r = c->pos();
    return driver().clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  std::string bus() { return (root_ / "run/bus").string(); }
  static bool transfersPausedNow() { return DownloadManager::instance().paused(); }
};

// Walks the pages 0 to 3 with kMsgPreDlcPage(page, status) and checks the status that each
// kMsgGameAskStatus brings back to the game endpoint.
TEST_F(PreDlcTest, TheGameIsToldThePageAndTheFigures) {
  setPreDownloadState(true);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    GameWindow game(bus());
    ASSERT_TRUE(game.open());
    BusMessage m;
    send(kMsgGameAskStatus);
    ASSERT_TRUE(game.waitFor(kMsgGameStatus, m));
    EXPECT_EQ(m.lParam, kPreDlcNothing);

    send(kMsgPreDlcPage, 1, 0);
    EXPECT_EQ(pageText(1, "text_info"), "Content of the next version is ready");
    send(kMsgGameAskStatus);
    ASSERT_TRUE(game.waitFor(kMsgGameStatus, m));
    EXPECT_EQ(m.lParam, kPreDlcAvailable);

    send(kMsgPreDlcPage, 2, 5);
    // wParam is the total and lParam the bytes done: 420 of 1000 shows as 42%.
    send(kMsgProgress, 1000, 420);
    // wParam is the seconds left and lParam the bytes per second; the popup test checks this with
    // 61 s and 1024 B/s. Here 3725 s and 2048 B/s should come back unchanged.
    send(kMsgSpeed, 3725, 2048);
    EXPECT_EQ(pageText(2, "text_info"), "42%");
    send(kMsgGameAskStatus);
    ASSERT_TRUE(game.waitFor(kMsgGameStatus, m));
    EXPECT_EQ(m.lParam, kPreDlcDownloading);
    send(kMsgGameAskBytes);
    ASSERT_TRUE(game.waitFor(kMsgGameBytes, m));
    EXPECT_EQ(m.wParam, 1000);
    EXPECT_EQ(m.lParam, 420);
    send(kMsgGameAskSpeed);
    ASSERT_TRUE(game.waitFor(kMsgGameSpeed, m));
    EXPECT_EQ(m.wParam, 3725);
    EXPECT_EQ(m.lParam, 2048);
    // An echo round trip shows that the game endpoint's messages reach the form and come back.
    send(kMsgGameEcho);
    ASSERT_TRUE(game.waitFor(kMsgGameEcho, m));

    // The finished page.
    send(kMsgPreDlcPage, 3, 0);
    EXPECT_EQ(pageText(3, "text_info"), "Ready for the next version");
    send(kMsgGameAskStatus);
    ASSERT_TRUE(game.waitFor(kMsgGameStatus, m));
    EXPECT_EQ(m.lParam, kPreDlcFinished);
    // On the finished page the byte figures read 0/0, although 1000/420 were sent before.
    send(kMsgGameAskBytes);
    ASSERT_TRUE(game.waitFor(kMsgGameBytes, m));
    EXPECT_EQ(m.wParam, 0);
    EXPECT_EQ(m.lParam, 0);
  });
}

// The pause click disables the button until kMsgPaused confirms. The confirmation swaps the
// button's class without changing its width and tells the game the new status unasked.
TEST_F(PreDlcTest, PauseAndResumeOfAPreDownload) {
  setPreDownloadState(true);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    GameWindow game(bus());
    send(kMsgPreDlcPage, 2, 5);
    EXPECT_EQ(pageText(2, "text_title"), "Downloading");
    ASSERT_NE(button(2), nullptr);
    EXPECT_EQ(button(2)->className(), "btn_pause_predlc");
    const int width = button(2)->fixedWidth();
    send(kMsgSpeed, 60, 4096);
    ASSERT_TRUE(clickControl(button(2)));
    EXPECT_FALSE(button(2)->isEnabled());
    // lParam 1 means paused and lParam 0 resumed.
    send(kMsgPaused, 0, 1);
    EXPECT_TRUE(button(2)->isEnabled());
    EXPECT_EQ(button(2)->className(), "btn_continue_predlc");
    EXPECT_EQ(button(2)->fixedWidth(), width);
    EXPECT_EQ(pageText(2, "text_title"), "Paused");
    BusMessage m;
    // No ask was sent: the status change alone pushes kMsgGameStatus to the game.
    ASSERT_TRUE(game.waitFor(kMsgGameStatus, m));
    EXPECT_EQ(m.lParam, kPreDlcPausedOrWaiting);
    // The figures read as reset while paused, and the game gets none.
    send(kMsgGameAskSpeed);
    ASSERT_TRUE(game.waitFor(kMsgGameSpeed, m));
    EXPECT_EQ(m.wParam, 0);
    EXPECT_EQ(m.lParam, 0);
    // The dots stop while paused.
    send(kMsgPreDlcTick);
    EXPECT_EQ(pageText(2, "text_title"), "Paused");

    resetEnginePause();
    send(kMsgPaused, 0, 0);
    EXPECT_EQ(button(2)->className(), "btn_pause_predlc");
    EXPECT_EQ(pageText(2, "text_title"), "Downloading");
    ASSERT_TRUE(game.waitFor(kMsgGameStatus, m));
    EXPECT_EQ(m.lParam, kPreDlcDownloading);
  });
}

// The download page shows from the first check of the pre-download's files on; a click there
// before its transfers run must not pause the engine (nothing would resume the pre-download).
TEST_F(PreDlcTest, AClickWhileThePreDownloadChecksItsFilesPausesNothing) {
  // Two steps before the transfer step the pre-download is still checking its files. The download
  // page is already showing.
  setPreDownloadState(true, kPreDownloadTransferStep - 2);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgPreDlcPage, 2, 0);
    ASSERT_NE(button(2), nullptr);
    ASSERT_TRUE(clickControl(button(2)));
    settle();
    EXPECT_FALSE(transfersPausedNow());
    EXPECT_TRUE(button(2)->isEnabled());
    EXPECT_EQ(button(2)->className(), "btn_pause_predlc");
    // Once its files transfer, the same click pauses them.
    setPreDownloadState(true, kPreDownloadTransferStep);
    ASSERT_TRUE(clickControl(button(2)));
    settle();
    EXPECT_TRUE(transfersPausedNow());
  });
}

// Each tick adds a dot to the title, up to three, and the fourth tick goes back to none. The cycle
// is four ticks long.
TEST_F(PreDlcTest, TheTitleDotsCycleWhileDownloading) {
  setPreDownloadState(true);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgPreDlcPage, 2, 0);
    EXPECT_EQ(pageText(2, "text_title"), "Checking files");
    std::vector<std::string> titles;
    for (int i = 0; i < 4; ++i) {
      send(kMsgPreDlcTick);
      titles.push_back(pageText(2, "text_title"));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Checking files.", "Checking files..",
                                                "Checking files...", "Checking files"}));
    // Page 7 is not a page, so only status 3 takes effect. The dots were back at none, so one tick
    // gives "Downloading.".
    send(kMsgPreDlcPage, 7, 3);  // another value keeps the page and sets the status
    send(kMsgPreDlcTick);
    EXPECT_EQ(pageText(2, "text_title"), "Downloading.");
    // Status -1 shows the paused title and swaps the button to continue, as a kMsgPaused would.
    send(kMsgPreDlcPage, 2, -1);
    EXPECT_EQ(pageText(2, "text_title"), "Paused");
    EXPECT_EQ(button(2)->className(), "btn_continue_predlc");
  });
}

// In Turkish the percent sign goes before the number. Figures that cannot be true are ignored:
// done above total, negative totals, and a negative speed. The earlier 100/42 stays, and seconds
// left and speed stay 0.
TEST_F(PreDlcTest, TurkishPercentAndImpossibleFigures) {
  setSettings([](UserSettings& s) { s.languageType = kTurkishLanguage; });
  setPreDownloadState(true);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgPreDlcPage, 2, 5);
    send(kMsgProgress, 100, 42);
    EXPECT_EQ(pageText(2, "text_info"), "%42");
    send(kMsgProgress, 100, 420);
    send(kMsgProgress, -100, -42);
    send(kMsgSpeed, -1, -1);
    EXPECT_EQ(pageText(2, "text_info"), "%42");
    EXPECT_EQ(downloadPage()->totalBytes(), 100);
    EXPECT_EQ(downloadPage()->doneBytes(), 42);
    EXPECT_EQ(downloadPage()->secondsLeft(), 0);
    EXPECT_EQ(downloadPage()->speed(), 0);
    // Without a pre-download the figures belong to the asset side.
    send(kMsgPreDlcPage, 0, 0);
  });
  // Without a pre-download the download page shows no percentage, even on page 2 with figures
  // sent.
  setPreDownloadState(false);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgPreDlcPage, 2, 5);
    send(kMsgProgress, 100, 10);
    EXPECT_EQ(pageText(2, "text_info"), "");
  });
}

// The game's own download is under way in kGamePhase while a pre-download also exists.
TEST_F(PreDlcTest, FiguresGoToTheGameDownloadUnlessThePreDownloadTransfers) {
  writeFile(game_ / "TORV.exe");
  setState(kDownloadFilesState, kGamePhase);
  setPreDownloadState(true);
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    ASSERT_EQ(form_->assetTabs()->currentSel(), kAssetDownload);
    ui::Control* assetInfo =
        form_->assetTabs()->itemAt(kAssetDownload)->findSubControl("text_download_info");
    // The pre-download is only offered: the game's download gets the figures.
    send(kMsgPreDlcPage, 1, 0);
    send(kMsgProgress, 400, 100);
    // 100 of 400 bytes is 25.00%. 100/1024 prints as 0.10KB and 400/1024 as 0.39KB.
    EXPECT_EQ(assetInfo->text(), "Downloading game 25.00% ( 0.10KB/ 0.39KB)");
    send(kMsgPreDlcPage, 2, 5);
    send(kMsgProgress, 400, 200);
    // Once the pre-download transfers (page 2, status 5), the asset text keeps its last figures.
    // The pre-download page shows 200 of 400 as 50%.
    EXPECT_EQ(assetInfo->text(), "Downloading game 25.00% ( 0.10KB/ 0.39KB)");
    EXPECT_EQ(pageText(2, "text_info"), "50%");
  });
}

// While the state is kDownloadFilesState, the offer's button shows the occupied error and opens no
// window. With the state at -1 the confirmation window opens.
TEST_F(PreDlcTest, TheOfferIsRefusedWhileTheGameUpdates) {
  setState(kDownloadFilesState, kGamePhase);
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    send(kMsgPreDlcPage, 1, 0);
    ASSERT_TRUE(clickControl(button(1)));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].contentId, "STRING_ERROR_DLC_OCCUPIED");
    EXPECT_TRUE(windows_.opened.empty());
  });
  setState(-1, kGamePhase);
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    send(kMsgPreDlcPage, 1, 0);
    // A click on the hint box acts as the button.
    ASSERT_TRUE(clickControl(control(1, "text_info")));
    ASSERT_EQ(windows_.opened, std::vector<std::string>{"predlc"});
    // Answering 1 accepts: the "predownload" workflow starts, the request is flagged and the
    // button is disabled.
    ASSERT_TRUE(windows_.answer("predlc", 1));
    EXPECT_EQ(starts(), std::vector<std::string>{"predownload"});
    EXPECT_TRUE(context_->preDownloadRequested);
    EXPECT_FALSE(button(1)->isEnabled());
  });
}

TEST_F(PreDlcTest, TheOfferSaysAResumeWaitsForAMeteredConnection) {
  setState(-1, kGamePhase);
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    // The status value kPreDownloadHeldMetered on page 1 replaces the hint with the metered
    // notice. The button stays usable.
    send(kMsgPreDlcPage, 1, workflow::kPreDownloadHeldMetered);
    EXPECT_EQ(pageText(1, "text_info"), "Waiting: metered connection");
    EXPECT_TRUE(button(1)->isEnabled());
    // A refresh without news (an interrupted run's) keeps the notice.
    send(kMsgPreDlcPage, -1, -1);
    EXPECT_EQ(pageText(1, "text_info"), "Waiting: metered connection");

    // The player's start goes ahead and is marked as theirs.
    ASSERT_TRUE(clickControl(button(1)));
    ASSERT_EQ(windows_.opened, std::vector<std::string>{"predlc"});
    ASSERT_TRUE(windows_.answer("predlc", 1));
    EXPECT_EQ(starts(), std::vector<std::string>{"predownload"});
    EXPECT_TRUE(context_->preDownloadRequested);
    // A start from the button is flagged preDownloadByHand, as well as requested.
    EXPECT_TRUE(context_->preDownloadByHand);
    EXPECT_EQ(pageText(1, "text_info"), "Waiting: metered connection");  // until the next status
    send(kMsgPreDlcPage, 1, 0);
    EXPECT_EQ(pageText(1, "text_info"), "Content of the next version is ready");
  });
}

// Hovering the box's corner opens one popup filled from the figures. Later figures update it,
// moving onto a child keeps it open, and leaving the box closes it.
TEST_F(PreDlcTest, ThePopupFollowsTheHintBoxAndTheFigures) {
  setPreDownloadState(true);
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    send(kMsgPreDlcPage, 2, 5);
    send(kMsgProgress, 2048, 1024);
    form_->layoutIfNeeded();
    const ui::UiRect r = control(2, "box_hint")->pos();
    driver().mouseMove(r.left + 2, r.top + 2);
    ASSERT_EQ(windows_.popup->opened, 1);
    // 1024 of 2048 bytes prints as 1.00KB of 2.00KB.
    EXPECT_EQ(windows_.popup->bytes, "( 1.00KB/ 2.00KB)");
    // With no speed message yet, the time left is dashes.
    EXPECT_EQ(windows_.popup->time, "--:--:--");
    send(kMsgSpeed, 61, 1024);
    // 61 seconds prints as 00:01:01 and 1024 B/s as 1.00KB/S.
    EXPECT_EQ(windows_.popup->time, "00:01:01");
    EXPECT_EQ(windows_.popup->speed, " 1.00KB/S");
    // Moving onto a child of the box keeps the popup.
    const ui::UiRect inner = control(2, "progress")->pos();
    driver().mouseMove((inner.left + inner.right) / 2, (inner.top + inner.bottom) / 2);
    driver().pump();
    EXPECT_EQ(windows_.popup->closed, 0);
    EXPECT_EQ(windows_.popup->opened, 1);
    // (1,1) lies outside the box, so the pump closes the popup.
    driver().mouseMove(1, 1);
    driver().pump();
    EXPECT_EQ(windows_.popup->closed, 1);
    // A popup left open when the page changes is closed by the next tick.
    driver().mouseMove(r.left + 2, r.top + 2);
    ASSERT_EQ(windows_.popup->opened, 2);
    // The page change alone does not close the popup; the tick after it does.
    send(kMsgPreDlcPage, 3, 0);
    send(kMsgPreDlcTick);
    EXPECT_EQ(windows_.popup->closed, 2);
    EXPECT_FALSE(downloadPage()->popupOpen());
  });
}

// Register messages with handles 0, -1 and INT64_MAX, an arbitrary message number, pages out of
// range and a speed ask with negative arguments must all leave page 1 and its text as they were.
TEST_F(PreDlcTest, MalformedGameMessagesChangeNothing) {
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgPreDlcPage, 1, 0);
    for (int64_t handle : {int64_t{0}, int64_t{-1}, INT64_MAX})
      send(kMsgGameRegister, 0, handle);
    send(2599, 1, 2);
    send(kMsgPreDlcPage, -3, 99);
    send(kMsgPreDlcPage, INT64_MAX, INT64_MIN);
    send(kMsgGameAskSpeed, -1, -1);
    settle();
    EXPECT_EQ(form_->preDlcTabs()->currentSel(), 1);
    EXPECT_EQ(pageText(1, "text_info"), "Content of the next version is ready");
  });
}

}  // namespace
}  // namespace arden::testing

namespace arden::testing {
namespace {

class EntryTest : public MainFormTest {};

// The fixture's context is installed as the global instance so that openMainForm uses it. It is
// cleared after runUi so later tests do not see it.
TEST_F(EntryTest, TheShellsEntryOpensTheWindowCentredAndAttached) {
  setPreDownloadState(true);
  LauncherContext::setInstanceForTesting(context_.get());
  runUi([&] {
    ASSERT_TRUE(MainComponents::openMainForm());
    // The window is found by the name "Launcher", which shows the entry registered it under that
    // name.
    form_ = dynamic_cast<MainForm*>(ui::GlobalManager::findWindow("Launcher"));
    ASSERT_NE(form_, nullptr);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(context_->mainWindow(), form_);
    const ui::UiRect r = form_->screenRect();
    EXPECT_EQ(r.width(), 1340);
    // Centred on a 1920-wide screen, a 1340-wide window starts at (1920 - 1340) / 2 = 290.
    EXPECT_EQ(r.left, (1920 - 1340) / 2);
  });
  LauncherContext::setInstanceForTesting(nullptr);
}

}  // namespace
}  // namespace arden::testing
