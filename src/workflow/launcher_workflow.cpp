/*
 * Bridges the update Workflow to the launcher on the worker thread, where MiscThread ticks it
 * every 2 ms. LauncherWorkflow keeps its own copy of the workflow values and implements the ports
 * the states call. Shared values live in the LauncherContext: each tick copies them in (syncIn),
 * ticks the workflow and writes back only those the states changed (syncOut), comparing against a
 * snapshot in before_. Work that reaches the worker outside a tick, such as dialog answers and
 * states made through the context hooks, goes through a Channel that destruction empties, and is
 * bracketed by the same copying. gRunning names the instance the hooks use.
 */
#include "workflow/launcher_workflow.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "base/working_folders.h"
#include "manifest/file_util.h"
#include "telemetry/telemetry.h"
#include "workflow/states.h"

namespace arden::workflow {

// Values shared with the context: Shared<> strings, and atomics.
#define ARDEN_SHARED_TEXTS(X) \
  X(publicIp)                 \
  X(launcherVersion)          \
  X(gameVersion)              \
  X(targetGameVersion)        \
  X(preDownloadVersion)       \
  X(fetchedManifestVersion)   \
  X(activityAddr)             \
  X(preDownloadFolders)
// Each name in these lists becomes a snapshot field, a copy in and a copy back out. The context
// must hold it with get/set (texts) or load/store (atomics), and WorkflowValues must hold it under
// the same name.
#define ARDEN_SHARED_ATOMICS(X) \
  X(stateMachineStarted)        \
  X(errorReported)              \
  X(autoEnterGame)              \
  X(launcherReplacePending)     \
  X(webRuntimeUpdatePending)    \
  X(fontUpdatePending)          \
  X(updatePromptPending)        \
  X(skinReloadMarker)           \
  X(preDownloadRequested)       \
  X(preDownloadByHand)          \
  X(preDownloadPaused)          \
  X(preDownloadTotal)           \
  X(patchOption)                \
  X(deleteLogTxt)               \
  X(preDlcCheck)                \
  X(forceUpdateLauncher)

// The values as last read from or written to the context; syncOut treats a field as changed only
// when values_ differs from it.
struct LauncherWorkflow::Shared {
#define ARDEN_FIELD(name) decltype(WorkflowValues::name) name{};
  ARDEN_SHARED_TEXTS(ARDEN_FIELD)
  ARDEN_SHARED_ATOMICS(ARDEN_FIELD)
#undef ARDEN_FIELD
  bool useWebExtraParam = false;
  bool firstInstall = false;
};

namespace {
// Set by the constructor; the destructor clears it only while it still points to that instance, so
// a newer instance stays registered.
std::atomic<LauncherWorkflow*> gRunning{nullptr};
}  // namespace

// syncIn runs before the Workflow is built so that it starts from the context's current values.
// The channel's target and gRunning are set last, once everything a posted task or hook could
// touch exists.
LauncherWorkflow::LauncherWorkflow(LauncherContext& context,
                                   DownloadManager& engine,
                                   LauncherUi* ui,
                                   const LanguageTexts* texts)
    : context_(context),
      engine_(engine),
      ui_(ui),
      texts_(texts),
      before_(std::make_unique<Shared>()),
      transfer_(engine) {
  values_.launcherFolder = launcherFolder();
  values_.saveFolder = saveFolder();
  values_.updateFolder = updateFolder();
  values_.exceptionFolder = exceptionFolder();
  values_.preDownloadFolder = preDownloadFolder();
  values_.contentKey = context.launcherConfig().contentPublicKey;
  for (const auto& [manifestName, storedName] : context.copyRenameTable())
    values_.renameTable.emplace_back(manifestName, storedName);
  syncIn();
  // Captured by shared_ptr so that a posted task can outlive this object; it then finds no target
  // and does nothing.
  std::shared_ptr<Channel> channel = channel_;
  workflow_ = std::make_unique<Workflow>(WorkflowPorts{
      values_, *this, transfer_, *this, *this, system_, *this,
      [channel](std::function<void()> task) { return postThrough(channel, std::move(task)); }});
  transfer_.attach(workflow_.get());
  channel_->target = this;
  gRunning = this;
}

// The target is cleared first so that tasks still queued do nothing, and the transfer port is
// detached before the workflow it points to is destroyed.
LauncherWorkflow::~LauncherWorkflow() {
  channel_->target = nullptr;
  LauncherWorkflow* self = this;
  gRunning.compare_exchange_strong(self, nullptr);
  transfer_.attach(nullptr);
  workflow_.reset();
}

// Configuration, machine id and game path are read again on every call; platformWord is "win"
// unless the context overrides it. The snapshot is taken together with values_, so a value counts
// as changed only when a state alters it afterwards.
void LauncherWorkflow::syncIn() {
  const RemoteConfig& config = context_.remoteConfig();
  values_.gateKey = config.GateKey;
  values_.qaGate = config.QaGate;
  values_.disableAutoEnterGame = config.DisableAutoEnterGame;
  values_.refreshInterval = config.RefreshInterval;
  values_.updateInterval = config.UpdateInterval;
  values_.machineId = context_.machineId();
  values_.platformWord = context_.platformOverride.empty() ? "win" : context_.platformOverride;
  values_.gamePath = normalisePath(context_.gamePath(), false);
#define ARDEN_IN_TEXT(name) before_->name = values_.name = context_.name.get();
#define ARDEN_IN_ATOMIC(name) before_->name = values_.name = context_.name.load();
  ARDEN_SHARED_TEXTS(ARDEN_IN_TEXT)
  ARDEN_SHARED_ATOMICS(ARDEN_IN_ATOMIC)
#undef ARDEN_IN_TEXT
#undef ARDEN_IN_ATOMIC
  before_->useWebExtraParam = values_.useWebExtraParam = context_.useWebExtraParamFlag.load();
  before_->firstInstall = values_.firstInstall = context_.downloadLog().firstInstall;
}

// The displayed game version and the download log's first-install flag are derived values, updated
// only when their sources changed.
void LauncherWorkflow::syncOut() {
  // Only what the states changed goes back, so a value the UI set meanwhile is kept.
#define ARDEN_OUT_TEXT(name)         \
  if (values_.name != before_->name) \
    context_.name.set(values_.name);
#define ARDEN_OUT_ATOMIC(name)       \
  if (values_.name != before_->name) \
    context_.name.store(values_.name);
  ARDEN_SHARED_TEXTS(ARDEN_OUT_TEXT)
  ARDEN_SHARED_ATOMICS(ARDEN_OUT_ATOMIC)
#undef ARDEN_OUT_TEXT
#undef ARDEN_OUT_ATOMIC
  if (values_.gameVersion != before_->gameVersion) {
    context_.gameVersionDisplay.set(
        values_.gameVersion.empty() ? std::string() : displayVersion(values_.gameVersion));
  }
  if (values_.useWebExtraParam != before_->useWebExtraParam)
    context_.useWebExtraParamFlag = values_.useWebExtraParam;
  if (values_.firstInstall != before_->firstInstall) {
    const bool first = values_.firstInstall;
    context_.updateDownloadLog([first](DownloadLog& log) { log.firstInstall = first; });
  }
}

// Changes made outside a tick are written out first, because syncIn would otherwise overwrite them
// with the context's older values.
void LauncherWorkflow::tick() {
  if (changedOutsideTick_) {
    syncOut();
    changedOutsideTick_ = false;
  }
  syncIn();
  workflow_->tick();
  syncOut();
}

// Used before a state is created off the tick. The flag makes the next tick or runOutsideTick
// write the state's changes back.
void LauncherWorkflow::prepareOutsideTick() {
  if (changedOutsideTick_)
    syncOut();
  syncIn();
  changedOutsideTick_ = true;
}

// syncIn after syncOut brings the snapshot up to date, so the next tick does not write the same
// changes again.
void LauncherWorkflow::runOutsideTick(const std::function<void()>& task) {
  prepareOutsideTick();
  task();
  syncOut();
  syncIn();
  changedOutsideTick_ = false;
}

// Returns whether the post succeeded. The task runs on the worker only while the channel still has
// a target.
bool LauncherWorkflow::postThrough(const std::shared_ptr<Channel>& channel,
                                   std::function<void()> task) {
  // The worker's queue also carries the UI's restart requests: one queue keeps them in order.
  return nbase::FrameworkThread::postTask(nbase::kThreadWorker, [channel, task = std::move(task)] {
    if (LauncherWorkflow* target = channel->target.load())
      target->runOutsideTick(task);
  });
}

void LauncherWorkflow::launcherStep(const std::string& printInfo,
                                    const std::string& actionType,
                                    const std::string& step,
                                    bool now) {
  TrackLauncherStep(printInfo, "", "", actionType, step, now);
}

void LauncherWorkflow::transferStep(const std::string& actionType) {
  engine_.trackTransferStep(actionType);
}

void LauncherWorkflow::transferMilestone(const std::string& actionId,
                                         const std::string& eventName,
                                         bool onlyWhileMoving) {
  engine_.trackTransferMilestone(actionId, eventName, onlyWhileMoving);
}

void LauncherWorkflow::discoverPublicAddress() {
  // There may be no telemetry object; the call is then dropped.
  if (Telemetry* t = telemetry())
    t->discoverPublicAddress();
}

void LauncherWorkflow::postToMainWindow(int message, int64_t wParam, int64_t lParam) {
  context_.postToMainWindow(message, wParam, lParam);
}

void LauncherWorkflow::postToGame(int message, int64_t wParam, int64_t lParam) {
  context_.postToGame(message, wParam, lParam);
}

// Text starting with "STRING_" is passed as a language id, any other text literally. The answer is
// posted back to the worker, and only answer 1 counts as confirmed. messageBoxShown stays set
// after the box closes; messageBoxOpen does not.
void LauncherWorkflow::showMessageBox(const DialogRequest& request,
                                      std::function<void(bool confirmed)> onAnswer) {
  MessageBoxRequest box;
  box.titleId = request.title;
  if (request.text.rfind("STRING_", 0) == 0)
    box.contentId = request.text;
  else
    box.contentText = request.text;
  box.detailText = request.detail;
  box.noButtonId = request.cancelButton;
  box.yesButtonId = request.confirmButton;
  LauncherContext* context = &context_;
  std::shared_ptr<Channel> channel = channel_;
  box.onAnswer = [context, channel, onAnswer = std::move(onAnswer)](int answer) {
    context->messageBoxOpen = false;
    if (onAnswer)
      postThrough(channel, [onAnswer, answer] { onAnswer(answer == 1); });
  };
  context_.messageBoxOpen = true;
  context_.messageBoxShown = true;
  context_.showMessageBoxDetailed(std::move(box));
}

// The marker is reset and the continuation run on the worker in every case. Without a UI, or when
// posting to the UI thread fails, done runs at once; the continuation still runs when the target
// is already gone.
void LauncherWorkflow::reloadSkin(std::function<void()> continuation) {
  std::shared_ptr<Channel> channel = channel_;
  auto done = [channel, continuation = std::move(continuation)] {
    postThrough(channel, [channel, continuation] {
      if (LauncherWorkflow* target = channel->target.load())
        target->values_.skinReloadMarker = 0;
      continuation();
    });
  };
  LauncherUi* ui = ui_;
  if (!ui ||
      !nbase::FrameworkThread::postTask(nbase::kThreadUI, [ui, done] { ui->reloadSkin(done); })) {
    done();
  }
}

// Without a UI the request is dropped.
void LauncherWorkflow::restartLauncher(bool replaceExecutable) {
  if (LauncherUi* ui = ui_) {
    nbase::FrameworkThread::postTask(
        nbase::kThreadUI, [ui, replaceExecutable] { ui->restartLauncher(replaceExecutable); });
  }
}

std::string LauncherWorkflow::languageText(const std::string& id) {
  return texts_ ? texts_->text(id) : id;
}

// The context's result is returned as it is; a later answer arrives on the worker as confirmed
// only when it is 1.
bool LauncherWorkflow::checkSpaceForUpdate(int64_t downloadBytes,
                                           std::function<void(bool confirmed)> onAnswer) {
  std::shared_ptr<Channel> channel = channel_;
  return context_.checkSpaceForUpdate(
      [channel, onAnswer = std::move(onAnswer)](int answer) {
        if (onAnswer)
          postThrough(channel, [onAnswer, answer] { onAnswer(answer == 1); });
      },
      downloadBytes);
}

void LauncherWorkflow::resetDownloadFigures() {
  context_.updateDownloadLog([](DownloadLog& log) {
    log.downloadSize = 0;
    log.downloadSpeed = 0;
    log.downloadTime = 0;
  });
}

void LauncherWorkflow::writeDownloadLog() {
  // The flag the state just cleared must be in the log that is written.
  const bool first = values_.firstInstall;
  context_.updateDownloadLog([first](DownloadLog& log) { log.firstInstall = first; });
  // Updating the snapshot keeps syncOut from writing the same flag into the log again.
  before_->firstInstall = first;
  context_.saveDownloadLog();
}

// Both hooks return null while no workflow is running; otherwise the values are synced in before
// the state is made, since the state is created off the tick.
void addWorkflowHooks(ContextHooks& hooks) {
  hooks.makePrepareState = [](int32_t phase) -> std::unique_ptr<State> {
    LauncherWorkflow* running = gRunning.load();
    if (!running)
      return nullptr;
    running->prepareOutsideTick();
    return std::make_unique<PrepareState>(phase);
  };
  hooks.makePreDownloadState = []() -> std::unique_ptr<State> {
    LauncherWorkflow* running = gRunning.load();
    if (!running)
      return nullptr;
    running->prepareOutsideTick();
    return std::make_unique<PreDownloadState>();
  };
}

MiscThread::MiscThread(LauncherContext& context,
                       DownloadManager& engine,
                       LauncherUi* ui,
                       const LanguageTexts* texts)
    : nbase::FrameworkThread("MiscThread", nbase::kThreadWorker),
      context_(context),
      engine_(engine),
      ui_(ui),
      texts_(texts) {}

MiscThread::~MiscThread() {
  stop();
}

LauncherWorkflow* MiscThread::current() {
  return gRunning.load();
}

// The workflow copies the context's values during construction; stateMachineStarted is cleared
// only afterwards, so the next tick's syncIn brings in the cleared flag. Ticks are scheduled only
// once the workflow exists.
void MiscThread::init() {
  context_.initialiseWorker();
  workflow_ = std::make_unique<LauncherWorkflow>(context_, engine_, ui_, texts_);
  context_.stateMachineStarted = false;
  LauncherWorkflow* workflow = workflow_.get();
  tick_ = nbase::FrameworkThread::postRepeatedTask(
      nbase::kThreadWorker, [workflow] { workflow->tick(); }, std::chrono::milliseconds(2));
}

void MiscThread::cleanup() {
  // Ticking stops before the states and the workflow are torn down, so no tick runs on a
  // half-destroyed workflow.
  tick_.cancel();
  // The context lets the current state exit and destroys both states while the workflow they
  // belong to still exists.
  context_.shutdownWorkerSide();
  workflow_.reset();
}

}  // namespace arden::workflow
