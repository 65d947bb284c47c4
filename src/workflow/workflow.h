#pragma once

// The update workflow's state machine: the tick, result delivery by type number, the restart
// requests and the pre-download slot, over the ports of workflow_host.h. One Workflow exists at a
// time; states find it through Workflow::instance(). Everything runs on the worker thread except
// post(), which any thread may call to queue work for the worker.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "workflow/state.h"
#include "workflow/workflow_host.h"

namespace arden::workflow {

// Queues a task on the worker thread behind everything already queued there; false when the
// thread takes no tasks.
using TaskPoster = std::function<bool(std::function<void()>)>;

struct WorkflowPorts {
  WorkflowValues& values;
  StateSlots& slots;
  TransferPort& transfer;
  TelemetryPort& telemetry;
  WindowPort& windows;
  SystemPort& system;
  SettingsPort& settings;
  // The worker thread's own queue, shared with the UI's requests, so that requests run in the
  // order they were made. Without one (headless, tests) tasks wait for the next tick.
  TaskPoster postTask = {};
};

// Slots kept by the workflow itself (headless updater, tests).
class LocalStateSlots : public StateSlots {
 public:
  ~LocalStateSlots() override;
  void setState(std::unique_ptr<State> next) override;
  State* currentState() const override { return current_.get(); }
  State* preDownloadState() const override { return preDownload_.get(); }
  void setPreDownloadState(std::unique_ptr<State> state) override {
    preDownload_ = std::move(state);
  }

 private:
  std::unique_ptr<State> current_;
  std::unique_ptr<State> preDownload_;
};

// Set by the main window when the user quits while a patch is applied (any thread); the
// streaming patch applier stops at its next piece. Cleared when an apply step begins.
std::atomic<bool>& quitRequested();

class Workflow {
 public:
  // How long the launcher phase waits for the main window's first frame before it starts anyway
  // (a window that never draws, e.g. one kept hidden, must not hold the check back for good).
  static constexpr uint32_t kFirstFrameWaitMs = 10000;

  explicit Workflow(WorkflowPorts ports);
  ~Workflow();
  Workflow(const Workflow&) = delete;
  Workflow& operator=(const Workflow&) = delete;

  static Workflow& instance();

  WorkflowValues& values() { return ports_.values; }
  TransferPort& transfer() { return ports_.transfer; }
  TelemetryPort& telemetry() { return ports_.telemetry; }
  WindowPort& windows() { return ports_.windows; }
  SystemPort& system() { return ports_.system; }
  SettingsPort& settings() { return ports_.settings; }

  void setState(std::unique_ptr<State> next) { ports_.slots.setState(std::move(next)); }
  State* currentState() const { return ports_.slots.currentState(); }
  State* preDownloadState() const { return ports_.slots.preDownloadState(); }

  // One run of the 2 ms repeated task.
  void tick();
  // Queues a task on the worker thread, or for the start of the next tick without a poster; any
  // thread.
  void post(std::function<void()> task);

  // Results from the transfer engine, tagged with the issuing state's type number.
  void deliverFileDownloaded(int type,
                             int status,
                             const std::string& path,
                             const std::string& message);
  void deliverRequestDone(int type, const RequestResult& result);
  void deliverProbeDone(int type, const ProbeResult& result);
  void deliverSpeedSample(int type, double speed);

  // Restart requests, queued through post() in the order they are made.
  void startLauncherCheck();
  void startGameUpdate(bool autoEnter, bool honourServerSwitch);
  void startPreDownload();
  void stopPreDownload(bool now);
  // A run that needs the transfer engine ends a pre-download beside it; one whose transfers were
  // running is reported paused and left requested, so the idle check resumes it later.
  void interruptPreDownload();

  // ".patch" until a probe finds the server uses ".vmdiff".
  const std::string& patchSuffix() const { return patchSuffix_; }
  void setPatchSuffixFound(bool patchFound) { patchSuffix_ = patchFound ? ".patch" : ".vmdiff"; }

  // The next apply step installs files fetched whole after their patch failed in this run.
  bool wholeFileRound = false;
  // The last run could not reach the servers while the game is installed: the next start runs
  // the installed game as it is. Retry and any answer of the gate clear it.
  bool offlineStart = false;
  // Pacing stamps of the idle state, kept across its instances (ticks). No refresh yet means the
  // first idle tick refreshes: a stamp of 0 would hold the first one back until the machine had
  // been up for a whole interval, and the activity page, whose address comes with the gate's
  // answer after the window is built, would stay blank that long.
  std::optional<uint32_t> lastRefreshTick;
  uint32_t lastUpdateCheckTick = 0;
  uint32_t lastPreDownloadCheckTick = 0;

  // Stops transfers and destroys both states (worker clean-up).
  void shutdown();

 private:
  void runPosted();
  // The launcher phase may begin: the first frame is drawn, or waiting for it timed out.
  bool readyToStart();

  WorkflowPorts ports_;
  std::string patchSuffix_ = ".patch";
  std::optional<uint32_t> firstTick_;  // of the wait for the first frame
  std::mutex postedLock_;
  std::deque<std::function<void()>> posted_;  // guarded by postedLock_
};

}  // namespace arden::workflow
