/*
 * Runs the game phase of the update workflow on the calling thread, with a console standing in for
 * the UI, telemetry and settings ports, and then checks the game folder against the published
 * manifest. runHeadlessUpdate reads the configuration and key, builds WorkflowValues below the
 * home folder, and wires the Console, DownloadManager, EngineTransferPort and Workflow together.
 * It then ticks from PrepareState until the enter-game or exception state is reached. The Console
 * prints progress and records what the final report needs: short disk space, the last dialog and
 * the last pre-download page. Teardown undoes the wiring after the workflow shuts down.
 */
#include "workflow/headless_updater.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <json/value.h>

#include "context/folder_check.h"
#include "context/machine_ids.h"
#include "context/remote_config.h"
#include "manifest/content_signature.h"
#include "manifest/file_util.h"
#include "platform/disk_space.h"
#include "transfer/download_manager.h"
#include "workflow/engine_port.h"
#include "workflow/file_moves.h"
#include "workflow/platform_system.h"
#include "workflow/states.h"
#include "workflow/tick_loop.h"
#include "workflow/workflow.h"

namespace arden::workflow {

namespace {

// Everything the console stands in for: the engine's settings and notifications, the windows,
// telemetry, the system and the download log.
class Console : public TransferSettings,
                public TransferNotifier,
                public TelemetryPort,
                public WindowPort,
                public SettingsPort {
 public:
  // Keeps references only, so options, config and values must outlive the console; in
  // runHeadlessUpdate all four are locals of the same scope.
  Console(const HeadlessOptions& options, const RemoteConfig& config, const WorkflowValues& values)
      : options_(options), config_(config), values_(values) {}

  // TransferSettings.
  int64_t speedLimitKiB(int) const override { return 0; }
  bool useWebExtraParam() const override { return values_.useWebExtraParam; }
  // The engine's trace log goes into the save folder below home.
  std::string traceLogPath() const override { return joinPath(values_.saveFolder, "dltrace.log"); }
  std::string extraCaBundle() const override { return options_.caPath; }
  std::vector<std::string> gateAddresses() const override { return config_.GateURLs; }
  std::vector<std::string> configuredContentAddresses() const override { return config_.DlcURLs; }
  // Empty tracking and attribution addresses leave the engine nothing to report to.
  std::string trackingUrl() const override { return {}; }
  std::string attributionUrl() const override { return {}; }

  // TransferNotifier and WindowPort messages: one progress line.
  void postToMainWindow(int message, int64_t wParam, int64_t lParam) override {
    // Each message rewrites one line after a carriage return; the trailing spaces blank out what a
    // longer earlier line left behind.
    switch (message) {
      case kMsgStepProgress: {
        // workflow is null until runHeadlessUpdate sets it after building the Workflow, and again
        // once teardown starts; the label then falls back to "checking".
        const State* state = workflow ? workflow->currentState() : nullptr;
        const bool applying = state && state->type() == kApplyUpdateState;
        std::fprintf(options_.out, "\r%s %3lld%%          ", applying ? "applying" : "checking",
                     static_cast<long long>(lParam));
        break;
      }
      case kMsgDownloadBatch:
        // lParam is printed as the amount done and wParam as the total.
        std::fprintf(options_.out, "\rdownloading %s / %s   ", formatSize(lParam).c_str(),
                     formatSize(wParam).c_str());
        break;
      case 2128:
        std::fprintf(options_.out, "\rspeed %s/s, %s left      ", formatSize(lParam).c_str(),
                     formatDuration(wParam).c_str());
        break;
      case kMsgPreDownloadStatus:
        // Only recorded, not printed; runHeadlessUpdate reads it after the pre-download to choose
        // its report. The initial -2 means that no status has arrived.
        lastPreDownloadPage = wParam;
        break;
      default:
        break;
    }
    // Flushed because the line has no newline and would otherwise stay buffered.
    std::fflush(options_.out);
  }
  void postToGame(int, int64_t, int64_t) override {}
  void showMessageBox(const DialogRequest& request,
                      std::function<void(bool confirmed)> onAnswer) override {
    // Every dialog is printed and answered "no" at once, inside this call, so a state that asks
    // before going on takes its refusal path.
    std::fprintf(options_.out, "\n%s: %s%s%s\n", languageText(request.title).c_str(),
                 languageText(request.text).c_str(), request.detail.empty() ? "" : "\n  ",
                 request.detail.c_str());
    // Kept so that the final report does not print the reason a second time.
    lastDialogText = request.text;
    lastDialogDetail = request.detail;
    if (onAnswer)
      onAnswer(false);
  }
  // A console has no skin, so the continuation runs at once.
  void reloadSkin(std::function<void()> continuation) override {
    if (continuation)
      continuation();
  }
  void restartLauncher(bool) override {}
  std::string languageText(const std::string& id) override {
    return options_.languageText ? options_.languageText(id) : id;
  }
  // The answer is returned directly, so the callback goes unused. Without --yes the first
  // filesystem that is short of room ends the check and later ones are not printed; with --yes
  // each short one is printed and the check still succeeds.
  bool checkSpaceForUpdate(int64_t downloadBytes, std::function<void(bool)>) override {
    const std::vector<SpaceGroup> groups = spaceGroups(updateSpaceNeeds(
        values_.gamePath, values_.updateFolder, options_.diskThreshold, downloadBytes));
    for (const SpaceGroup& group : groups) {
      if (!group.shortOfRoom())
        continue;
      std::fprintf(options_.out,
                   "\nnot enough free space on the filesystem of %s (%s needed, %s free)\n",
                   group.folder.c_str(), formatSize(group.needed).c_str(),
                   formatSize(group.available).c_str());
      // Lets the final report say "not enough disk space" when the exception state carries no
      // message of its own.
      spaceShort = true;
      if (!options_.yes)
        return false;
    }
    return true;
  }

  // TelemetryPort: a console run reports nothing.
  void launcherStep(const std::string&, const std::string&, const std::string&, bool) override {}
  void transferStep(const std::string&) override {}
  void transferMilestone(const std::string&, const std::string&, bool) override {}
  void discoverPublicAddress() override {}

  // SettingsPort.
  void resetDownloadFigures() override {}
  void writeDownloadLog() override {}

  // Set only after the Workflow exists, because the Workflow itself is built with this console as
  // several of its ports.
  const Workflow* workflow = nullptr;
  int64_t lastPreDownloadPage = -2;
  bool spaceShort = false;
  std::string lastDialogText;
  std::string lastDialogDetail;

 private:
  const HeadlessOptions& options_;
  const RemoteConfig& config_;
  const WorkflowValues& values_;
};

// Ticks until stop() holds, every 2 ms like the worker thread.
template <typename Stop>
void runUntil(Workflow& workflow, Stop stop) {
  runTickLoop([&workflow] { workflow.tick(); }, [&stop] { return stop(); },
              std::chrono::milliseconds(2));
}

}  // namespace

// The "version" entry is not a file and is skipped. A manifest name that productPath rejects (for
// example "../x") counts as bad without touching the disk. A file passes when the verified set
// vouches for its path and digest; only otherwise is it read and hashed.
std::vector<std::string> mismatches(const VersionMap& published,
                                    const std::string& gameFolder,
                                    const VerifiedFiles& verified) {
  std::vector<std::string> bad;
  for (const auto& [name, entry] : published) {
    if (name == "version")
      continue;
    FileDigest digest;
    const std::string path = productPath(gameFolder, name);
    if (path.empty())
      bad.push_back(name);
    else if (!verified.vouchesFor(path, entry.md5) && !fileMatchesMd5(path, entry.md5, digest))
      bad.push_back(name);
  }
  return bad;
}

int runHeadlessUpdate(const HeadlessOptions& options) {
  RemoteConfig config;
  if (!options.configPath.empty()) {
    std::string text;
    // A configuration is optional, but one that is given and cannot be read or parsed ends the run
    // with status 1.
    if (!readWholeFile(options.configPath, text) || !parseRemoteConfig(text, config)) {
      std::fprintf(options.out, "%s: cannot be read as a JSON object\n",
                   options.configPath.c_str());
      return 1;
    }
  }
  if (!options.contentKey.empty()) {
    std::string pem, error;
    // The key is only checked here; the parsed PEM is dropped, and the workflow receives the
    // option's text through values.contentKey.
    if (!loadContentKey(options.contentKey, pem, error)) {
      std::fprintf(options.out, "%s\n", error.c_str());
      return 1;
    }
  }
  // Without a configuration GateURLs is empty, so a run with no configPath always stops here.
  if (config.GateURLs.empty()) {
    std::fprintf(options.out, "no gate server: give \"GateURLs\" in the configuration\n");
    return 1;
  }

  WorkflowValues values;
  // Home and game folder are made absolute and normalised so that every working folder and product
  // path derives from a fixed root.
  const std::string home = std::filesystem::absolute(options.home).lexically_normal().string();
  values.gamePath = normalisePath(
      std::filesystem::absolute(options.gameFolder).lexically_normal().string(), false);
  values.launcherFolder = home;
  values.saveFolder = joinPath(home, "save");
  values.updateFolder = joinPath(home, "update");
  values.exceptionFolder = joinPath(home, "exception");
  values.preDownloadFolder = joinPath(values.updateFolder, "predownload");
  values.contentKey = options.contentKey;
  values.gateKey = config.GateKey;
  values.qaGate = config.QaGate;
  values.machineId = reportedDeviceId("");
  // Two manifest names are stored in the game folder under names that differ from them.
  values.renameTable = {
      {"TORV_Data/Resources/unity_default_resources",
       "TORV_Data/Resources/unity default resources"},
      {"TORV_Data/Plugins/x86_64/VuplexWebViewChromium/Vuplex_WebView.vuplex",
       "TORV_Data/Plugins/x86_64/VuplexWebViewChromium/Vuplex WebView.vuplex"},
  };
  // The pre-download folder is not created here; listSubfolders below only reads it.
  for (const std::string& folder :
       {values.gamePath, values.saveFolder, values.updateFolder, values.exceptionFolder}) {
    createFolderChain(folder);
  }
  // Runs before loadGameVersion, so the version loaded reflects the removal.
  if (options.repair) {
    // Without a record of what is installed, every file is hashed and compared again.
    for (const auto& [manifestName, gameName] : values.renameTable)
      std::remove(joinPath(values.gamePath, gameName).c_str());
    std::remove(joinPath(values.gamePath, "version_map.txt").c_str());
  }
  values.loadGameVersion();
  // No recorded version means the workflow treats the run as a first install.
  values.firstInstall = values.gameVersion.empty();
  listSubfolders(values.preDownloadFolder, values.preDownloadFolders);
  values.stateMachineStarted = true;  // the launcher's own update is not this tool's business

  Console console(options, config, values);
  DownloadManager engine;
  // The console serves as both the engine's settings and its notifier.
  engine.initialise(&console, &console, nullptr);
  EngineTransferPort transfer(engine);
  // Downloads the engine has checked and the apply step has only renamed are not read again by
  // the final check.
  VerifiedFiles verified;
  transfer.rememberVerifiedIn(&verified);
  LocalStateSlots slots;
  PlatformSystem platform;
  // Tests pass their own SystemPort; otherwise the real platform is used.
  SystemPort& system = options.system ? *options.system : platform;
  // The console fills every port except the value store, the state slots, the transfer port and
  // the system.
  Workflow workflow({values, slots, transfer, console, console, system, console});
  transfer.attach(&workflow);
  console.workflow = &workflow;

  // The run starts in the game phase's PrepareState and is settled by either end state, success or
  // failure.
  workflow.setState(std::make_unique<PrepareState>(kGamePhase));
  auto settled = [&] {
    const State* state = workflow.currentState();
    return state && (state->type() == kEnterGameState || state->type() == kExceptionState);
  };
  runUntil(workflow, settled);
  std::fprintf(options.out, "\n");

  int status = 0;
  // Three reports: shortage of space with no error message of the state's own, a dialog that
  // already printed the reason, or the error report text built from the failed state.
  if (workflow.currentState()->type() == kExceptionState) {
    const State* failed = workflow.currentState();
    if (console.spaceShort && failed->errorMessage.empty()) {
      std::fprintf(options.out, "stopped: not enough disk space (use --yes to go on)\n");
    } else if (!console.lastDialogText.empty()) {
      std::fprintf(options.out, "update failed\n");  // the message above says why, once
    } else {
      std::fprintf(
          options.out, "update failed: %s\n",
          errorReportText(failed->errorCode, failed->errorMessage, failed->errorDetail).c_str());
    }
    status = 1;
  } else {
    // Reaching the enter-game state is not enough: every manifest file must match, and an empty
    // game version fails even when no file differs.
    std::vector<std::string> bad =
        mismatches(values.versionMap(kRemoteGameVersion), values.gamePath, verified);
    if (!bad.empty() || values.gameVersion.empty()) {
      std::fprintf(options.out, "the game folder does not match the published manifest:");
      for (const std::string& name : bad)
        std::fprintf(options.out, " %s", name.c_str());
      std::fprintf(options.out, "\n");
      status = 1;
    } else {
      std::fprintf(options.out, "game version %s is installed in %s\n", values.gameVersion.c_str(),
                   values.gamePath.c_str());
    }
  }

  if (options.repair) {
    size_t checked = 0;
    for (const auto& [name, entry] : values.versionMap(kRemoteGameVersion))
      checked += name != "version";
    std::fprintf(options.out, "repair: %zu files checked, %d files healed, %lld bytes fetched\n",
                 checked, engine.healedFiles(), static_cast<long long>(engine.fetchedBytes()));
  }

  // The pre-download runs only after a successful update. The dialog detail is cleared so that
  // only a pre-download dialog decides the report.
  if (status == 0 && options.predownload) {
    values.preDownloadRequested = true;
    values.preDownloadByHand = true;
    console.lastDialogDetail.clear();
    workflow.startPreDownload();
    workflow.tick();
    runUntil(workflow, [&] { return workflow.preDownloadState() == nullptr; });
    // Let the error dialog's answer run.
    workflow.tick();
    std::fprintf(options.out, "\n");
    // The last pre-download status that was posted decides success; when that does not match and
    // no dialog detail was recorded, nothing was offered.
    if (console.lastPreDownloadPage == 3) {
      std::fprintf(options.out, "version %s is pre-downloaded\n",
                   values.preDownloadVersion.c_str());
    } else if (console.lastDialogDetail.empty()) {
      std::fprintf(options.out, "no pre-download is offered\n");
    } else {
      std::fprintf(options.out, "pre-download failed%s%s\n",
                   console.lastDialogDetail.empty() ? "" : ": ", console.lastDialogDetail.c_str());
      status = 1;
    }
  }
  // The workflow shuts down before the engine, and the console and transfer port lose their links
  // to it first.
  workflow.shutdown();
  console.workflow = nullptr;
  transfer.attach(nullptr);
  engine.shutdown();
  transfer.rememberVerifiedIn(nullptr);
  return status;
}

}  // namespace arden::workflow
