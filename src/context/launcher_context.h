#pragma once

// LauncherContext: the process-wide object every part of the launcher consults. It holds the
// configuration, the user settings and download log, identity strings, the main window and the
// game windows, the two workflow state slots, the in-memory manifests by version key, versions,
// gate options and theme texts, and it carries work between the UI thread (0) and the worker
// thread (1).
//
// Threads: fields marked [UI] are touched only on thread 0, [worker] only on thread 1, [init]
// are written by initialise/initialiseWorker before the other thread uses them and read-only
// afterwards. Everything else is an atomic or a Shared<> value safe from both threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "context/launcher_config.h"
#include "context/remote_config.h"
#include "context/settings.h"
#include "context/shared_value.h"
#include "context/state.h"
#include "context/theme_config.h"
#include "context/ui_requests.h"
#include "context/version_keys.h"
#include "manifest/version_map.h"
#include "transfer/transfer_interfaces.h"

namespace arden {

class MessageBusEndpoint;
struct BusPeer;

// Window messages the context itself sends.
inline constexpr int kMsgShowWindow = 2026;
inline constexpr int kMsgRefresh = 2126;
inline constexpr int kMsgFullRefresh = 2225;
inline constexpr int kMsgCopyData = 74;  // payload message (tray balloon)
// The numbers exchanged with the game (registration, status questions and answers, the ping).
inline constexpr int kMsgGameFirst = 2525;
inline constexpr int kMsgGameLast = 2532;
// Asks a game window to show itself normally and take the focus: a window of another process
// can only raise itself on the desktops the launcher runs on.
inline constexpr int kMsgActivateWindow = 6;

// Process-wide names of the launcher and the game.
inline constexpr const char* kLauncherInstanceName = "_QEV_LAUNCHER_CN";
inline constexpr const char* kLauncherWindowProperty = "_QEV_LAUNCHER_CN";
inline constexpr const char* kGameInstanceName = "_Torv_Instance_";
inline constexpr const char* kGameWindowProperty = "_QEV_GAME_CN";
inline constexpr const char* kGameWindowClass = "UnityWndClass";
inline constexpr const char* kGameExecutable = "TORV.exe";
inline constexpr int64_t kDiskSpaceThreshold = 4294967296;  // 4 GiB

// Where the context looks for things outside its working folders. Empty fields take the
// defaults of the running process (see LauncherContext::defaultOptions).
struct ContextOptions {
  std::string executablePath;      // default: /proc/self/exe
  std::string launcherConfigPath;  // default: "launcher_config.json" beside the executable
  std::string autostartFolder;     // default: $XDG_CONFIG_HOME/autostart
  std::string userProfile;         // default: $HOME (for the ".vmpc" marker folder)
  std::string localeName;          // default: LC_ALL, LC_MESSAGES, then LANG
  std::string runtimeFolder;       // default: the platform's per-user runtime folder
  std::string linkOpener;          // default: "xdg-open"
  std::string machineIdPath;       // default: /etc/machine-id
};

// Hooks into the transfer engine and telemetry, wired by the shell; any may be empty.
struct ContextHooks {
  std::function<void()> initialiseTransfer;    // worker: initialise the engine
  std::function<void()> shutdownTransfer;      // worker: stop, cancel, release handles
  std::function<void(int mode)> reapplyLimit;  // worker: kModeUpdate / kModePreDownload
  // Settings event: autostart text, close text, download limit, pre-download limit.
  std::function<void(const std::string&, const std::string&, int64_t, int64_t)> settingsChanged;
  // The workflow's first states; startLauncherCheck, startGameUpdate and startPreDownload use
  // them on the worker thread.
  std::function<std::unique_ptr<State>(int32_t phase)> makePrepareState;
  std::function<std::unique_ptr<State>()> makePreDownloadState;
  // UI thread, during initialise: the web-runtime and font update check of the shell.
  std::function<void()> runtimeUpdateCheck;
  // UI thread, once: the main window's first frame has gone to the display.
  std::function<void()> firstFrameShown;
};

// The one rule for replacing a workflow state, used by every owner of a state slot. A request for
// the type and phase already current is dropped with the new state; otherwise the current state
// exits, the new one becomes current and enters, and the previous one is destroyed afterwards.
// lock, when given, is held only while the slot's pointer changes.
void replaceState(std::unique_ptr<State>& slot, std::unique_ptr<State> next, std::mutex* lock);

struct StateSnapshot {
  int type = -1;  // -1 when the slot is empty
  int32_t phase = 0;
  int32_t result = 0;
  int32_t step = 0;  // the state's published sub-step
};

class LauncherContext : public TransferSettings, public TransferNotifier {
 public:
  // The single context, constructed on first use with the default options.
  static LauncherContext& instance();
  // Tests: make instance() return this context (nullptr restores the process-wide one).
  static void setInstanceForTesting(LauncherContext* context);
  static ContextOptions defaultOptions();

  explicit LauncherContext(ContextOptions options = {});
  ~LauncherContext() override;
  LauncherContext(const LauncherContext&) = delete;
  LauncherContext& operator=(const LauncherContext&) = delete;

  void setHooks(ContextHooks hooks);     // before initialise
  void setDialogHost(DialogHost* host);  // [UI] borrowed
  void setLanguageTexts(const LanguageTexts* texts);
  const ContextOptions& options() const { return options_; }
  const LauncherConfig& launcherConfig() const { return launcherConfig_; }

  // --- the two initialisation halves ---
  // UI thread, before the skin loads; reads the launcher's and the game's versions too.
  // commandLineLanguage is the code of "set_language", if any.
  void initialise(const std::string& commandLineLanguage = {});
  // Worker thread, when it starts; may run while the UI thread builds the main window.
  void initialiseWorker();
  // UI thread: the main window's first frame is on the display; runs the hook of that name.
  void firstFrameShown();
  // Worker thread, when it stops.
  void shutdownWorkerSide();

  // --- cross-thread operations ---
  // Queues on thread 0 a task that hands the message to the attached main window; dropped when
  // none is attached then. Any thread; returns at once.
  void postToMainWindow(int message, int64_t wParam, int64_t lParam) override;
  // Queues on thread 0 the delivery of the message to every known game window (finding them
  // first when none are known, falling back to the first "UnityWndClass" window). Never waits
  // for a game that stops reading: its answer is dropped and counted instead. Any thread.
  void postToGame(int message, int64_t wParam, int64_t lParam);
  // Answers dropped because a game window's queue was full.
  uint64_t gameMessagesDropped() const { return gameMessagesDropped_.load(); }
  // [UI] Stores the window and publishes it on the message bus with the launcher's property, so
  // a second instance and the game find it; messages from the bus reach handler on thread 0.
  // Null detaches and withdraws it.
  void attachMainWindow(WindowMessageHandler* window);
  WindowMessageHandler* mainWindow() const { return mainWindow_.load(); }
  // Lists the game windows (bus endpoints carrying "_QEV_GAME_CN"); returns their count.
  int findGameWindows();
  int gameWindowCount() const;
  // Asks the first game window that still exists (finding them when none are known), else the
  // first "UnityWndClass" window, to come to the front. False when there is none.
  bool bringGameToFront();

  // [worker] Replaces the current state with the enter/exit order of the workflow.
  void setState(std::unique_ptr<State> next);
  State* currentState() const { return currentState_.get(); }  // [worker]
  // [worker] Replaces the pre-download slot (exit is the caller's business).
  void setPreDownloadState(std::unique_ptr<State> state);
  State* preDownloadState() const { return preDownloadState_.get(); }  // [worker]
  // Any thread: type, phase and result of the two slots.
  StateSnapshot currentStateSnapshot() const;
  StateSnapshot preDownloadSnapshot() const;
  // Any thread: no workflow run is at work, so the game folder may be changed or repaired: the
  // slot is empty, or holds a game-phase state outside the working types 1..6.
  bool workflowIdle() const;

  void startLauncherCheck();
  void startGameUpdate(bool autoEnter, bool honourServerSwitch);
  // Creates and enters a pre-download state on thread 1 when the slot is empty.
  void startPreDownload();
  // Exits and destroys the pre-download state: at once on the worker, or as a task on thread 1.
  void stopPreDownload(bool now);

  // [worker] The manifest under a version key, created empty when the key is new.
  VersionMap& versionMap(std::string_view key);
  bool hasVersionMap(std::string_view key) const;

  // --- message boxes (any thread; queued on thread 0) ---
  // Sets messageBoxOpen and messageBoxShown before queueing; the dialog clears messageBoxOpen
  // and posts 2126 when it is answered. Without a dialog host the request is dropped.
  void showMessageBox(MessageBoxRequest request);
  // Literal texts allowed; sets no flags.
  void showMessageBoxTexts(MessageBoxRequest request);
  void showMessageBoxDetailed(MessageBoxRequest request);
  void showOptionsBox(OptionsBoxRequest request);

  // --- settings, log, gid ---
  bool loadUserSettings();
  void saveUserSettings();
  bool loadDownloadLog();
  void saveDownloadLog();
  void loadGid();
  // [UI] Takes the settings window's pending set.
  void applySettings(const UserSettings& pending);
  UserSettings userSettings() const { return userSettings_.get(); }
  void setUserSettings(UserSettings settings) { userSettings_.set(std::move(settings)); }
  std::string gamePath() const;
  std::string languageCodeValue() const;
  DownloadLog downloadLog() const { return downloadLog_.get(); }
  template <typename Fn>
  void updateDownloadLog(Fn&& fn) {
    downloadLog_.update(std::forward<Fn>(fn));
  }

  // --- configuration ---
  void loadRemoteConfig();
  bool loadExtraConfig();
  // [UI] Parses the theme text (read by the UI's resource reader) into the theme fields and
  // returns the texts that overwrite language entries.
  bool applyThemeConfig(std::string_view text);
  const RemoteConfig& remoteConfig() const { return remoteConfig_; }  // [init]
  // [UI] Before the toolkit starts: copies "resources.zip" of the launcher's folder to
  // "tmp_resources.zip" in the update folder and returns that copy's path; empty when the
  // built-in package must be used (no file, or the copy failed).
  std::string selectSkinPackage();

  // [UI] Opens a theme link (lookUp: key names an entry of theme.links) or an address in the
  // user's browser. False when nothing was opened: no main window, an unknown key, or an address
  // that is not http/https.
  bool openLink(const std::string& key, bool lookUp);

  // --- game facts and disk checks ---
  bool gameExecutableExists(const std::string& folder = {}) const;
  // Why a folder chosen as the game folder cannot be used, as a language id; empty when it can.
  std::string gameFolderProblem(const std::string& folder) const;
  bool gameRunning() const;
  int freeGameSlots(std::vector<int>& slots) const;
  std::map<std::string, std::string> copyRenameTable() const { return renameTable; }
  // Queues the repair on the worker, which refuses it while a workflow run is at work.
  void repairGame();
  // True when the caller may go on; false after opening the space prompt.
  bool checkFreeSpace(const std::string& path,
                      const std::string& text,
                      const std::string& firstButton,
                      const std::string& secondButton,
                      std::function<void(int)> onAnswer);
  // downloadBytes: what the run is about to fetch into the update folder.
  bool checkSpaceForUpdate(std::function<void(int)> onAnswer, int64_t downloadBytes = 0);
  bool checkSpaceForInstall(std::function<void(int)> onAnswer);

  // --- versions ---
  void loadLauncherVersion();
  void loadGameVersion();
  bool gameVersionChanged() const;
  bool loadLocalGameMap();  // [worker]
  bool pendingGameMapExists() const;
  bool pendingPreDownloadMapExists() const;
  int preDownloadReady();         // [worker]
  int prunePreDownloadFolders();  // [worker]

  // --- TransferSettings ---
  int64_t speedLimitKiB(int mode) const override;
  bool useWebExtraParam() const override { return useWebExtraParamFlag.load(); }
  std::string traceLogPath() const override;
  std::string extraCaBundle() const override { return launcherConfig_.extraCaBundle; }
  std::string proxy() const override { return launcherConfig_.proxy; }
  std::vector<std::string> gateAddresses() const override;
  std::vector<std::string> configuredContentAddresses() const override;
  std::string trackingUrl() const override;
  std::string attributionUrl() const override;

  // --- machine facts for telemetry ---
  const std::string& machineId();  // "pc_id" and "udid" (machine_ids.h), cached
  std::string machineGuid() const;
  std::string homeFolder() const;  // the user profile option, else $HOME
  std::string osVersion() const;
  std::string productName() const;
  std::string processorName() const;
  std::string country() const;  // two letters, or empty
  int localeId() const;
  std::string launcherExecutablePath() const;

  // --- fields ---
  std::string channel = "AppStore";  // [init]
  std::string gid;                   // [init]
  std::string installPackageType;    // [init]
  Shared<std::string> publicIp;
  std::map<std::string, std::string> renameTable;  // [init]
  // The "set_platform" word of the command line, handed to the game; empty for "win". [init]
  std::string platformOverride;
  std::atomic<bool> stateMachineStarted{false};
  // The main window has yet to draw its first frame: set by the shell before the worker starts,
  // cleared by that frame. The launcher's own check waits for it.
  std::atomic<bool> awaitingFirstFrame{false};
  std::atomic<bool> firstRun{false};
  std::atomic<bool> firstRunPending{false};
  // The desktop has a tray host now; without one "close to tray" minimises to the taskbar. The
  // main window keeps it current.
  std::atomic<bool> trayHostPresent{false};
  std::atomic<bool> languageChanged{false};
  std::atomic<bool> autoEnterGame{false};
  std::atomic<bool> launcherReplacePending{false};
  std::atomic<bool> webRuntimeUpdatePending{false};
  std::atomic<bool> fontUpdatePending{false};
  std::atomic<bool> updatePromptPending{true};
  std::atomic<int> skinReloadMarker{0};
  std::atomic<bool> preDownloadRequested{false};
  std::atomic<bool> preDownloadByHand{false};
  std::atomic<bool> preDownloadPaused{false};
  std::atomic<int64_t> preDownloadTotal{0};
  Shared<std::string> fetchedManifestVersion;

  Shared<std::string> launcherVersion{std::string("1.0.0")};
  Shared<std::string> gameVersion;
  Shared<std::string> targetGameVersion;
  Shared<std::string> gameVersionDisplay;
  Shared<std::string> preDownloadVersion;
  Shared<std::vector<std::string>> preDownloadFolders;

  // Gate options, written by the worker when a gate answer arrives.
  std::atomic<int> patchOption{2};
  std::atomic<bool> useWebExtraParamFlag{false};
  std::atomic<bool> deleteLogTxt{false};
  std::atomic<bool> preDlcCheck{false};
  Shared<std::string> activityAddr;
  std::atomic<bool> forceUpdateLauncher{false};

  ThemeTexts theme;  // [UI] titles, links, jumpItems

  std::atomic<bool> errorReported{false};
  std::atomic<bool> messageBoxOpen{false};
  std::atomic<bool> messageBoxShown{false};

 private:
  void queueDialog(std::function<void(DialogHost&)> show);
  void deliverToGame(int message, int64_t wParam, int64_t lParam);
  void publishSnapshots();
  bool writeAutostart();
  void removeAutostart();
  std::string busFolder() const;
  std::string lockFolder() const;
  std::string autostartFolder() const;
  // The executable's folder without a trailing "/", and the default game folder inside it.
  std::string executableFolderPath() const;
  std::string defaultGamePath() const;
  std::string localeName() const;

  ContextOptions options_;
  LauncherConfig launcherConfig_;
  ContextHooks hooks_;
  RemoteConfig remoteConfig_;
  Shared<UserSettings> userSettings_;
  Shared<DownloadLog> downloadLog_;
  std::atomic<DialogHost*> dialogHost_{nullptr};
  std::atomic<const LanguageTexts*> languageTexts_{nullptr};

  std::atomic<WindowMessageHandler*> mainWindow_{nullptr};
  std::unique_ptr<MessageBusEndpoint> mainWindowEndpoint_;  // [UI]
  mutable std::mutex gameWindowsMutex_;
  std::vector<BusPeer> gameWindows_;  // guarded by gameWindowsMutex_
  std::atomic<uint64_t> gameMessagesDropped_{0};

  std::unique_ptr<State> currentState_;      // [worker]
  std::unique_ptr<State> preDownloadState_;  // [worker]
  mutable std::mutex snapshotMutex_;         // held while a slot's pointer changes
  std::map<std::string, VersionMap, std::less<>> versionMaps_;  // [worker]

  std::once_flag machineIdOnce_;
  std::string machineId_;
};

}  // namespace arden
