// The restart an update asks for, while the launcher still runs: a replacement that cannot be
// started is told to the player through a message box, and the launcher is not closed for it.

#include "shell/restart_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "shell_test_support.h"

namespace arden::test {
namespace {

namespace fs = std::filesystem;

class UiThread : public nbase::FrameworkThread {
 public:
  UiThread() : FrameworkThread("MainThread", nbase::kThreadUI) {}
  ~UiThread() override { stop(); }
};

class RecordingDialogs : public DialogHost {
 public:
  void showMessageBox(const MessageBoxRequest& request) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back(request);
  }
  void showOptionsBox(const OptionsBoxRequest&) override {}
  std::vector<MessageBoxRequest> boxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
  }

 private:
  std::mutex mutex_;
  std::vector<MessageBoxRequest> boxes_;
};

// Waits until every task already queued on the UI thread has run.
void drainUi() {
  std::promise<void> done;
  ASSERT_TRUE(nbase::FrameworkThread::postTask(nbase::kThreadUI, [&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(RestartUpdate, AReplacementThatCannotStartIsShownAndNothingElseHappens) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> breakIt;
    const char* reasonNames;  // a word the reason must hold
  } cases[] = {
      {"temporary copy blocked by a folder",
       [](const std::string& folder) {
         ASSERT_TRUE(writeFile(folder + "/launcher_temp.exe/in the way", "x"));
       },
       "launcher_temp.exe"},
      {"own executable missing",
       [](const std::string& folder) { fs::remove(folder + "/launcher.exe"); }, "launcher.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherSandbox box;
    ScopedCurrentFolder cwd(box.launcherFolder());
    c.breakIt(box.launcherFolder());
    ASSERT_TRUE(writeFile(box.launcherFolder() + "/update/launcher.exe", "#!/bin/sh\n"));
    UiThread ui;
    ui.start();
    RecordingDialogs dialogs;
    LauncherContext context(LauncherContext::defaultOptions());
    context.setDialogHost(&dialogs);

    ReplacementPlan plan;
    plan.start = true;
    plan.program = kLauncherExecutable;
    plan.replaceExecutable = true;
    EXPECT_FALSE(startRestartReplacement(context, plan));
    drainUi();
    const std::vector<MessageBoxRequest> boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].contentId, "STRING_UPDATE_NOT_STARTED");
    EXPECT_EQ(boxes[0].titleId, "STRING_ERROR_NOTICE");
    EXPECT_NE(boxes[0].detailText.find(c.reasonNames), std::string::npos) << boxes[0].detailText;
    // The staged launcher waits for the next try.
    EXPECT_EQ(readFile(box.launcherFolder() + "/update/launcher.exe"), "#!/bin/sh\n");
    context.setDialogHost(nullptr);
  }
}

TEST(RestartUpdate, AStartedReplacementAsksNothing) {
  LauncherSandbox box;
  ScopedCurrentFolder cwd(box.launcherFolder());
  UiThread ui;
  ui.start();
  RecordingDialogs dialogs;
  LauncherContext context(LauncherContext::defaultOptions());
  context.setDialogHost(&dialogs);
  ReplacementPlan plan;
  plan.start = true;
  ASSERT_TRUE(startRestartReplacement(context, plan));
  // With no launcher holding the lock it does its work at once and removes itself.
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(box.launcherFolder() + "/launcher_temp.exe"); }));
  drainUi();
  EXPECT_TRUE(dialogs.boxes().empty());
  context.setDialogHost(nullptr);
}

}  // namespace
}  // namespace arden::test
