#include "workflow/states.h"

#include <memory>

#include "manifest/file_util.h"
#include "manifest/parallel_hash.h"
#include "manifest/safe_write.h"
#include "workflow/file_moves.h"
#include "workflow/workflow.h"
#include "workflow/workflow_rules.h"

namespace arden::workflow {

namespace {
// The result of a game-phase start that skips the servers.
constexpr int kStartOffline = 2;
}  // namespace

void PrepareState::enter(State*) {
  WorkflowValues& v = workflow.values();
  // A whole-file round belongs to the run that asked for it, even when that run failed.
  workflow.wholeFileRound = false;
  if (phase == kLauncherPhase && v.publicIp.empty())
    workflow.telemetry().discoverPublicAddress();

  workflow.interruptPreDownload();
  // Another user who owns or may write into the game folder could plant links that lead our
  // writes elsewhere: refuse before the first write.
  if (std::string refusal = unsafeFolderMessage(v.gamePath); !refusal.empty()) {
    workflow.windows().postToMainWindow(kMsgStateEntered, 0, 0);
    errorCode = 0;
    errorMessage = std::move(refusal);
    errorDetail.clear();
    result = -1;
    return;
  }
  // The servers were out of reach a moment ago: a start runs the installed game without them.
  if (phase == kGamePhase && workflow.offlineStart && v.autoEnterGame &&
      fileExists(joinPath(v.gamePath, "version_map.txt"))) {
    workflow.windows().postToMainWindow(kMsgStateEntered, 0, 0);
    result = kStartOffline;
    return;
  }
  // No step of a run writes into the update folder before this one, so every temporary there was
  // left by a killed run. Pre-download folders belong to their own phase and stay as they are.
  removeLeftoverTemporaries(v.updateFolder, {"predownload"});

  workflow.windows().postToMainWindow(kMsgStateEntered, 0, 0);
  workflow.windows().findGameWindows();
  pending_.clear();
  total_ = 0;
  if (phase == kLauncherPhase)
    prepareLauncher();
  else
    prepareGame();
  result = 0;

  workflow.transfer().useGateAddresses();
  RequestResult answer =
      workflow.transfer().downloadMemory(gatePath(v.gateKey, v.gameVersion, v.machineId, v.qaGate));
  workflow.deliverRequestDone(type(), answer);
}

void PrepareState::prepareLauncher() {
  WorkflowValues& v = workflow.values();
  createFolderChain(v.updateFolder);
  createFolderChain(v.exceptionFolder);
  localKey_ = kLocalLauncherVersion;
  remoteKey_ = kRemoteLauncherVersion;
  baseFolder_ = v.launcherFolder;
  manifestPath_ = joinPath(baseFolder_, "launcher_version_map.txt");
  tempManifestPath_ = joinPath(baseFolder_, "tmp_launcher_version_map.txt");
  v.skinReloadMarker = 0;

  VersionMap& local = v.versionMap(localKey_);
  std::string error;
  if (!loadVersionMap(manifestPath_, local, error)) {
    for (const char* name : {"resources.zip", "SourceHanSansCNRegular.ttf",
                             "SourceHanSansCNBold.ttf", "LomaN.ttf", "LomaB.ttf"}) {
      pending_.push_back(name);
    }
    std::vector<std::string> cef;
    const std::string cefFolder = joinPath(baseFolder_, "cef");
    if (listFilesRecursive(cefFolder, cef) > 0) {
      for (const std::string& path : cef) {
        if (!isPartialCopyName(path))
          pending_.push_back("cef/" + path.substr(cefFolder.size() + 1));
      }
    }
    total_ = static_cast<int>(pending_.size());
  }
  // The running executable is what is installed, whatever the manifest says.
  FileDigest digest;
  if (fileMd5(joinPath(baseFolder_, "launcher.exe"), digest))
    local["launcher.exe"] = FileEntry{digest.md5, digest.size};
}

void PrepareState::prepareGame() {
  WorkflowValues& v = workflow.values();
  baseFolder_ = v.gamePath;
  for (const auto& [manifestName, storedName] : v.renameTable) {
    const std::string from = joinPath(baseFolder_, manifestName);
    const std::string to = joinPath(baseFolder_, storedName);
    if (fileExists(from) && !fileExists(to) && clearLinksBeneath(baseFolder_, to))
      copyIntoPlace(from, to);
  }
  localKey_ = kLocalGameVersion;
  remoteKey_ = kRemoteGameVersion;
  manifestPath_ = joinPath(baseFolder_, "version_map.txt");
  tempManifestPath_ = joinPath(baseFolder_, "tmp_version_map.txt");

  VersionMap& local = v.versionMap(localKey_);
  local.clear();
  std::string error;
  if (!fileExists(manifestPath_) || !loadVersionMap(manifestPath_, local, error)) {
    std::vector<std::string> files;
    if (listFilesRecursive(baseFolder_, files, {"save", "update", "exception", "cef_temp"}) > 0) {
      for (const std::string& path : files) {
        if (!isPartialCopyName(path))
          pending_.push_back(path.substr(baseFolder_.size() + 1));
      }
    }
    total_ = static_cast<int>(pending_.size());
  } else {
    removeStalePartialCopies(baseFolder_, gameCopyTargets(local));
  }
  remoteKnown_ = false;
}

std::vector<std::string> PrepareState::gameCopyTargets(const VersionMap& local) const {
  // Every file the workflow copies into the game folder; a crash while copying leaves the
  // temporary copy beside it.
  std::vector<std::string> targets = {"version_map.txt", "save/gid.txt", "save/TransToGame"};
  for (const auto& [name, entry] : local) {
    if (name != "version")
      targets.push_back(name);
  }
  for (const auto& [manifestName, storedName] : workflow.values().renameTable)
    targets.push_back(storedName);
  return targets;
}

void PrepareState::onRequestDone(int status,
                                 const std::string& url,
                                 const std::string& body,
                                 const std::string& message) {
  WorkflowValues& v = workflow.values();
  result = -1;
  if (status >= 0)
    workflow.offlineStart = false;  // the servers are reachable again
  if (phase == kLauncherPhase) {
    LauncherGateAnswer answer = readLauncherGateAnswer(status, body);
    const GateOptions& o = answer.options;
    if (o.patchOption)
      v.patchOption = *o.patchOption;
    if (o.useWebExtraParam)
      v.useWebExtraParam = *o.useWebExtraParam;
    if (o.deleteLogTxt)
      v.deleteLogTxt = *o.deleteLogTxt;
    if (o.preDlcCheck)
      v.preDlcCheck = *o.preDlcCheck;
    if (o.transToGame) {
      createFolderChain(v.saveFolder);
      writeWholeFile(joinPath(v.saveFolder, "TransToGame"), *o.transToGame);
    }
    if (answer.ok) {
      v.forceUpdateLauncher = answer.forceUpdateLauncher;
      workflow.transfer().setContentAddresses(answer.contentAddresses);
      if (answer.activityAddr)
        v.activityAddr = *answer.activityAddr;
      result = 1;
    }
    return;
  }

  GameGateAnswer answer = readGameGateAnswer(status, url, body, message);
  if (!answer.ok) {
    errorCode = answer.errorCode;
    errorMessage = answer.errorMessage;
    errorDetail = answer.errorDetail;
    if (answer.detailIsBody)
      applyLongBodyRule(errorDetail, body, v.exceptionFolder);
    return;
  }
  workflow.transfer().setContentAddresses(answer.contentAddresses);
  // The gate's copy of the manifest carries no signature: with a content key the signed one is
  // fetched from the content servers instead.
  if (answer.manifestText && v.contentKey.empty()) {
    std::string error;
    if (parseVersionMap(*answer.manifestText, v.versionMap(remoteKey_), error) &&
        writeWholeFile(tempManifestPath_, *answer.manifestText)) {
      v.targetGameVersion = mapVersion(v.versionMap(remoteKey_));
      if (v.targetGameVersion.empty())
        v.targetGameVersion = manifestTextVersion(*answer.manifestText);
      remoteKnown_ = true;
    }
  }
  result = 1;
}

void PrepareState::update() {
  if (result == kStartOffline) {
    workflow.setState(std::make_unique<EnterGameState>());
    return;
  }
  if (!pending_.empty()) {
    VersionMap& local = workflow.values().versionMap(localKey_);
    const size_t count = pending_.size();
    std::vector<std::string> paths;
    paths.reserve(count);
    for (const std::string& name : pending_)
      paths.push_back(joinPath(baseFolder_, name));
    size_t finished = 0;
    hashFilesParallel(paths, [&](size_t i, bool ok, const FileDigest& digest) {
      ++finished;
      if (!ok)
        return;
      local[pending_[i]] = FileEntry{digest.md5, digest.size};
      const int64_t remaining = static_cast<int64_t>(count - finished);
      const int percent =
          total_ > 0 ? static_cast<int>((1.0 - double(remaining) / total_) * 90) : 90;
      workflow.windows().postToMainWindow(kMsgStepProgress, 0, percent);
    });
    pending_.clear();
  }
  if (result >= 1) {
    if (remoteKnown_)
      workflow.setState(std::make_unique<CheckVersionState>(phase));
    else
      workflow.setState(std::make_unique<RequestRemoteState>(phase));
    return;
  }
  if (result < 0) {
    if (phase == kGamePhase)
      workflow.setState(
          std::make_unique<ExceptionState>(errorCode, errorMessage, errorDetail, true));
    else
      workflow.setState(std::make_unique<EnterGameState>());
  }
}

void PrepareState::exit(State*) {
  pending_.clear();
  total_ = 0;
}

}  // namespace arden::workflow
