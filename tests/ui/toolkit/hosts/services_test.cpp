// Tray, folder picker and the modal runner, with the recording services and the desktop ones
// where the desktop lacks the facility.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ui/toolkit/hosts/modal_runner.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/hosts/ui_task.h"

namespace ui {
namespace {

// Exercises the host services through test doubles and the UI task queue: the async modal runner,
// a recording tray icon, the desktop tray without a session bus, and a recording folder picker.
// Answers posted with postUiTask reach their callbacks only when runPendingUiTasks runs, so the
// tests pump that queue themselves. pumpUntil does so up to 500 times with 2 ms sleeps, about a
// second, and returns the condition's final value.
bool pumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    runPendingUiTasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// A dialog that blocks like a system folder dialog, then posts its answer to the UI thread.
class BlockingDialog : public nim_comp::ModalWndBase {
 public:
  BlockingDialog(std::thread::id* ranOn, std::function<void(int)> reply)
      : ranOn_(ranOn), reply_(std::move(reply)) {}
  // Records its thread and sleeps 30 ms, so doModal on the test thread returns before any answer
  // exists; the reply, copied into the posted task, runs on whichever thread pumps the UI queue.
  void showModal() override {
    *ranOn_ = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    postUiTask([reply = reply_] { reply(7); });
  }

 private:
  std::thread::id* ranOn_;
  std::function<void(int)> reply_;
};

TEST(ServicesTest, ModalRunnerKeepsTheUiThreadFreeAndRepliesOnIt) {
  std::thread::id ranOn, repliedOn;
  int answer = 0;
  auto& runner = nim_comp::AsyncModalRunnerManager::instance();
  ASSERT_TRUE(runner.doModal(std::make_unique<BlockingDialog>(&ranOn, [&](int v) {
    answer = v;
    repliedOn = std::this_thread::get_id();
  })));
  EXPECT_EQ(answer, 0);  // doModal returned while the dialog still blocks
  EXPECT_TRUE(pumpUntil([&] { return answer == 7; }));
  // The dialog ran off the test thread, while its reply ran on it through pumpUntil.
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(repliedOn, std::this_thread::get_id());
  // waitAll lets the dialog's thread finish before the count is read; a null dialog is refused
  // with false.
  runner.waitAll();
  EXPECT_EQ(runner.running(), 0);
  EXPECT_FALSE(runner.doModal(nullptr));
}

TEST(ServicesTest, RecordingTrayActsOnlyOnItsOwnMenuItems) {
  auto log = std::make_shared<RecordingTrayIcon::Log>();
  // The lambda shares the log with the test, which reads it even after the icon is removed.
  Services::setTrayFactory([log] { return std::make_unique<RecordingTrayIcon>(log); });
  std::unique_ptr<TrayIcon> tray = Services::createTrayIcon();
  std::vector<unsigned> commands;
  int activations = 0;
  tray->onCommand = [&](unsigned id) { commands.push_back(id); };
  tray->onActivate = [&] { ++activations; };
  ASSERT_TRUE(tray->create({"107"}, ""));
  ASSERT_TRUE(tray->setMenu({{2026, "Open"}, {2028, "Exit"}}));
  auto* rec = static_cast<RecordingTrayIcon*>(tray.get());
  rec->choose(2028);
  rec->choose(9999);  // not an item of the menu
  rec->activate();
  EXPECT_EQ(commands, (std::vector<unsigned>{2028}));
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(tray->showBalloon("Title", "Text", "/sounds/done.oga"));
  EXPECT_EQ(log->balloons, (std::vector<std::string>{"Title|Text|/sounds/done.oga"}));
  tray->remove();
  EXPECT_TRUE(log->removed);
  Services::setTrayFactory({});
}

TEST(ServicesTest, DesktopTrayDoesNothingWithoutATrayHost) {
  // No session bus at all: no icon, no balloon, no error.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/arden-bus", 1);
  EXPECT_FALSE(sessionBusAvailable());
  std::unique_ptr<TrayIcon> tray = createDesktopTrayIcon();
  EXPECT_FALSE(tray->create({}, "Ardenvale"));
  EXPECT_FALSE(tray->setMenu({{2026, "Open"}}));
  EXPECT_FALSE(tray->showBalloon("Title", "Text", ""));
  tray->remove();
}

TEST(ServicesTest, RecordingFolderPickerAnswersThroughTheUiQueue) {
  RecordingFolderPicker picker;
  Services::setFolderPicker(&picker);
  int calls = 0;
  std::string got;
  Services::folderPicker().pickFolder(nullptr, "Choose", "/home/user", [&](bool ok, auto folder) {
    ++calls;
    got = ok ? folder : "<cancelled>";
  });
  Services::folderPicker().pickFolder(nullptr, "Again", "", [&](bool ok, auto) {
    ++calls;
    got = ok ? "?" : "<cancelled>";
  });
  EXPECT_EQ(picker.requests, (std::vector<std::string>{"Choose|/home/user", "Again|"}));
  // Answers go to pending requests in the order they were made: the first reaches the Choose
  // callback, the second the Again one, and a third, with nothing pending, returns false.
  ASSERT_TRUE(picker.answer(true, "/games/Ardenvale Game"));
  EXPECT_EQ(calls, 0);  // not re-entrant: the answer arrives as a UI task
  runPendingUiTasks();
  EXPECT_EQ(got, "/games/Ardenvale Game");
  ASSERT_TRUE(picker.answer(false, ""));
  runPendingUiTasks();
  EXPECT_EQ(got, "<cancelled>");
  EXPECT_FALSE(picker.answer(true, "/x"));
  EXPECT_EQ(calls, 2);
  Services::setFolderPicker(nullptr);
}

}  // namespace
}  // namespace ui
