/*
 * SetUp moves into a fresh temporary folder and points every ContextOptions path inside it. Each
 * LauncherContext built by make() reports to the fixture's RecordingDialogs and FixedTexts. Tests
 * that need the framework threads call startThreads(), then use runOn and drain to run code on a
 * thread id and wait for it. TearDown releases the worker, then the UI thread, then the context,
 * and only after that returns to the previous directory. Relative paths in tests, such as
 * save/setting.json, therefore land under root_.
 */
#pragma once

// A launcher context in a private folder: the current directory is the launcher's folder for the
// test's duration, the UI and worker threads run, and dialog requests are recorded.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "../platform/platform_test_util.h"
#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "manifest/file_util.h"

namespace arden::testing {

class Thread : public nbase::FrameworkThread {
 public:
  Thread(const char* name, int id) : FrameworkThread(name, id) {}
  // Stopping in the destructor means a test that fails part-way, or simply returns, still shuts
  // its thread down through TearDown's reset.
  ~Thread() override { stop(); }
};

// Runs fn on a framework thread and waits for it.
inline void runOn(int id, const std::function<void()>& fn) {
  std::promise<void> done;
  // The task holds a reference to the local promise. A failed post or a wait longer than ten
  // seconds fails the test; as a gtest assertion inside a helper, it returns only from this
  // helper.
  ASSERT_TRUE(nbase::FrameworkThread::postTask(id, [&] {
    fn();
    done.set_value();
  }));
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Waits until every task already queued on the thread has run.
inline void drain(int id) {
  runOn(id, [] {});
}

// Calls may come from any thread, so the mutex guards all three vectors. threads runs in parallel
// with boxes and records which thread showed each message box; options boxes record no thread.
class RecordingDialogs : public DialogHost {
 public:
  void showMessageBox(const MessageBoxRequest& request) override {
    std::lock_guard lock(mutex);
    boxes.push_back(request);
    threads.push_back(nbase::FrameworkThread::currentThreadId());
  }
  void showOptionsBox(const OptionsBoxRequest& request) override {
    std::lock_guard lock(mutex);
    options.push_back(request);
  }
  std::mutex mutex;
  std::vector<MessageBoxRequest> boxes;
  std::vector<OptionsBoxRequest> options;
  std::vector<int> threads;
};

// Only the two disk-space ids have real formats: the _R one uses {p1}/{p2} placeholders, and the
// other is printf-style, where %% yields one percent sign. Every other id comes back as itself, so
// tests can compare ids directly.
class FixedTexts : public LanguageTexts {
 public:
  std::string text(const std::string& id) const override {
    if (id == "STRING_ERROR_NEED_DISKSPACE_R")
      return "Drive {p1} needs {p2} free";
    if (id == "STRING_ERROR_NEED_DISKSPACE")
      return "Install needs %s free (100%%)";
    return id;
  }
};

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    // From here on, the temporary folder is the launcher's working folder for every relative path
    // the context uses.
    std::filesystem::current_path(root_.path());
    options_.executablePath = root_ / "launcher.exe";
    options_.launcherConfigPath = root_ / "launcher_config.json";
    options_.autostartFolder = root_ / "config/autostart";
    options_.userProfile = root_ / "home";
    options_.localeName = "ja_JP.UTF-8";
    options_.runtimeFolder = root_ / "run";
    // The bus folder must exist before any endpoint opens in it.
    std::filesystem::create_directories(root_ / "run/bus");
  }
  void TearDown() override {
    // The worker goes first, then the UI thread, then the context, all while the temporary folder
    // is still current, and the old directory comes back last.
    worker_.reset();
    ui_.reset();
    context_.reset();
    std::filesystem::current_path(previous_);
  }
  LauncherContext& make() {
    // Calling make() again replaces, and so destroys, the previous context, which is how looping
    // tests get a fresh one for each case.
    context_ = std::make_unique<LauncherContext>(options_);
    context_->setDialogHost(&dialogs_);
    context_->setLanguageTexts(&texts_);
    return *context_;
  }
  void startThreads() {
    ui_ = std::make_unique<Thread>("MainThread", nbase::kThreadUI);
    worker_ = std::make_unique<Thread>("MiscThread", nbase::kThreadWorker);
    ui_->start();
    worker_->start();
  }
  std::string read(const std::string& path) {
    std::string text;
    readWholeFile(path, text);
    return text;
  }
  void write(const std::string& path, const std::string& text) {
    const auto parent = std::filesystem::path(path).parent_path();
    // Creates the missing parent folders first, so a test can write a nested path in one call.
    if (!parent.empty())
      std::filesystem::create_directories(parent);
    ASSERT_TRUE(writeWholeFile(path, text));
  }

  TempFolder root_;
  std::filesystem::path previous_;
  ContextOptions options_;
  RecordingDialogs dialogs_;
  FixedTexts texts_;
  std::unique_ptr<LauncherContext> context_;
  std::unique_ptr<Thread> ui_;
  std::unique_ptr<Thread> worker_;
};

}  // namespace arden::testing
