/*
 * Implements the fixture behind the main window tests. SetUp builds a private folder for each test
 * and switches the current directory into it. It then builds a launcher context whose start hooks
 * only record the starts asked for, telemetry that posts into a recording transport, a worker
 * thread, and the layout manager on the offscreen host factory; TearDown takes these down again. A
 * test runs its body through runUi, opens the window with openForm, and calls settle before
 * checking starts(), trackedActions() or the window. RecordingWindows holds each window request's
 * completion until answer() calls it.
 */
#include "main_form_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "transfer/download_manager.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/global_manager.h"

namespace arden::testing {

namespace {

// Registers under the UI thread id, so a test body run from init counts as the UI thread for
// posting and ownership checks.
class UiThread : public nbase::FrameworkThread {
 public:
  explicit UiThread(std::function<void()> body)
      : FrameworkThread("MainThread", nbase::kThreadUI), body_(std::move(body)) {}

 protected:
  // The id is registered while init runs: the body is the UI thread.
  void init() override {
    body_();
    // Ending the loop right after the body lets runOnCurrentThread return to the caller instead of
    // waiting for more tasks.
    quit();
  }

 private:
  std::function<void()> body_;
};

}  // namespace

bool RecordingWindows::open(ui::WindowImplBase* owner, const std::string& kind, Done done) {
  // The kind is recorded even when creation is refused, so a test can see that an open was tried
  // on a window that could not be made.
  opened.push_back(kind);
  if (!creatable)
    return false;
  // The completion is kept rather than called, so the caller stays in its "window open" state
  // until the test calls answer().
  pending.emplace_back(kind, std::move(done));
  owner_ = owner;
  return true;
}

bool RecordingWindows::answer(const std::string& kind, int result) {
  // Searching from the back answers the newest request of that kind when several are pending.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    if (it->first == kind) {
      // The completion is moved out and the entry erased before it runs, so a completion that
      // opens another window of the same kind cannot be answered in its own place.
      Done done = std::move(it->second);
      // std::next(it).base() is the forward iterator to the element that the reverse iterator it
      // refers to.
      pending.erase(std::next(it).base());
      // A modal window gives its owner back when it closes.
      if (owner_)
        owner_->setEnabled(true);
      // Runs after the owner is enabled again, so the caller sees its window usable, as it would
      // after a modal close.
      done(result);
      return true;
    }
  }
  return false;
}

void MainFormTest::SetUp() {
  previous_ = std::filesystem::current_path();
  // The process id and the test name keep concurrent runs and separate tests out of each other's
  // folders; remove_all clears whatever an aborted earlier run left behind.
  root_ = std::filesystem::path(::testing::TempDir()) /
          ("arden_main_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_ / "run/bus");
  std::filesystem::create_directories(root_ / "save");
  // Relative paths now resolve inside root_, so files written that way are removed with it in
  // TearDown.
  std::filesystem::current_path(root_);
  game_ = root_ / "game";

  ContextOptions options;
  options.executablePath = root_ / "launcher.exe";
  options.launcherConfigPath = root_ / "launcher_config.json";
  options.autostartFolder = root_ / "config/autostart";
  options.userProfile = root_ / "home";
  options.localeName = "en_US.UTF-8";
  options.runtimeFolder = root_ / "run";
  context_ = std::make_unique<LauncherContext>(options);
  context_->setDialogHost(&dialogs_);
  setSettings([&](UserSettings& s) {
    s.gamePath = game_.string();
    s.languageType = 0;
    s.languageCode = "en";
  });
  ContextHooks hooks;
  // Instead of building a real prepare state, the hook records which start was asked for, reading
  // autoEnterGame at call time, and returns no state. The lock is needed because the hook can run
  // on the worker while the test thread reads starts_.
  hooks.makePrepareState = [this](int32_t phase) -> std::unique_ptr<State> {
    std::lock_guard lock(startsMutex_);
    starts_.push_back(phase == kGamePhase
                          ? "game:" + std::string(context_->autoEnterGame ? "1" : "0")
                          : std::string("launcher"));
    return nullptr;
  };
  hooks.makePreDownloadState = [this]() -> std::unique_ptr<State> {
    std::lock_guard lock(startsMutex_);
    starts_.push_back("predownload");
    return nullptr;
  };
  context_->setHooks(std::move(hooks));

  telemetry_ = std::make_unique<Telemetry>(telemetryHost_, transport_);
  setTelemetry(telemetry_.get());
  worker_ = std::make_unique<WorkerThread>();
  // The worker has to run before resetEnginePause, which posts its work to it.
  ASSERT_TRUE(worker_->start());
  resetEnginePause();

  // Shutting down first drops anything a previous test left in the process-wide manager before it
  // is configured again.
  ui::GlobalManager::shutdown();
  ui::GlobalManager::setDpiScale(100);
  ui::GlobalManager::setChannel("CN");
  ui::GlobalManager::setHostFactory(&factory_);
  ASSERT_TRUE(ui::GlobalManager::startup(std::string(ARDEN_TEST_DATA) + "/ui/main/resources/",
                                         "themes/default", "en"));
  // Discards problems reported during startup, so a test's takeProblems() sees only those raised
  // by its own window.
  ui::GlobalManager::takeProblems();
  // A copy of the shared log is captured, so every tray icon made by the factory writes to the log
  // the test reads as tray_.
  std::shared_ptr<ui::RecordingTrayIcon::Log> tray = tray_;
  ui::Services::setTrayFactory([tray] { return std::make_unique<ui::RecordingTrayIcon>(tray); });
}

void MainFormTest::TearDown() {
  // Runs while the worker still exists, since the reset is posted to it.
  resetEnginePause();
  worker_.reset();
  // The global pointer is cleared before the object it points to is destroyed.
  setTelemetry(nullptr);
  telemetry_.reset();
  ui::Services::setTrayFactory(nullptr);
  ui::GlobalManager::setHostFactory(nullptr);
  ui::GlobalManager::shutdown();
  context_.reset();
  // The original directory is restored before root_ is deleted, so the process is not left inside
  // a removed folder.
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(root_);
}

void MainFormTest::runUi(const std::function<void()>& body) {
  UiThread ui([&] {
    body();
    // Windows still open after the body are closed and their pending UI tasks run, so the next
    // runUi or TearDown starts with none; form_ is cleared because its window is gone.
    std::vector<ui::Window*> left = ui::GlobalManager::windows();
    for (ui::Window* w : left) {
      if (auto* impl = dynamic_cast<ui::WindowImplBase*>(w))
        impl->close(0);
    }
    ui::runPendingUiTasks();
    form_ = nullptr;
  });
  ui.runOnCurrentThread();
}

MainForm* MainFormTest::openForm(MainFormWindows* windows) {
  form_ = new MainForm(*context_, windows);
  // If the window cannot be created, the fixture deletes it here and the test gets nullptr.
  if (!form_->create(nullptr, "Launcher")) {
    delete form_;
    form_ = nullptr;
    return nullptr;
  }
  form_->showWindow(true, true);
  return form_;
}

void MainFormTest::settle() {
  // A round covers one pass from the worker to the UI thread; three rounds let a chain of tasks go
  // back and forth between the two threads. A failed ASSERT leaves settle, not the test body.
  for (int round = 0; round < 3; ++round) {
    std::promise<void> done;
    ASSERT_TRUE(nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ui::runPendingUiTasks();
  }
}

void MainFormTest::resetEnginePause() {
  // The process-wide engine outlives each test; a pause clicked in one must not leak.
  std::promise<void> done;
  // Only the worker touches the engine's pause; if nothing could be posted there, the wait is
  // skipped.
  const bool posted = nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] {
    if (DownloadManager::instance().paused())
      DownloadManager::instance().togglePause();
    done.set_value();
  });
  if (posted)
    done.get_future().wait_for(std::chrono::seconds(20));
}

void MainFormTest::setState(int type, int32_t phase) {
  LauncherContext* context = context_.get();
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [context, type, phase] {
    // A negative type empties the slot.
    context->setState(type < 0 ? nullptr : std::make_unique<FixedState>(type, phase));
  });
  settle();
}

void MainFormTest::setPreDownloadState(bool present, int32_t step) {
  LauncherContext* context = context_.get();
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [context, present, step] {
    context->setPreDownloadState(present ? std::make_unique<FixedState>(kPreDownloadState, 1, step)
                                         : nullptr);
  });
  settle();
}

void MainFormTest::send(int message, int64_t wParam, int64_t lParam) {
  form_->handleWindowMessage(message, wParam, lParam, {});
}

std::vector<std::string> MainFormTest::starts() {
  // Settles first, so starts requested by queued work are already in starts_.
  settle();
  std::lock_guard lock(startsMutex_);
  return starts_;
}

std::vector<std::string> MainFormTest::trackedActions() {
  settle();
  // The UI-click records, as "uitype:action".
  auto field = [](const std::string& body, const std::string& key) {
    // Takes the text between "key":" and the next quote, so
    // {"uitype":"click_button","action":"install"} gives "click_button:install". A missing key
    // gives an empty string, and bodies without a uitype are skipped.
    const std::string open = "\"" + key + "\":\"";
    const size_t at = body.find(open);
    if (at == std::string::npos)
      return std::string();
    const size_t from = at + open.size();
    return body.substr(from, body.find('"', from) - from);
  };
  std::vector<std::string> actions;
  for (const std::string& body : transport_.bodies()) {
    const std::string uitype = field(body, "uitype");
    if (!uitype.empty())
      actions.push_back(uitype + ":" + field(body, "action"));
  }
  return actions;
}

void MainFormTest::writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string MainFormTest::gameButtonId() {
  // Empty when no window is open or it has no game button.
  return form_ && form_->gameButton() ? form_->gameButton()->textId() : std::string();
}

void MainFormTest::setSettings(const std::function<void(UserSettings&)>& change) {
  // Reads a copy of the settings, changes it and writes all of it back, so fields not touched by
  // change keep their values.
  UserSettings s = context_->userSettings();
  change(s);
  context_->setUserSettings(s);
}

}  // namespace arden::testing

// Fonts fontconfig loads stay in its process-wide cache until exit; the leak checker of sanitizer
// builds would report that cache as a leak of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
