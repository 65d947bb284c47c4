/*
 * Implements the process-wide launcher context. Construction loads the file configuration;
 * initialise on the UI thread loads settings, the download log and versions and picks the
 * interface language; initialiseWorker resets the worker's flags and manifests. Work crosses
 * threads as posted tasks: window and dialog calls go to the UI thread, workflow state changes to
 * the worker. The two state slots belong to the worker but are swapped under snapshotMutex_, so
 * snapshots can be read from any thread. The main window and game windows talk over the message
 * bus, with the known game windows cached under gameWindowsMutex_.
 */
#include "context/launcher_context.h"

#include <unistd.h>

#include <climits>

#include "base/framework_thread.h"
#include "base/working_folders.h"
#include "context/language_table.h"
#include "manifest/file_util.h"
#include "platform/message_bus.h"
#include "platform/runtime_folder.h"

namespace arden {

namespace {

// When set, it replaces the static context for every later instance() call; it is atomic so a test
// may swap it from any thread.
std::atomic<LauncherContext*> testInstance{nullptr};

std::string readExecutablePath() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminator and returns -1 on failure, so the count n bounds the copy and
  // anything but a positive count gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// What the main window's bus endpoint hands on: the numbers the game link defines, from other
// processes only.
BusReceivePolicy mainWindowBusPolicy() {
  BusReceivePolicy policy;
  // What the game, the tray and a second launcher may send; the window's own numbers (16 closes
  // it) stay inside the process.
  policy.acceptedMessages = {kMsgCopyData, kMsgShowWindow, kMsgShowWindow + 1, kMsgShowWindow + 2};
  // Together with the copy-data and the three window numbers this admits twelve numbers: 74, 2026
  // to 2028, and 2525 to 2532.
  for (int m = kMsgGameFirst; m <= kMsgGameLast; ++m)
    policy.acceptedMessages.push_back(m);
  policy.dropOwnProcess = true;
  return policy;
}

}  // namespace

LauncherContext& LauncherContext::instance() {
  // Checked on every call, so a test context takes effect even after the static one has been
  // built.
  if (LauncherContext* test = testInstance.load())
    return *test;
  static LauncherContext context;
  return context;
}

void LauncherContext::setInstanceForTesting(LauncherContext* context) {
  testInstance.store(context);
}

ContextOptions LauncherContext::defaultOptions() {
  ContextOptions options;
  options.executablePath = readExecutablePath();
  options.launcherConfigPath = executableFolder() + "launcher_config.json";
  return options;
}

LauncherContext::LauncherContext(ContextOptions options) : options_(std::move(options)) {
  const ContextOptions defaults = defaultOptions();
  if (options_.executablePath.empty())
    options_.executablePath = defaults.executablePath;
  // Uses the executable path settled just above, so this must follow the executablePath fallback;
  // a caller-supplied executable also moves the config file.
  if (options_.launcherConfigPath.empty())
    options_.launcherConfigPath = executableFolderPath() + "/launcher_config.json";
  launcherConfig_ = loadLauncherConfig(options_.launcherConfigPath);
  UserSettings settings;
  // A default UserSettings gets the code that matches its default language index, so the pair
  // agrees before initialise runs.
  settings.languageCode = languageCode(settings.languageType);
  userSettings_.set(settings);
}

LauncherContext::~LauncherContext() = default;

void LauncherContext::setHooks(ContextHooks hooks) {
  hooks_ = std::move(hooks);
}

void LauncherContext::setDialogHost(DialogHost* host) {
  dialogHost_.store(host);
}

void LauncherContext::setLanguageTexts(const LanguageTexts* texts) {
  languageTexts_.store(texts);
}

std::string LauncherContext::executableFolderPath() const {
  std::string folder, name;
  if (!splitPath(options_.executablePath, folder, name) || folder.empty())
    return ".";
  return folder;
}

std::string LauncherContext::defaultGamePath() const {
  return executableFolderPath() + "/Ardenvale Game";
}

std::string LauncherContext::lockFolder() const {
  return options_.runtimeFolder.empty() ? runtimeFolder() : options_.runtimeFolder;
}

std::string LauncherContext::busFolder() const {
  if (options_.runtimeFolder.empty())
    return defaultBusFolder();
  const std::string bus = options_.runtimeFolder + "/bus";
  // Empty when the private bus folder cannot be created.
  return ensurePrivateFolder(bus) ? bus : std::string();
}

void LauncherContext::initialise(const std::string& commandLineLanguage) {
  createFolderChain(saveFolder());
  firstRun = false;
  firstRunPending = false;
  // A failed extra-config load leaves no install package type.
  if (!loadExtraConfig())
    installPackageType.clear();
  // No saved settings marks a first run. The language comes from the locale, and the game folder
  // is the launcher's own when the game executable sits beside it, else the default folder. The
  // result is saved at once.
  if (!loadUserSettings()) {
    firstRun = true;
    firstRunPending = true;
    UserSettings settings = userSettings_.get();
    settings.languageType = languageForLocaleId(localeId());
    settings.languageCode = languageCode(settings.languageType);
    const std::string own = executableFolderPath();
    settings.gamePath = fileExists(own + "/" + kGameExecutable) ? own : defaultGamePath();
    userSettings_.set(settings);
    saveUserSettings();
  }
  if (!loadDownloadLog()) {
    downloadLog_.set(DownloadLog{});
    saveDownloadLog();
  }
  loadGid();
  userSettings_.update([&](UserSettings& s) {
    if (s.gamePath.empty())
      s.gamePath = defaultGamePath();
    channel = "CN";
    // Runs after the saved or first-run settings exist, so "auto" in the config sees that
    // language; a valid command-line code overrides everything.
    s.languageType =
        chooseUiLanguage(launcherConfig_.uiLanguage, s.languageType, commandLineLanguage);
    s.languageCode = languageCode(s.languageType);
  });
  loadRemoteConfig();
  // The main window shows the game's version in its first frame; the worker starts beside it.
  loadLauncherVersion();
  loadGameVersion();
  if (hooks_.runtimeUpdateCheck)
    hooks_.runtimeUpdateCheck();
  // Each pair maps a path containing underscores to the same path with spaces; copyRenameTable
  // hands out a copy.
  renameTable = {
      {"TORV_Data/Resources/unity_default_resources",
       "TORV_Data/Resources/unity default resources"},
      {"TORV_Data/Plugins/x86_64/VuplexWebViewChromium/Vuplex_WebView.vuplex",
       "TORV_Data/Plugins/x86_64/VuplexWebViewChromium/Vuplex WebView.vuplex"},
  };
}

void LauncherContext::firstFrameShown() {
  if (hooks_.firstFrameShown)
    hooks_.firstFrameShown();
}

void LauncherContext::initialiseWorker() {
  if (hooks_.initialiseTransfer)
    hooks_.initialiseTransfer();
  launcherReplacePending = false;
  webRuntimeUpdatePending = false;
  fontUpdatePending = false;
  updatePromptPending = true;
  skinReloadMarker = 0;
  languageChanged = false;
  autoEnterGame = false;
  versionMaps_.clear();
  // Every version key starts with an empty manifest; shutdownWorkerSide removes the same keys.
  for (std::string_view key : kVersionKeys)
    versionMaps_.emplace(std::string(key), VersionMap());
  std::vector<std::string> folders;
  // A failed listing publishes an empty folder list rather than a partial one.
  if (listSubfolders(preDownloadFolder(), folders) < 0)
    folders.clear();
  preDownloadFolders.set(std::move(folders));
}

void LauncherContext::shutdownWorkerSide() {
  if (hooks_.shutdownTransfer)
    hooks_.shutdownTransfer();
  if (currentState_) {
    // The state exits while still in its slot; its pointer is then moved out under the lock and
    // the state is destroyed when old leaves scope, after the lock is released.
    currentState_->exit(nullptr);
    std::unique_ptr<State> old;
    {
      std::lock_guard lock(snapshotMutex_);
      old = std::move(currentState_);
    }
  }
  setPreDownloadState(nullptr);
  for (std::string_view key : kVersionKeys) {
    auto it = versionMaps_.find(key);
    if (it != versionMaps_.end())
      versionMaps_.erase(it);
  }
}

void LauncherContext::postToMainWindow(int message, int64_t wParam, int64_t lParam) {
  nbase::FrameworkThread::postTask(nbase::kThreadUI, [this, message, wParam, lParam] {
    // The window is read when the task runs, not when it is posted, so a window detached in
    // between receives nothing.
    if (WindowMessageHandler* window = mainWindow_.load())
      window->handleWindowMessage(message, wParam, lParam, {});
  });
}

void LauncherContext::attachMainWindow(WindowMessageHandler* window) {
  // The old endpoint closes before the new one opens under the same name.
  mainWindowEndpoint_.reset();
  mainWindow_.store(window);
  if (!window)
    return;
  // Other processes (a second launcher, the game) reach the window through the bus; their
  // messages are handled on this thread like the workflow's.
  mainWindowEndpoint_ = MessageBusEndpoint::open(
      busFolder(), "MainForm", kLauncherWindowProperty, nbase::kThreadUI,
      [this](const BusMessage& m) {
        if (WindowMessageHandler* target = mainWindow_.load())
          target->handleWindowMessage(m.message, m.wParam, m.lParam, m.payload);
      },
      nullptr, mainWindowBusPolicy());
}

int LauncherContext::findGameWindows() {
  std::vector<BusPeer> found = enumerateWindows(busFolder(), "", kGameWindowProperty);
  std::lock_guard lock(gameWindowsMutex_);
  gameWindows_ = std::move(found);
  return static_cast<int>(gameWindows_.size());
}

int LauncherContext::gameWindowCount() const {
  std::lock_guard lock(gameWindowsMutex_);
  return static_cast<int>(gameWindows_.size());
}

bool LauncherContext::bringGameToFront() {
  if (gameWindowCount() == 0)
    findGameWindows();
  std::vector<BusPeer> candidates;
  {
    std::lock_guard lock(gameWindowsMutex_);
    candidates = gameWindows_;
  }
  // Known game windows are tried before windows of the engine's class; the first that still exists
  // and accepts the activation message wins.
  for (const BusPeer& peer : enumerateWindows(busFolder(), kGameWindowClass, ""))
    candidates.push_back(peer);
  for (const BusPeer& peer : candidates)
    if (windowExists(peer) && sendToWindow(peer, {kMsgActivateWindow, 1, 0, {}}))
      return true;
  return false;
}

void LauncherContext::postToGame(int message, int64_t wParam, int64_t lParam) {
  // Not on the worker: its tick drives the downloads, and a game is an outside process.
  nbase::FrameworkThread::postTask(nbase::kThreadUI, [this, message, wParam, lParam] {
    deliverToGame(message, wParam, lParam);
  });
}

void LauncherContext::deliverToGame(int message, int64_t wParam, int64_t lParam) {
  std::vector<BusPeer> targets;
  {
    std::lock_guard lock(gameWindowsMutex_);
    targets = gameWindows_;
  }
  // Fallback order: the cached windows, then a fresh search, then only the first window of the
  // engine's class.
  if (targets.empty() && findGameWindows() > 0) {
    std::lock_guard lock(gameWindowsMutex_);
    targets = gameWindows_;
  }
  if (targets.empty()) {
    const auto unity = enumerateWindows(busFolder(), kGameWindowClass, "");
    if (!unity.empty())
      targets.push_back(unity.front());
  }
  const BusMessage m{message, wParam, lParam, {}};
  for (const BusPeer& peer : targets) {
    std::string error;
    // A window that went away simply does not accept it; one that stopped reading loses it.
    if (!sendToWindowNow(peer, m, &error) && error.ends_with("queue full"))
      gameMessagesDropped_.fetch_add(1);
  }
}

// Worked cases: if current and next are both type 3 in the same phase, next is destroyed on return
// and nothing changes. If they share a type but differ in phase, or differ in type, current exits
// (when present), the slot takes next, and next enters with the previous state as its argument. If
// both are empty, nothing happens.
void replaceState(std::unique_ptr<State>& slot, std::unique_ptr<State> next, std::mutex* lock) {
  State* current = slot.get();
  const int a = current ? current->type() : -1;
  const int b = next ? next->type() : -1;
  if (a == b) {
    if (!current || !next || current->phase == next->phase)
      return;
    current->exit(next.get());
  } else if (current) {
    current->exit(next.get());
  }
  std::unique_ptr<State> previous;
  State* entered = next.get();
  {
    // When a lock is given, it covers only the pointer swap and never exit or enter, so those
    // callbacks may take a snapshot without deadlocking on the non-recursive mutex.
    std::unique_lock<std::mutex> guard;
    if (lock)
      guard = std::unique_lock<std::mutex>(*lock);
    previous = std::move(slot);
    slot = std::move(next);
  }
  // enter may itself request the next transition; previous stays alive until it returns.
  if (entered)
    entered->enter(previous.get());
}

void LauncherContext::setState(std::unique_ptr<State> next) {
  replaceState(currentState_, std::move(next), &snapshotMutex_);
}

void LauncherContext::setPreDownloadState(std::unique_ptr<State> state) {
  std::unique_ptr<State> old;
  {
    std::lock_guard lock(snapshotMutex_);
    // The replaced state is destroyed after the lock is released, when old leaves scope.
    old = std::move(preDownloadState_);
    preDownloadState_ = std::move(state);
  }
}

StateSnapshot LauncherContext::currentStateSnapshot() const {
  // Holding the lock keeps the state alive while its fields are read, since the slots are emptied
  // or swapped only under it.
  std::lock_guard lock(snapshotMutex_);
  if (!currentState_)
    return {};
  return {currentState_->type(), currentState_->phase, currentState_->result.load(),
          currentState_->step.load()};
}

bool LauncherContext::workflowIdle() const {
  const StateSnapshot s = currentStateSnapshot();
  // Examples: an empty slot (-1) is idle, type 3 in the game phase is working, type 7 in the game
  // phase is idle, and any state in another phase is not idle.
  const bool working = s.type >= 1 && s.type <= 6;
  return s.type < 0 || (s.phase == kGamePhase && !working);
}

StateSnapshot LauncherContext::preDownloadSnapshot() const {
  std::lock_guard lock(snapshotMutex_);
  if (!preDownloadState_)
    return {};
  return {preDownloadState_->type(), preDownloadState_->phase, preDownloadState_->result.load(),
          preDownloadState_->step.load()};
}

void LauncherContext::startLauncherCheck() {
  autoEnterGame = false;
  // The workflow's own requests share this queue; each request sets the flag again when it runs,
  // so the last request made decides.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [this] {
    autoEnterGame = false;
    if (hooks_.makePrepareState)
      setState(hooks_.makePrepareState(kLauncherPhase));
  });
}

void LauncherContext::startGameUpdate(bool autoEnter, bool honourServerSwitch) {
  // Example: autoEnter true with honourServerSwitch true and the server's DisableAutoEnterGame set
  // gives false; with honourServerSwitch false the request's own value stands.
  const bool enter = honourServerSwitch && remoteConfig_.DisableAutoEnterGame ? false : autoEnter;
  autoEnterGame = enter;
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [this, enter] {
    autoEnterGame = enter;
    if (hooks_.makePrepareState)
      setState(hooks_.makePrepareState(kGamePhase));
  });
}

void LauncherContext::startPreDownload() {
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [this] {
    // A request made while a pre-download state exists is ignored.
    if (preDownloadState_ || !hooks_.makePreDownloadState)
      return;
    std::unique_ptr<State> state = hooks_.makePreDownloadState();
    State* raw = state.get();
    setPreDownloadState(std::move(state));
    // enter runs after the slot already holds the state, outside the lock, with no previous state.
    if (raw)
      raw->enter(nullptr);
  });
}

void LauncherContext::stopPreDownload(bool now) {
  auto stop = [this] {
    if (!preDownloadState_)
      return;
    preDownloadState_->exit(nullptr);
    setPreDownloadState(nullptr);
  };
  if (now)
    stop();
  else
    nbase::FrameworkThread::postTask(nbase::kThreadWorker, stop);
}

VersionMap& LauncherContext::versionMap(std::string_view key) {
  // The map's transparent comparator lets a string_view key be looked up without building a
  // string.
  auto it = versionMaps_.find(key);
  if (it == versionMaps_.end())
    it = versionMaps_.emplace(std::string(key), VersionMap()).first;
  return it->second;
}

bool LauncherContext::hasVersionMap(std::string_view key) const {
  return versionMaps_.find(key) != versionMaps_.end();
}

void LauncherContext::queueDialog(std::function<void(DialogHost&)> show) {
  // The host is read when the task runs; with none attached the dialog is dropped.
  nbase::FrameworkThread::postTask(nbase::kThreadUI, [this, show = std::move(show)] {
    if (DialogHost* host = dialogHost_.load())
      show(*host);
  });
}

void LauncherContext::showMessageBox(MessageBoxRequest request) {
  // Only the request's non-text fields reach the dialog here; literal texts and details go through
  // showMessageBoxTexts and showMessageBoxDetailed.
  request.titleText.clear();
  request.contentText.clear();
  request.detailId.clear();
  request.detailText.clear();
  request.noButtonText.clear();
  request.yesButtonText.clear();
  messageBoxOpen = true;
  messageBoxShown = true;
  // The flags are set before queueing, so other threads see the box as open even while its task
  // still waits on the UI thread.
  queueDialog([request = std::move(request)](DialogHost& host) { host.showMessageBox(request); });
}

void LauncherContext::showMessageBoxTexts(MessageBoxRequest request) {
  request.detailId.clear();
  request.detailText.clear();
  queueDialog([request = std::move(request)](DialogHost& host) { host.showMessageBox(request); });
}

void LauncherContext::showMessageBoxDetailed(MessageBoxRequest request) {
  queueDialog([request = std::move(request)](DialogHost& host) { host.showMessageBox(request); });
}

void LauncherContext::showOptionsBox(OptionsBoxRequest request) {
  queueDialog([request = std::move(request)](DialogHost& host) { host.showOptionsBox(request); });
}

}  // namespace arden
