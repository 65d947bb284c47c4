/*
 * Drives a pre-download through a chain of sub-steps kept in counterA, with result as the control
 * flag. A positive result means the request for the current sub-step is due. Zero means a request
 * or the file transfers are still outstanding. A negative result means it failed. update() issues
 * each request and handles success and failure, and the callbacks choose the next sub-step. The
 * path runs from server discovery (or the gate) to the signed manifest and the version check, then
 * to the diff against the local manifest, an optional patch list and a probe. Files are then
 * queued into the version folder, and counterB counts the files still outstanding.
 */
#include "workflow/states.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "context/remote_config.h"
#include "manifest/file_util.h"
#include "manifest/safe_write.h"
#include "workflow/content_check.h"
#include "workflow/file_moves.h"
#include "workflow/workflow.h"

namespace arden::workflow {

namespace {

// The sub-steps stored in counterA, in the order a pre-download normally passes through them.
enum SubStep : int {
  kDiscover = 1,
  kAskGate = 2,
  kFetchManifest = 3,
  kFetchPatchList = 4,
  kTransfer = kPreDownloadTransferStep,
  kFinish = 6,
  kFailed = 7,
};

}  // namespace

// This is empty-versioned until readNextManifest stores preDownloadVersion, so callers before that
// get the base folder only.
std::string PreDownloadState::versionFolder() const {
  const WorkflowValues& v = workflow.values();
  return joinPath(v.preDownloadFolder, v.preDownloadVersion);
}

void PreDownloadState::enter(State*) {
  const State* run = workflow.currentState();
  if (run && run->type() >= kPrepareState && run->type() <= kApplyUpdateState) {
    // A run is updating; queueing would cancel its transfers and leave it waiting for ever.
    // preDownloadRequested stays set, so the idle check starts the pre-download afterwards.
    counterA = 0;
    result = 0;
    workflow.windows().postToMainWindow(kMsgPreDownloadStatus, -1, -1);
    workflow.stopPreDownload(false);
    return;
  }
  // A positive result makes the next update() issue the discovery request.
  createFolderChain(workflow.values().preDownloadFolder);
  contentPending_ = false;
  counterA = kDiscover;
  result = 1;
  publishStep();
  workflow.windows().postToMainWindow(kMsgPreDownloadStatus, 2, 0);
}

// This only records the failure. The next update() sees kFailed with a negative result and reports
// it there.
void PreDownloadState::fail(int code, std::string message, std::string detail) {
  result = -1;
  counterA = kFailed;
  errorCode = code;
  errorMessage = std::move(message);
  errorDetail = std::move(detail);
}

// While the probe is pending, result is still kTransfer, so step shows 0. After queueTransfers
// sets result to 0, step becomes kTransfer.
void PreDownloadState::publishStep() {
  // Transfers are only running once they are queued; the probe before them is still checking.
  step = counterA == kTransfer && result != 0 ? 0 : counterA;
}

void PreDownloadState::update() {
  publishStep();
  WorkflowValues& v = workflow.values();
  TransferPort& transfer = workflow.transfer();
  // Each request case clears result before asking, so the request is issued once. onRequestDone
  // then sets the next sub-step or -1.
  if (result > 0) {
    switch (counterA) {
      case kDiscover:
        result = 0;
        transfer.useGateAddresses();
        workflow.deliverRequestDone(type(),
                                    transfer.downloadMemory(preDownloadDiscoveryPath(v.machineId)));
        return;
      case kAskGate:
        result = 0;
        transfer.useGateAddresses();
        workflow.deliverRequestDone(type(), transfer.downloadMemory(gatePath(
                                                v.gateKey, v.gameVersion, v.machineId, v.qaGate)));
        return;
      case kFetchManifest:
        result = 0;
        transfer.useContentAddresses();
        workflow.deliverRequestDone(type(), transfer.downloadMemory("version_map.txt"));
        return;
      case kFetchPatchList:
        result = 0;
        transfer.useContentAddresses();
        workflow.deliverRequestDone(type(), transfer.downloadMemory(patchPath(
                                                kGamePhase, v.gameVersion, "patch_list.txt")));
        return;
      // result is not cleared here. onProbeDone either queues the transfers, which sets it to 0,
      // or fails, which sets it to -1.
      case kTransfer:
        transfer.useContentAddresses();
        workflow.deliverProbeDone(
            type(), transfer.probeFile(patchPath(kGamePhase, v.gameVersion, "TORV.exe.patch")));
        return;
      case kFinish:
        finish();
        return;
      default:
        return;
    }
  }
  // The request flags are cleared so the idle check does not start this pre-download again. An
  // empty message, such as a gate answer with no servers, stops the state without a dialog.
  if (result < 0 && counterA == kFailed) {
    counterA = 0;
    workflow.windows().postToMainWindow(kMsgPreDownloadStatus, 0, 0);
    v.preDownloadRequested = false;
    v.preDownloadByHand = false;
    if (!errorMessage.empty()) {
      Workflow* wf = &workflow;
      const State* self = this;
      std::weak_ptr<const bool> alive = aliveToken();
      // The dialog may be answered long after a new run ended this state and a newer
      // pre-download took the slot: the answer ends only the state that failed.
      reportError("", "STRING_CONFIRM", [wf, self, alive](bool) {
        wf->post([wf, self, alive] {
          if (!alive.expired() && wf->preDownloadState() == self)
            wf->stopPreDownload(true);
        });
      });
    } else {
      workflow.stopPreDownload(true);
    }
    return;
  }
  // All queued files have arrived. The temporary manifest becomes predownload_version_map.txt only
  // if the links beneath could be cleared. Setting result to kFinish makes the next update() call
  // finish().
  if (result == 0 && counterA == kTransfer && counterB <= 0) {
    const std::string folder = versionFolder();
    const std::string temp = joinPath(folder, "tmp_predownload_version_map.txt");
    if (fileExists(temp) && clearLinksBeneath(workflow.values().preDownloadFolder,
                                              joinPath(folder, "predownload_version_map.txt")))
      std::rename(temp.c_str(), joinPath(folder, "predownload_version_map.txt").c_str());
    contentPending_ = false;
    counterA = kFinish;
    result = kFinish;
    workflow.telemetry().transferStep("done");
  }
}

void PreDownloadState::onRequestDone(int status,
                                     const std::string& url,
                                     const std::string& body,
                                     const std::string& message) {
  WorkflowValues& v = workflow.values();
  // Every path that picks no next sub-step leaves the state failed.
  result = -1;
  // Transport failures have fallbacks. A missing patch list means whole files are downloaded, and
  // failed discovery falls back to asking the gate. Any other failure ends the state.
  if (status < 0) {
    if (counterA == kFetchPatchList) {
      counterA = kTransfer;
      result = kTransfer;
    } else if (counterA == kDiscover) {
      counterA = kAskGate;
      result = kAskGate;
    } else {
      fail(status, "PreDlc Request:7 Failed:" + message, url);
    }
    return;
  }
  switch (counterA) {
    case kDiscover: {
      std::vector<std::string> servers;
      std::string error;
      // An unreadable discovery answer also falls back to the gate, not to failure.
      if (!parsePcAddresses(body, servers, error)) {
        counterA = kAskGate;
        result = kAskGate;
        return;
      }
      workflow.transfer().setContentAddresses(servers);
      counterA = kFetchManifest;
      result = kFetchManifest;
      return;
    }
    case kAskGate: {
      std::vector<std::string> content, servers;
      std::string error;
      if (!parseDlcAddresses(body, content, servers, error, true)) {
        fail(0, "PreDlc parse gate dlcAddr Failed:" + error, body);
        return;
      }
      // A gate that names no content servers ends the pre-download quietly, because the message is
      // empty.
      if (servers.empty()) {
        fail(0, "", "");
        return;
      }
      workflow.transfer().setContentAddresses(servers);
      counterA = kFetchManifest;
      result = kFetchManifest;
      return;
    }
    case kFetchManifest: {
      std::string error;
      // The manifest is only read after its signature check passes.
      if (!signedContentAccepted(workflow, "version_map.txt", ContentRole::kPreDownloadManifest,
                                 body, error)) {
        fail(0, "PreDlc Signature Failed:" + error, url);
        return;
      }
      readNextManifest(url, body);
      return;
    }
    case kFetchPatchList: {
      std::string error;
      if (!signedContentAccepted(workflow, patchPath(kGamePhase, v.gameVersion, "patch_list.txt"),
                                 ContentRole::kPatchList, body, error)) {
        fail(0, "PreDlc Signature Failed:" + error, url);
        return;
      }
      // An unreadable patch list is cleared. queueTransfers then sees an empty map and downloads
      // whole files.
      if (!parseVersionMap(body, v.versionMap(kPreDownloadPatchVersion), error))
        v.versionMap(kPreDownloadPatchVersion).clear();
      counterA = kTransfer;
      result = kTransfer;
      return;
    }
    default:
      fail(0, "PreDlc Request:7 Failed: unknown", url);
      return;
  }
}

void PreDownloadState::readNextManifest(const std::string&, const std::string& body) {
  WorkflowValues& v = workflow.values();
  VersionMap& next = v.versionMap(kRemotePreDownloadVersion);
  std::string error;
  if (!parseVersionMap(body, next, error)) {
    fail(0, "PreDlc parse remote Failed: :" + error, body);
    return;
  }
  // The version comes from the parsed map first and from the manifest text only when the map has
  // none.
  std::string version = mapVersion(next);
  if (version.empty())
    version = manifestTextVersion(body);
  if (!version.empty() && !isPlainFolderName(version)) {
    // The version names the folder the files are written to.
    fail(0, "PreDlc parse remote Failed: :unsafe version", version);
    return;
  }
  // Only a result of 1 lets the pre-download go on. The codes -7, -6 and -5 get their own language
  // texts, and any other code is shown as a number.
  const int c = compareVersions(version, v.gameVersion, v.targetGameVersion);
  if (c != 1) {
    WindowPort& windows = workflow.windows();
    if (c == -7)
      fail(0, windows.languageText("STRING_ERROR_DLC_OUTDATED"), "");
    else if (c == -6)
      fail(0, windows.languageText("STRING_ERROR_DLC_LAST"), "");
    else if (c == -5)
      fail(0, windows.languageText("STRING_ERROR_DLC_FIRST"), "");
    else
      fail(0, "PreDlc check failed:" + std::to_string(c), "");
    return;
  }
  v.preDownloadVersion = version;
  const std::string folder = versionFolder();
  // Links are cleared before the temporary manifest is written. It is written only when a
  // pre-download was requested; a check alone leaves the disk untouched.
  clearLinksBeneath(v.preDownloadFolder, joinPath(folder, "tmp_predownload_version_map.txt"));
  if (v.preDownloadRequested)
    writeWholeFile(joinPath(folder, "tmp_predownload_version_map.txt"), body);
  VersionMap& pending = v.versionMap(kUpdatePreDownloadVersion);
  pending.clear();
  VersionMap& local = v.versionMap(kLocalGameVersion);
  // If the local manifest cannot be loaded, pending stays empty and the state goes to finish as if
  // nothing were missing.
  if (loadVersionMap(joinPath(v.gamePath, "version_map.txt"), local, error)) {
    std::vector<std::string> removed;
    diffVersionMaps(local, next, pending, removed);
  }
  if (pending.empty()) {
    counterA = kFinish;
    result = kFinish;
    return;
  }
  contentPending_ = true;
  // A check without a request stops here. contentPending_ makes finish report that content is
  // waiting.
  if (!v.preDownloadRequested) {
    counterA = kFinish;
    result = kFinish;
    return;
  }
  v.versionMap(kPreDownloadPatchVersion).clear();
  // The patch list is only fetched when patches are enabled and the installed version is known;
  // otherwise whole files are queued.
  if (v.patchOption > 0 && !v.gameVersion.empty()) {
    counterA = kFetchPatchList;
    result = kFetchPatchList;
  } else {
    counterA = kTransfer;
    result = kTransfer;
  }
}

void PreDownloadState::onProbeDone(int status,
                                   const std::string& url,
                                   bool exists,
                                   const std::string& message) {
  // Only the first failure is recorded; a state that already failed keeps its error.
  if (status < 0) {
    if (result >= 0)
      fail(status, message, url);
    return;
  }
  workflow.setPatchSuffixFound(exists);
  queueTransfers();
}

void PreDownloadState::queueTransfers() {
  WorkflowValues& v = workflow.values();
  TransferPort& transfer = workflow.transfer();
  transfer.useContentAddresses();
  // Earlier transfers are cancelled and the statistics reset before the batch is counted. counterB
  // starts at the number of pending files, so with 3 entries it starts at 3.
  transfer.cancelAll(1);
  result = 0;
  transfer.resetStatistics();
  const VersionMap& pending = v.versionMap(kUpdatePreDownloadVersion);
  const VersionMap& patches = v.versionMap(kPreDownloadPatchVersion);
  const bool usePatches = v.patchOption > 0 && !patches.empty();
  const std::string folder = versionFolder();
  counterB = static_cast<int32_t>(pending.size());
  int64_t total = 0;
  // Copied: a synchronous completion may change the maps while the loop runs.
  const VersionMap entries = pending;
  for (const auto& [name, entry] : entries) {
    std::string localName = name;
    std::string remotePath = name;
    std::string md5 = entry.md5;
    int64_t size = entry.size;
    auto patch = usePatches ? patches.find(name) : patches.end();
    // For a patched file, the local name gets the patch suffix, the remote path points under the
    // patch folder, and the patch's md5 and size replace the file's.
    if (patch != patches.end()) {
      localName = name + workflow.patchSuffix();
      remotePath = patchPath(kGamePhase, v.gameVersion, localName);
      md5 = patch->second.md5;
      size = patch->second.size;
    }
    const std::string target = productPath(folder, localName);
    // An empty product path means the name would leave the version folder, so the whole batch
    // fails.
    if (target.empty()) {
      fail(0, "Unsafe path", name);
      return;
    }
    total += size;
    transfer.downloadFile(remotePath, target, md5, size, type());
    // A download that failed synchronously has already called fail, so queueing stops.
    if (result < 0)
      return;
  }
  // beginBatch returns the bytes already present, and the window receives them with the batch
  // total.
  const int64_t done = transfer.beginBatch(total);
  publishStep();
  workflow.windows().postToMainWindow(kMsgDownloadBatch, total, done);
  workflow.windows().postToMainWindow(kMsgPreDownloadStatus, 2, 1);
  workflow.windows().postToGame(kMsgGamePreDownload, 0, kGamePreDownloadQueued);
}

void PreDownloadState::onFileDownloaded(int status,
                                        const std::string& path,
                                        const std::string& message) {
  // Each finished file counts down counterB. update() finishes once it reaches 0 with result 0.
  if (status >= 0) {
    --counterB;
    return;
  }
  if (result >= 0)
    fail(status, message, path);
}

void PreDownloadState::onProgress(double speed) {
  workflow.transfer().reportSpeedSample(speed);
}

void PreDownloadState::finish() {
  WorkflowValues& v = workflow.values();
  WindowPort& windows = workflow.windows();
  counterA = 0;
  result = 0;
  // contentPending_ is still true only after a check found files it did not download. Otherwise
  // the version is recorded once in preDownloadFolders, and the window and the game are told it is
  // complete.
  if (contentPending_) {
    windows.postToMainWindow(kMsgPreDownloadStatus, 1, 0);
  } else {
    auto& folders = v.preDownloadFolders;
    if (std::find(folders.begin(), folders.end(), v.preDownloadVersion) == folders.end())
      folders.push_back(v.preDownloadVersion);
    windows.postToMainWindow(kMsgPreDownloadStatus, 3, 0);
    windows.postToGame(kMsgGamePreDownload, 0, kGamePreDownloadFinished);
  }
  v.preDownloadRequested = false;
  v.preDownloadByHand = false;
  workflow.stopPreDownload(true);
}

void PreDownloadState::exit(State*) {
  // Leaving during the transfer sub-step cancels the queued files so they do not keep running.
  if (counterA == kTransfer)
    workflow.transfer().cancelAll(0);
  counterA = 0;
  counterB = 0;
  result = 0;
}

}  // namespace arden::workflow
