#include "workflow/workflow.h"

#include <cassert>
#include <utility>

#include "manifest/file_util.h"
#include "workflow/states.h"

namespace arden::workflow {

namespace {
Workflow* gInstance = nullptr;
}  // namespace

std::atomic<bool>& quitRequested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void WorkflowValues::loadGameVersion() {
  gameVersion = readManifestVersion(joinPath(gamePath, "version_map.txt"), "");
  targetGameVersion = gameVersion;
}

void WorkflowValues::loadLauncherVersion() {
  launcherVersion =
      readManifestVersion(joinPath(launcherFolder, "launcher_version_map.txt"), "1.0.0");
}

WorkflowState::WorkflowState() : WorkflowState(kGamePhase) {}

WorkflowState::WorkflowState(int32_t phase) : State(phase), workflow(Workflow::instance()) {
  workflow.values().errorReported = false;
}

void WorkflowState::reportError(const std::string& firstButton,
                                const std::string& secondButton,
                                std::function<void(bool confirmed)> onAnswer) {
  WindowPort& windows = workflow.windows();
  std::string text = windows.languageText("STRING_ERROR_UPDATE");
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
  const int a = current_ ? current_->type() : -1;
  const int b = next ? next->type() : -1;
  if (a == b) {
    if (!current_ || !next || current_->phase == next->phase)
      return;  // dropped together with the new state
    current_->exit(next.get());
  } else if (current_) {
    current_->exit(next.get());
  }
  std::unique_ptr<State> previous = std::move(current_);
  current_ = std::move(next);
  if (current_)
    current_->enter(previous.get());
  previous.reset();
}

Workflow::Workflow(WorkflowPorts ports) : ports_(ports) {
  assert(gInstance == nullptr);
  gInstance = this;
}

Workflow::~Workflow() {
  shutdown();
  gInstance = nullptr;
}

Workflow& Workflow::instance() {
  assert(gInstance != nullptr);
  return *gInstance;
}

void Workflow::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(postedLock_);
  posted_.push_back(std::move(task));
}

void Workflow::runPosted() {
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

void Workflow::tick() {
  runPosted();
  WorkflowValues& v = values();
  if (!v.stateMachineStarted) {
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
  if (type == kPreDownloadState) {
    if (State* preDownload = preDownloadState())
      preDownload->onFileDownloaded(status, path, message);
    return;
  }
  State* current = currentState();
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
  if (current && current->type() == kDownloadFilesState)
    transfer().reportSpeedSample(speed);
}

void Workflow::startLauncherCheck() {
  values().autoEnterGame = false;
  post([this] { setState(std::make_unique<PrepareState>(kLauncherPhase)); });
}

void Workflow::startGameUpdate(bool autoEnter, bool honourServerSwitch) {
  WorkflowValues& v = values();
  v.autoEnterGame = honourServerSwitch && v.disableAutoEnterGame ? false : autoEnter;
  post([this] { setState(std::make_unique<PrepareState>(kGamePhase)); });
}

void Workflow::startPreDownload() {
  post([this] {
    if (preDownloadState())
      return;
    ports_.slots.setPreDownloadState(std::make_unique<PreDownloadState>());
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
  if (now)
    stop();
  else
    post(stop);
}

void Workflow::shutdown() {
  transfer().cancelAll(0);
  ports_.slots.setState(nullptr);
  ports_.slots.setPreDownloadState(nullptr);
  std::lock_guard<std::mutex> lock(postedLock_);
  posted_.clear();
}

}  // namespace arden::workflow
