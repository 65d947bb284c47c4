#pragma once

// MainThread: the UI thread (id 0), run on the process's initial thread. Its start-up builds the
// context, starts the worker thread, loads the skin and theme and opens the main window; its
// clean-up saves the user's data, stops the worker and, when an update waits for the launcher to
// end, starts the replacement process. It is also the UI side of the workflow (skin reload and
// restart).

#include <memory>
#include <string>

#include "base/framework_thread.h"
#include "context/skin_package.h"
#include "shell/command_line.h"
#include "shell/self_replace.h"
#include "workflow/launcher_workflow.h"

namespace ui {
class GtkHostFactory;
}

namespace arden {

class LauncherContext;
class LauncherTelemetry;
class ShellWindows;
class LauncherDialogHost;

class MainThread final : public nbase::FrameworkThread, public workflow::LauncherUi {
 public:
  MainThread(LauncherContext& context, CommandLine line);
  ~MainThread() override;

  // The process exit code once the thread has run: 0, or 1 when the main window could not open.
  int exitCode() const { return exitCode_; }
  // UI thread: closes the main window as its exit command does (the loop ends with it), or ends
  // the loop at once when there is none.
  void requestExit();

  // workflow::LauncherUi (UI thread).
  void reloadSkin(std::function<void()> done) override;
  void restartLauncher(bool replaceExecutable) override;

 protected:
  void init() override;
  void cleanup() override;

 private:
  void installContextHooks();
  void startReplacementIfPending();
  PendingUpdates pendingUpdates() const;

  LauncherContext& context_;
  const CommandLine line_;
  std::unique_ptr<LauncherTelemetry> telemetry_;
  std::unique_ptr<workflow::MiscThread> misc_;
  std::unique_ptr<ui::GtkHostFactory> hostFactory_;
  std::unique_ptr<ShellWindows> windows_;
  std::unique_ptr<LauncherDialogHost> dialogHost_;
  ThemedLanguageTexts texts_;
  nbase::RepeatedTaskHandle popupRefresh_;
  unsigned signalSources_[2] = {0, 0};
  bool restartRequested_ = false;
  bool restartReplacesExecutable_ = false;
  bool replacementStarted_ = false;  // by a restart, before the clean-up
  int exitCode_ = 0;
};

}  // namespace arden
