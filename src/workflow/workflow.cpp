/*
 * Drives the update workflow: a single global instance registered on construction, a tick that
 * drains posted tasks, starts the launcher phase once the window is ready, updates the current and
 * pre-download states and pumps transfers. Results from the transfer engine are routed by the
 * issuing state's type number. Restart requests travel through post() so they run on the worker in
 * request order. The base state's constructor, error dialog and return to the idle state live here
 * too, as do the version loaders of WorkflowValues.
 */
#include "workflow/workflow.h"

#include <cassert>
#include <filesystem>
#include <utility>

#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "transfer/network_failure.h"
#include "workflow/content_check.h"
#include "workflow/states.h"
#include "workflow/workflow_rules.h"

namespace arden::workflow {

namespace {
// Set by the constructor and cleared by the destructor; instance() asserts on it, so a state can
// only be built while a Workflow exists.
Workflow* gInstance = nullptr;
}  // namespace

std::atomic<bool>& quitRequested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void WorkflowValues::loadGameVersion() {
  gameVersion = readManifestVersion(joinPath(gamePath, "version_map.txt"), "");
  // The target starts equal to the installed version, so gameVersionChanged() stays false until a
  // fetched manifest sets another target.
  targetGameVersion = gameVersion;
}

void WorkflowValues::loadLauncherVersion() {
  launcherVersion =
      readManifestVersion(joinPath(launcherFolder, "launcher_version_map.txt"), "1.0.0");
}

WorkflowState::WorkflowState() : WorkflowState(kGamePhase) {}

WorkflowState::WorkflowState(int32_t phase) : State(phase), workflow(Workflow::instance()) {
  // Each new state clears the flag, so it tells whether the state now running has shown an error
  // dialog.
  workflow.values().errorReported = false;
}

void WorkflowState::reportError(const std::string& firstButton,
                                const std::string& secondButton,
                                std::function<void(bool confirmed)> onAnswer) {
  WindowPort& windows = workflow.windows();
  // Each later check that matches overrides the text, so the last one wins: a network failure the
  // engine named outranks a disk-full, unsafe-folder or refusal text.
  std::string text = windows.languageText("STRING_ERROR_UPDATE");
  // A full disk is the player's to mend, and no network failure: say which folder needs room.
  if (const std::string file = diskFullFile(errorMessage); !file.empty()) {
    const WorkflowValues& v = workflow.values();
    const std::string folder = folderHolding(
        file, {v.gamePath, v.updateFolder, v.preDownloadFolder, v.launcherFolder, v.saveFolder});
    std::error_code ec;
    // The error-code overload does not throw; on failure the folder is shown as given.
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    text = diskFullText(windows.languageText("STRING_ERROR_DISK_FULL"),
                        ec ? folder : absolute.lexically_normal().string());
  }
  std::string unsafeFolder;
  if (const std::string id = unsafeFolderTextId(errorMessage, unsafeFolder); !id.empty())
    text = diskFullText(windows.languageText(id), unsafeFolder);
  std::string refusedFile;
  if (const std::string id = contentRefusalTextId(errorMessage, refusedFile); !id.empty())
    text = diskFullText(windows.languageText(id), refusedFile);
  // Network failures the engine named get the sentence that says what to do about them.
  if (const char* id = failureTextId(failureOfMessage(errorMessage)); *id != '\0')
    text = windows.languageText(id);
  std::string detail = errorReportText(errorCode, errorMessage, errorDetail);
  workflow.telemetry().launcherStep(detail, "exception", "", true);
  workflow.values().errorReported = true;
  DialogRequest request{"STRING_ERROR_NOTICE", text, detail, firstButton, secondButton};
  windows.showMessageBox(request, std::move(onAnswer));
}

void WorkflowState::finishToEnterGame() {
  if (workflow.values().skinReloadMarker != 0) {
    result = 0;
    Workflow* wf = &workflow;
    std::weak_ptr<const bool> alive = alive_;
    // A run started while the skin reloaded has replaced this state; it must not be cut short.
    workflow.windows().reloadSkin([wf, alive] {
      // The continuation hops to the worker through post() before touching the state machine, and
      // it holds a weak token rather than this, since this state may already be destroyed when it
      // runs.
      wf->post([wf, alive] {
        if (!alive.expired())
          wf->setState(std::make_unique<EnterGameState>());
      });
    });
    return;
  }
  workflow.setState(std::make_unique<EnterGameState>());
}

LocalStateSlots::~LocalStateSlots() {
  preDownload_.reset();
  current_.reset();
}

void LocalStateSlots::setState(std::unique_ptr<State> next) {
  replaceState(current_, std::move(next), nullptr);
}

Workflow::Workflow(WorkflowPorts ports) : ports_(ports) {
  // A second live Workflow trips this assert in debug builds.
  assert(gInstance == nullptr);
  gInstance = this;
}

Workflow::~Workflow() {
  // The states are destroyed while gInstance still points here.
  shutdown();
  gInstance = nullptr;
}

Workflow& Workflow::instance() {
  assert(gInstance != nullptr);
  return *gInstance;
}

void Workflow::post(std::function<void()> task) {
  // postTask takes the task by value, so it is still whole to be queued locally when the poster
  // refuses it.
  if (ports_.postTask && ports_.postTask(task))
    return;
  std::lock_guard<std::mutex> lock(postedLock_);
  posted_.push_back(std::move(task));
}

void Workflow::runPosted() {
  // Runs each task with the lock released, so a task may post() again; tasks posted meanwhile run
  // in this same drain.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(postedLock_);
      if (posted_.empty())
        return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
}

bool Workflow::readyToStart() {
  if (windows().firstFrameDrawn())
    return true;
  // The wait begins at the first tick seen without a frame: a first call at tick 5000 starts the
  // phase once intervalPassed(now, 5000, 10000) holds.
  const uint32_t now = system().tick();
  if (!firstTick_)
    firstTick_ = now;
  return intervalPassed(now, *firstTick_, kFirstFrameWaitMs);
}

void Workflow::tick() {
  // Posted tasks run first, so a restart request replaces the state before this tick's update.
  runPosted();
  WorkflowValues& v = values();
  // stateMachineStarted makes this a one-time start.
  if (!v.stateMachineStarted && readyToStart()) {
    v.stateMachineStarted = true;
    setState(std::make_unique<PrepareState>(kLauncherPhase));
  }
  if (State* current = currentState())
    current->update();
  if (State* preDownload = preDownloadState())
    preDownload->update();
  transfer().pump();
}

void Workflow::deliverFileDownloaded(int type,
                                     int status,
                                     const std::string& path,
                                     const std::string& message) {
  // The pre-download state runs beside the main one, so its results skip the type match and reach
  // it whenever it exists.
  if (type == kPreDownloadState) {
    if (State* preDownload = preDownloadState())
      preDownload->onFileDownloaded(status, path, message);
    return;
  }
  State* current = currentState();
  // A different type means the issuing state was replaced; its result is dropped.
  if (current && current->type() == type)
    current->onFileDownloaded(status, path, message);
}

void Workflow::deliverRequestDone(int type, const RequestResult& r) {
  if (type == kPreDownloadState) {
    if (State* preDownload = preDownloadState())
      preDownload->onRequestDone(r.status, r.url, r.body, r.message);
    return;
  }
  State* current = currentState();
  if (current && current->type() == type)
    current->onRequestDone(r.status, r.url, r.body, r.message);
}

void Workflow::deliverProbeDone(int type, const ProbeResult& r) {
  if (type == kPreDownloadState) {
    if (State* preDownload = preDownloadState())
      preDownload->onProbeDone(r.status, r.url, r.exists, r.message);
    return;
  }
  State* current = currentState();
  if (current && current->type() == type)
    current->onProbeDone(r.status, r.url, r.exists, r.message);
}

void Workflow::deliverSpeedSample(int type, double speed) {
  if (type == kPreDownloadState) {
    if (State* preDownload = preDownloadState())
      preDownload->onProgress(speed);
    return;
  }
  State* current = currentState();
  // Main-slot samples are forwarded only while files are downloading, whatever type tagged them.
  if (current && current->type() == kDownloadFilesState)
    transfer().reportSpeedSample(speed);
}

void Workflow::startLauncherCheck() {
  values().autoEnterGame = false;
  // Set again when the request runs, so the last request made decides, not the last one read.
  post([this] {
    values().autoEnterGame = false;
    setState(std::make_unique<PrepareState>(kLauncherPhase));
  });
}

void Workflow::startGameUpdate(bool autoEnter, bool honourServerSwitch) {
  WorkflowValues& v = values();
  // The server's switch can only turn entering off, and only when honourServerSwitch is set:
  // autoEnter true with disableAutoEnterGame true gives false.
  const bool enter = honourServerSwitch && v.disableAutoEnterGame ? false : autoEnter;
  v.autoEnterGame = enter;
  post([this, enter] {
    values().autoEnterGame = enter;
    setState(std::make_unique<PrepareState>(kGamePhase));
  });
}

void Workflow::startPreDownload() {
  post([this] {
    if (preDownloadState())
      return;
    ports_.slots.setPreDownloadState(std::make_unique<PreDownloadState>());
    // The slot replacement calls no enter, so it is called here.
    preDownloadState()->enter(nullptr);
  });
}

void Workflow::stopPreDownload(bool now) {
  auto stop = [this] {
    if (State* state = preDownloadState()) {
      state->exit(nullptr);
      ports_.slots.setPreDownloadState(nullptr);
    }
  };
  // With now, the stop happens on the calling thread at once; otherwise it waits behind earlier
  // requests.
  if (now)
    stop();
  else
    post(stop);
}

void Workflow::interruptPreDownload() {
  State* pre = preDownloadState();
  if (!pre)
    return;
  if (pre->counterA == 5) {  // its transfers are running
    WorkflowValues& v = values();
    telemetry().transferStep("pause");
    transfer().cancelAll(0);
    // Stays requested unless the player had paused it, so the idle check can resume it.
    v.preDownloadRequested = !v.preDownloadPaused;
    // Its later resume is the launcher's doing, not the player's.
    v.preDownloadByHand = false;
    windows().postToMainWindow(kMsgPreDownloadStatus, -1, -1);
    windows().postToGame(kMsgGamePreDownload, 0, kGamePreDownloadPaused);
  }
  stopPreDownload(true);
}

void Workflow::shutdown() {
  // Transfers stop before the states that would receive their results are destroyed, and queued
  // tasks are dropped.
  transfer().cancelAll(0);
  ports_.slots.setState(nullptr);
  ports_.slots.setPreDownloadState(nullptr);
  std::lock_guard<std::mutex> lock(postedLock_);
  posted_.clear();
}

}  // namespace arden::workflow
