#pragma once

// The workflow inside the windowed launcher: its ports bound to the LauncherContext (state slots,
// values, window messages, message boxes, disk checks, download log), the DownloadManager,
// telemetry and the main window, plus MiscThread, the worker thread that ticks it every 2 ms.
//
// Values the UI reads or writes live in the context; each tick copies them in before the states
// run and copies back what the states changed, so the context stays the one place other threads
// look at. Everything here runs on the worker thread except LauncherUi's methods (UI thread).

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "transfer/download_manager.h"
#include "workflow/engine_port.h"
#include "workflow/platform_system.h"
#include "workflow/workflow.h"

namespace arden::workflow {

// What only the main window can do; called on the UI thread.
class LauncherUi {
 public:
  virtual ~LauncherUi() = default;
  // Prepares the skin package again, reloads the toolkit's resources and the theme configuration
  // (sending 2225 when that worked), then runs done.
  virtual void reloadSkin(std::function<void()> done) = 0;
  // Closes the main window and starts the replacement process that restarts the launcher.
  virtual void restartLauncher(bool replaceExecutable) = 0;
};

class LauncherWorkflow : public StateSlots,
                         public TelemetryPort,
                         public WindowPort,
                         public SettingsPort {
 public:
  // ui and texts may be null (no skin reload, no restart; ids shown as they are). Construct and
  // use on the worker thread.
  LauncherWorkflow(LauncherContext& context,
                   DownloadManager& engine,
                   LauncherUi* ui,
                   const LanguageTexts* texts);
  ~LauncherWorkflow() override;

  // One workflow tick between the two copies of the shared values.
  void tick();
  Workflow& workflow() { return *workflow_; }
  // For a state installed outside a tick (the context's restart tasks): copies the shared values
  // in now and back at the start of the next tick.
  void prepareOutsideTick();
  // Runs a task of the worker's queue between ticks, with the shared values copied in before it
  // and back after it.
  void runOutsideTick(const std::function<void()>& task);

  // StateSlots: the context's slots.
  void setState(std::unique_ptr<State> next) override { context_.setState(std::move(next)); }
  State* currentState() const override { return context_.currentState(); }
  State* preDownloadState() const override { return context_.preDownloadState(); }
  void setPreDownloadState(std::unique_ptr<State> state) override {
    context_.setPreDownloadState(std::move(state));
  }

  // TelemetryPort.
  void launcherStep(const std::string& printInfo,
                    const std::string& actionType,
                    const std::string& step,
                    bool now) override;
  void transferStep(const std::string& actionType) override;
  void transferMilestone(const std::string& actionId,
                         const std::string& eventName,
                         bool onlyWhileMoving) override;
  void discoverPublicAddress() override;

  // WindowPort.
  void postToMainWindow(int message, int64_t wParam, int64_t lParam) override;
  void postToGame(int message, int64_t wParam, int64_t lParam) override;
  void findGameWindows() override { context_.findGameWindows(); }
  void showMessageBox(const DialogRequest& request,
                      std::function<void(bool confirmed)> onAnswer) override;
  void reloadSkin(std::function<void()> continuation) override;
  void restartLauncher(bool replaceExecutable) override;
  std::string languageText(const std::string& id) override;
  bool checkSpaceForUpdate(int64_t downloadBytes,
                           std::function<void(bool confirmed)> onAnswer) override;
  bool firstFrameDrawn() override { return !context_.awaitingFirstFrame; }

  // SettingsPort.
  void resetDownloadFigures() override;
  void writeDownloadLog() override;

 private:
  struct Shared;
  // Where tasks for this workflow go; outlives it, so a late task finds it gone.
  struct Channel {
    std::atomic<LauncherWorkflow*> target{nullptr};
  };
  void syncIn();
  void syncOut();
  // Queues task on the worker thread, behind the requests already queued there; any thread.
  static bool postThrough(const std::shared_ptr<Channel>& channel, std::function<void()> task);

  LauncherContext& context_;
  DownloadManager& engine_;
  LauncherUi* ui_;
  const LanguageTexts* texts_;
  bool changedOutsideTick_ = false;
  std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
  WorkflowValues values_;
  std::unique_ptr<Shared> before_;  // the shared values as last copied in
  EngineTransferPort transfer_;
  PlatformSystem system_;
  std::unique_ptr<Workflow> workflow_;
};

// Fills the context's hooks that create the workflow's first states. The hooks use the
// LauncherWorkflow that MiscThread runs.
void addWorkflowHooks(ContextHooks& hooks);

// The worker thread (id 1): initialises the worker half of the context, runs the workflow tick
// every 2 ms, and tears both down when it stops.
class MiscThread : public nbase::FrameworkThread {
 public:
  MiscThread(LauncherContext& context,
             DownloadManager& engine,
             LauncherUi* ui,
             const LanguageTexts* texts);
  ~MiscThread() override;

  // The running workflow, on the worker thread only (null before init and after cleanup).
  static LauncherWorkflow* current();

 protected:
  void init() override;
  void cleanup() override;

 private:
  LauncherContext& context_;
  DownloadManager& engine_;
  LauncherUi* ui_;
  const LanguageTexts* texts_;
  std::unique_ptr<LauncherWorkflow> workflow_;
  nbase::RepeatedTaskHandle tick_;
};

}  // namespace arden::workflow
