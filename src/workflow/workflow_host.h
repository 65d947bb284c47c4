#pragma once

// What the update workflow needs from the layers around it, as narrow interfaces. The windowed
// launcher binds them to the launcher context, the transfer engine, telemetry and the main window;
// the headless updater binds them to a console; tests bind them to recorders and local servers.
// Every method is called on the worker thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/state.h"
#include "manifest/block_index.h"
#include "manifest/version_map.h"

namespace arden::workflow {

// Values the workflow reads and writes between its steps, named as in the launcher context.
struct WorkflowValues {
  // Remote configuration.
  std::string gateKey;
  bool qaGate = false;
  bool disableAutoEnterGame = false;
  int refreshInterval = 0;
  int updateInterval = 0;
  // The Ed25519 public key (PEM text, or the path of a PEM file) that fetched manifests and patch
  // lists must be signed with; empty: they are taken unsigned.
  std::string contentKey;
  // The product signed statements must name.
  std::string contentProduct = "ardenvale";
  // Identity.
  std::string machineId;
  std::string publicIp;
  std::string platformWord = "win";
  // Folders.
  std::string gamePath;
  std::string launcherFolder = ".";
  std::string saveFolder = "./save";
  std::string updateFolder = "./update";
  std::string exceptionFolder = "./exception";
  std::string preDownloadFolder = "./update/predownload";
  // Versions.
  std::string launcherVersion = "1.0.0";
  std::string gameVersion;
  std::string targetGameVersion;
  std::string preDownloadVersion;
  std::string fetchedManifestVersion;
  std::vector<std::string> preDownloadFolders;
  int64_t preDownloadTotal = 0;
  // Gate options.
  int patchOption = 2;
  bool useWebExtraParam = false;
  bool deleteLogTxt = false;
  bool preDlcCheck = false;
  bool forceUpdateLauncher = false;
  std::string activityAddr;
  // Workflow flags.
  bool stateMachineStarted = false;
  bool errorReported = false;
  bool autoEnterGame = false;
  bool launcherReplacePending = false;
  bool webRuntimeUpdatePending = false;
  bool fontUpdatePending = false;
  bool updatePromptPending = true;
  int skinReloadMarker = 0;
  bool preDownloadRequested = false;
  // The player started the pre-download (not a resume after an update): it goes ahead even on a
  // metered connection.
  bool preDownloadByHand = false;
  bool preDownloadPaused = false;
  bool firstInstall = false;
  // Manifest names and the names the game stores the same file under.
  std::vector<std::pair<std::string, std::string>> renameTable;
  // In-memory manifests by version key.
  std::map<std::string, VersionMap> versionMaps;

  VersionMap& versionMap(std::string_view key) { return versionMaps[std::string(key)]; }
  // Reloads the versions from the manifests on disk.
  void loadGameVersion();
  void loadLauncherVersion();
  bool gameVersionChanged() const {
    return !gameVersion.empty() && !targetGameVersion.empty() && gameVersion != targetGameVersion;
  }
};

// A finished request, as the engine reports it.
struct RequestResult {
  int status = 0;
  std::string url;
  std::string body;
  std::string message;
};
struct ProbeResult {
  int status = 0;
  std::string url;
  bool exists = false;
  std::string message;
};

// The transfer engine's operations that the workflow uses. File results arrive later through the
// workflow's entry points, tagged with the type number given here.
class TransferPort {
 public:
  virtual ~TransferPort() = default;
  virtual void useGateAddresses() = 0;
  virtual void useContentAddresses() = 0;
  virtual void setContentAddresses(const std::vector<std::string>& fromGate) = 0;
  // Blocking requests on the active address list.
  virtual RequestResult downloadMemory(const std::string& path) = 0;
  virtual ProbeResult probeFile(const std::string& path) = 0;
  virtual void downloadFile(const std::string& remotePath,
                            const std::string& localFile,
                            const std::string& md5,
                            int64_t size,
                            int typeTag) = 0;
  // Heals localFile from sourceFile, a same-sized copy with a few bad blocks: stages the copy,
  // fetches only spans and checks the whole file's MD5, fetching it whole when that fails. The
  // result arrives like downloadFile's. A port that cannot heal fetches the file whole.
  virtual void healFile(const std::string& remotePath,
                        const std::string& localFile,
                        const std::string& sourceFile,
                        const std::string& md5,
                        int64_t size,
                        const std::vector<ByteSpan>& spans,
                        int typeTag) {
    (void)sourceFile;
    (void)spans;
    downloadFile(remotePath, localFile, md5, size, typeTag);
  }
  virtual void cancelAll(int mode) = 0;
  virtual void resetStatistics() = 0;
  // Starts a batch: total bytes and the start tick; returns the bytes already present.
  virtual int64_t beginBatch(int64_t totalBytes) = 0;
  virtual void pump() = 0;
  virtual void reportSpeedSample(double speed) = 0;
  virtual void flushOnePost() = 0;
};

// Telemetry calls of the workflow.
class TelemetryPort {
 public:
  virtual ~TelemetryPort() = default;
  virtual void launcherStep(const std::string& printInfo,
                            const std::string& actionType,
                            const std::string& step,
                            bool now) = 0;
  virtual void transferStep(const std::string& actionType) = 0;
  virtual void transferMilestone(const std::string& actionId,
                                 const std::string& eventName,
                                 bool onlyWhileMoving) = 0;
  // Learns the public address for the start-up report (launcher phase, when still unknown).
  virtual void discoverPublicAddress() = 0;
};

struct DialogRequest {
  std::string title;          // language id
  std::string text;           // language id or literal text
  std::string detail;         // literal text
  std::string cancelButton;   // language id; empty hides the button
  std::string confirmButton;  // language id; empty hides the button
};

// The windows' side: implemented by the main window (thread 0) and by tests. Callbacks handed in
// must be run on the worker thread (the implementation posts them there).
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual void postToMainWindow(int message, int64_t wParam, int64_t lParam) = 0;
  virtual void postToGame(int message, int64_t wParam, int64_t lParam) = 0;
  // Refreshes the list of the running game's windows.
  virtual void findGameWindows() {}
  virtual void showMessageBox(const DialogRequest& request,
                              std::function<void(bool confirmed)> onAnswer) = 0;
  // Reloads the skin and the theme configuration, then runs the continuation.
  virtual void reloadSkin(std::function<void()> continuation) = 0;
  // Closes the launcher and starts the replacement process that restarts it.
  virtual void restartLauncher(bool replaceExecutable) = 0;
  // The language text of an id (the id itself when unknown).
  virtual std::string languageText(const std::string& id) = 0;
  // Free-space check before downloading an update of downloadBytes; false when a prompt was shown
  // because space is short (onAnswer runs if the user goes on anyway).
  virtual bool checkSpaceForUpdate(int64_t downloadBytes,
                                   std::function<void(bool confirmed)> onAnswer) = 0;
  // False while the main window has yet to draw its first frame. The launcher phase waits for it,
  // so that hashing the launcher's own files does not compete with that frame; without a window
  // there is nothing to wait for.
  virtual bool firstFrameDrawn() { return true; }
};

// The two state slots. The windowed launcher keeps them in the launcher context; the headless
// updater and tests keep them in LocalStateSlots.
class StateSlots {
 public:
  virtual ~StateSlots() = default;
  // Installs next by the type-and-phase rule; the replaced state is destroyed.
  virtual void setState(std::unique_ptr<State> next) = 0;
  virtual State* currentState() const = 0;
  virtual State* preDownloadState() const = 0;
  // Replaces the pre-download slot without calling exit or enter.
  virtual void setPreDownloadState(std::unique_ptr<State> state) = 0;
};

// The operating system's side of starting the game.
class SystemPort {
 public:
  virtual ~SystemPort() = default;
  virtual bool gameRunning() = 0;
  virtual bool startProcess(const std::vector<std::string>& argv, const std::string& folder) = 0;
  // Milliseconds, modulo 2^31 - 1.
  virtual uint32_t tick() = 0;
  virtual void sleepMs(int ms) = 0;
  // Whether the network is metered: a pre-download then waits for the player to start it.
  virtual bool connectionMetered() = 0;
};

// The download log ("Log.json") kept by the launcher context.
class SettingsPort {
 public:
  virtual ~SettingsPort() = default;
  // Sets the log's downloadSize, downloadSpeed and downloadTime to 0.
  virtual void resetDownloadFigures() = 0;
  virtual void writeDownloadLog() = 0;
};

}  // namespace arden::workflow
