/*
 * Runs the idle state after an update or install: on entry it offers a staged launcher restart or
 * starts the game, and each update tick refreshes content, schedules launcher checks and begins a
 * chained pre-download check. The chain is a step machine in checkStep_: discovery request, gate
 * request, published manifest, next manifest, and an optional patch list. Each answer reaches
 * onRequestDone, which issues the next request and advances the step. A failure sets kIdle, and
 * update() starts nothing new until the step is kIdle again. decidePreDownload ends the chain by
 * starting a pre-download or posting its status.
 */
#include "workflow/states.h"

#include <cstdio>
#include <memory>

#include "context/remote_config.h"
#include "manifest/file_util.h"
#include "manifest/safe_write.h"
#include "workflow/content_check.h"
#include "workflow/file_moves.h"
#include "workflow/workflow.h"

namespace arden::workflow {

namespace {

// The steps of the pre-download check in the order they run; kIdle means no request of the chain
// is outstanding.
enum IdleStep : int {
  kIdle = 0,
  kDiscovery = 1,
  kGate = 2,
  kPublishedManifest = 3,
  kNextManifest = 4,
  kNextPatchList = 5,
};

// Moves a file from the launcher's save folder into the game's.
void handOver(const std::string& from, const std::string& to) {
  // The launcher's copy is deleted only after the copy succeeded, so a failed copy is tried again
  // at the next start.
  if (fileExists(from) && copyIntoPlace(from, to))
    std::remove(from.c_str());
}

}  // namespace

void EnterGameState::enter(State*) {
  WorkflowValues& v = workflow.values();
  WindowPort& windows = workflow.windows();
  windows.postToMainWindow(kMsgStateEntered, 0, 0);
  result = 0;
  checkStep_ = kIdle;
  contentServers_.clear();
  preDownloadServers_.clear();
  intervals_ = idleIntervals(v.refreshInterval, v.updateInterval);
  // The update check counts from now, while the pre-download check counts from tick zero.
  workflow.lastUpdateCheckTick = workflow.system().tick();
  workflow.lastPreDownloadCheckTick = 0;

  const bool staged = v.launcherReplacePending || v.webRuntimeUpdatePending || v.fontUpdatePending;
  // The prompt flag is cleared before the box is shown, so one pending prompt produces one box.
  if (staged && v.updatePromptPending) {
    v.updatePromptPending = false;
    windows.postToMainWindow(kMsgShowMainWindow, 0, 0);
    const bool forced = v.forceUpdateLauncher;
    Workflow* wf = &workflow;
    windows.showMessageBox({"STRING_UPDATE_NOTICE", "STRING_UPDATE_LAUNCHER", "",
                            forced ? "" : "STRING_CANCEL", "STRING_CONFIRM"},
                           [wf, forced](bool confirmed) {
                             if (!confirmed && !forced)
                               return;
                             WorkflowValues& values = wf->values();
                             // The replace flag is read and cleared before the restart is asked
                             // for.
                             const bool replace = values.launcherReplacePending;
                             values.launcherReplacePending = false;
                             wf->windows().restartLauncher(replace);
                           });
    // With a restart offered, the game is not entered automatically.
    return;
  }
  if (v.autoEnterGame)
    startGame();
}

void EnterGameState::startGame() {
  WorkflowValues& v = workflow.values();
  WindowPort& windows = workflow.windows();
  FileDigest manifest;
  // The installed manifest must be readable, since its MD5 is passed to the game as an argument.
  if (!fileMd5(joinPath(v.gamePath, "version_map.txt"), manifest)) {
    windows.showMessageBox(
        {"STRING_ERROR_NOTICE", "STRING_ERROR_CHECK_GAME_FAILED", "", "", "STRING_CONFIRM"},
        [](bool) {});
    return;
  }
  workflow.settings().resetDownloadFigures();
  const std::string gameSave = joinPath(v.gamePath, "save");
  // The save folder of the game is ours to write: a link there must not lead the copies out.
  clearLinksBeneath(v.gamePath, joinPath(gameSave, "gid.txt"));
  clearLinksBeneath(v.gamePath, joinPath(gameSave, "TransToGame"));
  // Both hand-overs run after the links are cleared, so the copies land inside the game's save
  // folder.
  handOver(joinPath(v.saveFolder, "gid.txt"), joinPath(gameSave, "gid.txt"));
  handOver(joinPath(v.saveFolder, "TransToGame"), joinPath(gameSave, "TransToGame"));

  // The hand-over has happened even when a running game stops the launch here.
  if (workflow.system().gameRunning()) {
    windows.showMessageBox(
        {"STRING_ERROR_NOTICE", "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE", "", "", "STRING_CONFIRM"},
        [](bool) {});
    return;
  }
  windows.postToMainWindow(kMsgHideMainWindow, 0, 0);
  if (v.deleteLogTxt)
    std::remove(joinPath(gameSave, "log.txt").c_str());
  // The game's path is one argument: the default folder name has a blank in it.
  const std::string executable = joinPath(v.gamePath, "TORV.exe");
  workflow.system().startProcess(
      gameArguments(executable, manifest.md5, v.gameVersion, v.platformWord), v.gamePath);
  workflow.telemetry().launcherStep("rungame", "", "pre_install", false);
  // The download log is written only once, at the first start after a first install.
  if (v.firstInstall) {
    v.firstInstall = false;
    workflow.settings().writeDownloadLog();
  }
}

void EnterGameState::update() {
  WorkflowValues& v = workflow.values();
  TransferPort& transfer = workflow.transfer();
  const uint32_t now = workflow.system().tick();
  // An unset refresh tick refreshes at once; the refresh runs even while a check chain is under
  // way.
  if (!workflow.lastRefreshTick ||
      intervalPassed(now, *workflow.lastRefreshTick, intervals_.refresh)) {
    workflow.lastRefreshTick = now;
    workflow.windows().postToMainWindow(kMsgRefreshContent, 0, 0);
  }
  if (checkStep_ != kIdle)
    return;
  transfer.flushOnePost();
  // A due launcher check takes this tick; the pre-download check waits for a later one.
  if (intervalPassed(now, workflow.lastUpdateCheckTick, intervals_.update)) {
    workflow.lastUpdateCheckTick = now;
    workflow.startLauncherCheck();
    return;
  }
  if (!intervalPassed(now, workflow.lastPreDownloadCheckTick, intervals_.preDownloadCheck))
    return;
  // Without an installed version there is nothing to pre-download against, and the check tick is
  // not moved.
  if (v.gameVersion.empty())
    return;
  workflow.lastPreDownloadCheckTick = now;
  // The step is set before the request so the answer is handled as discovery.
  checkStep_ = kDiscovery;
  transfer.useGateAddresses();
  workflow.deliverRequestDone(type(),
                              transfer.downloadMemory(preDownloadDiscoveryPath(v.machineId)));
}

void EnterGameState::onRequestDone(int status,
                                   const std::string&,
                                   const std::string& body,
                                   const std::string&) {
  WorkflowValues& v = workflow.values();
  TransferPort& transfer = workflow.transfer();
  switch (checkStep_) {
    case kDiscovery: {
      std::string error;
      preDownloadServers_.clear();
      // A failed discovery still goes on to the gate, with no pre-download servers of its own.
      if (status >= 0)
        parsePcAddresses(body, preDownloadServers_, error);
      checkStep_ = kGate;
      transfer.useGateAddresses();
      workflow.deliverRequestDone(type(), transfer.downloadMemory(gatePath(v.gateKey, v.gameVersion,
                                                                           v.machineId, v.qaGate)));
      return;
    }
    case kGate: {
      checkStep_ = kIdle;
      if (status < 0)
        return;
      workflow.offlineStart = false;
      std::string error;
      std::vector<std::string> fromGate;
      // Gate addresses are parsed into the content servers; pre-download servers from the gate
      // come out separately.
      if (!parseDlcAddresses(body, contentServers_, fromGate, error, true))
        return;
      // Servers from discovery take precedence over the ones the gate names.
      if (preDownloadServers_.empty())
        preDownloadServers_ = std::move(fromGate);
      // The signature check fetches from the active list, so the list that served the manifest
      // must still be active when it runs.
      transfer.setContentAddresses(contentServers_);
      checkStep_ = kPublishedManifest;
      transfer.useContentAddresses();
      workflow.deliverRequestDone(type(), transfer.downloadMemory("version_map.txt"));
      return;
    }
    case kPublishedManifest: {
      checkStep_ = kIdle;
      std::string error;
      if (status >= 0 && signedContentAccepted(workflow, "version_map.txt",
                                               ContentRole::kGameManifest, body, error))
        afterPublishedManifest(body);
      return;
    }
    case kNextManifest: {
      checkStep_ = kIdle;
      std::string error;
      // The next manifest came from the pre-download servers, which are still the active list for
      // its signature.
      if (status >= 0 && signedContentAccepted(workflow, "version_map.txt",
                                               ContentRole::kPreDownloadManifest, body, error))
        afterNextVersion(body);
      return;
    }
    case kNextPatchList: {
      checkStep_ = kIdle;
      std::string error;
      VersionMap& patches = v.versionMap(kPreDownloadPatchVersion);
      // A failed fetch, refused signature or parse error leaves no patches, so sizes count whole
      // files; decidePreDownload runs either way.
      if (status < 0 ||
          !signedContentAccepted(workflow, patchPath(kGamePhase, v.gameVersion, "patch_list.txt"),
                                 ContentRole::kPatchList, body, error) ||
          !parseVersionMap(body, patches, error))
        patches.clear();
      decidePreDownload();
      return;
    }
    default:
      return;
  }
}

void EnterGameState::afterPublishedManifest(const std::string& body) {
  WorkflowValues& v = workflow.values();
  WindowPort& windows = workflow.windows();
  const std::string published = manifestTextVersion(body);
  if (!published.empty()) {
    // The published version becomes the target; an empty version leaves the target as it was.
    v.targetGameVersion = published;
    if (v.gameVersionChanged())
      windows.postToMainWindow(kMsgNewGameVersion, 0, 0);
  }
  // A pre-download already under way, or one paused by the player, ends the chain here.
  if (workflow.preDownloadState() || v.preDownloadPaused)
    return;
  if (!v.preDownloadFolders.empty() &&
      prunePreDownloadFolders(v.preDownloadFolders, v.preDownloadFolder, v.gameVersion) <= 0) {
    windows.postToMainWindow(kMsgPreDownloadStatus, 0, 0);
  }
  if (preDownloadServers_.empty()) {
    windows.postToMainWindow(kMsgPreDownloadStatus, 0, 0);
    return;
  }
  TransferPort& transfer = workflow.transfer();
  // From here the next manifest and the patch list are both fetched from the pre-download servers.
  transfer.setContentAddresses(preDownloadServers_);
  transfer.useContentAddresses();
  checkStep_ = kNextManifest;
  workflow.deliverRequestDone(type(), transfer.downloadMemory("version_map.txt"));
}

void EnterGameState::afterNextVersion(const std::string& body) {
  WorkflowValues& v = workflow.values();
  VersionMap& next = v.versionMap(kRemotePreDownloadVersion);
  std::string error;
  if (!parseVersionMap(body, next, error))
    return;
  // The version comes from the parsed map, and only if that is empty from the manifest text.
  std::string version = mapVersion(next);
  if (version.empty())
    version = manifestTextVersion(body);
  if (version.empty())
    return;
  // The version is used as a folder name below the pre-download folder, so other names stop the
  // check.
  if (!isPlainFolderName(version)) {
    workflow.windows().postToMainWindow(kMsgPreDownloadStatus, 0, 0);
    return;
  }
  v.preDownloadVersion = version;
  // Only a result of 1 goes on; any other comparison result ends the check with a status post.
  if (compareVersions(version, v.gameVersion, v.targetGameVersion) != 1) {
    workflow.windows().postToMainWindow(kMsgPreDownloadStatus, 0, 0);
    return;
  }
  if (v.patchOption > 0) {
    checkStep_ = kNextPatchList;
    workflow.deliverRequestDone(type(), workflow.transfer().downloadMemory(patchPath(
                                            kGamePhase, v.gameVersion, "patch_list.txt")));
    return;
  }
  decidePreDownload();
}

void EnterGameState::decidePreDownload() {
  WorkflowValues& v = workflow.values();
  WindowPort& windows = workflow.windows();
  PreDownloadView view{v.preDownloadVersion, v.preDownloadFolders, v.preDownloadFolder};
  // Below zero reports a plain status, zero posts status 3, and a positive value goes on.
  const int ready = preDownloadReady(view, v.versionMap(kLocalPreDownloadVersion));
  if (ready < 0) {
    windows.postToMainWindow(kMsgPreDownloadStatus, 0, 0);
    return;
  }
  if (ready == 0) {
    windows.postToMainWindow(kMsgPreDownloadStatus, 3, 0);
    return;
  }
  // Resuming on its own would spend the player's metered data: it waits for a start by hand.
  const bool held =
      v.preDownloadRequested && !v.preDownloadByHand && workflow.system().connectionMetered();
  // A requested pre-download not held for metering starts now; otherwise its size is worked out
  // for the player.
  if (v.preDownloadRequested && !held) {
    workflow.startPreDownload();
    return;
  }
  VersionMap& local = v.versionMap(kLocalGameVersion);
  std::string error;
  if (!loadVersionMap(joinPath(v.gamePath, "version_map.txt"), local, error)) {
    windows.postToMainWindow(kMsgPreDownloadStatus, 0, 0);
    return;
  }
  VersionMap& pending = v.versionMap(kUpdatePreDownloadVersion);
  std::vector<std::string> removed;
  // Files whose entries differ from the installed manifest end up in pending.
  diffVersionMaps(local, v.versionMap(kRemotePreDownloadVersion), pending, removed);
  if (pending.empty()) {
    windows.postToMainWindow(kMsgPreDownloadStatus, 3, 0);
    return;
  }
  const VersionMap& patches = v.versionMap(kPreDownloadPatchVersion);
  const bool usePatches = v.patchOption > 0 && !patches.empty();
  int64_t total = 0;
  // A patch's size replaces a file's full size when one exists: files of 100 and 50 bytes with a
  // 10-byte patch for the first total 60.
  for (const auto& [name, entry] : pending) {
    auto patch = usePatches ? patches.find(name) : patches.end();
    total += patch != patches.end() ? patch->second.size : entry.size;
  }
  v.preDownloadTotal = total;
  // The held flag tells the window that a metered connection is what keeps the pre-download
  // waiting.
  windows.postToMainWindow(kMsgPreDownloadStatus, 1, held ? kPreDownloadHeldMetered : 0);
}

}  // namespace arden::workflow
