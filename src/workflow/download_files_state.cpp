#include "workflow/states.h"

#include <memory>

#include "manifest/file_util.h"
#include "manifest/safe_write.h"
#include "transfer/resume_record.h"
#include "workflow/block_heal.h"
#include "workflow/file_moves.h"
#include "workflow/workflow.h"

namespace arden::workflow {

void DownloadFilesState::enter(State*) {
  if (phase == kLauncherPhase) {
    startBatch();
    return;
  }
  const WorkflowValues& v = workflow.values();
  workflow.transfer().useContentAddresses();
  ProbeResult probe =
      workflow.transfer().probeFile(patchPath(phase, v.gameVersion, "TORV.exe.patch"));
  workflow.deliverProbeDone(type(), probe);
}

void DownloadFilesState::onProbeDone(int status,
                                     const std::string& url,
                                     bool exists,
                                     const std::string& message) {
  if (status < 0) {
    result = -1;
    errorCode = status;
    errorMessage = message;
    errorDetail = url;
    return;
  }
  workflow.setPatchSuffixFound(exists);
  startBatch();
}

void DownloadFilesState::startBatch() {
  WorkflowValues& v = workflow.values();
  TransferPort& transfer = workflow.transfer();
  workflow.windows().postToMainWindow(kMsgStateEntered, 0, 0);
  const VersionMap& updateMap =
      v.versionMap(phase == kGamePhase ? kUpdateGameVersion : kUpdateLauncherVersion);
  const VersionMap& patchMap =
      v.versionMap(phase == kGamePhase ? kGamePatchVersion : kLauncherPatchVersion);
  const std::string& base = phase == kGamePhase ? v.gameVersion : v.launcherVersion;
  result = 0;
  // Cancelling a pre-download's transfers without ending it would leave it waiting for ever (a
  // disk-space "continue" can resume a run while a pre-download is under way).
  workflow.interruptPreDownload();
  transfer.useContentAddresses();
  transfer.cancelAll(0);

  bool takeOver = false;
  std::string sourceFolder;
  if (phase == kGamePhase) {
    sourceFolder = joinPath(v.preDownloadFolder, v.targetGameVersion);
    takeOver = isPlainFolderName(v.targetGameVersion) && isDirectory(sourceFolder);
    // The first round of this run has told the user already.
    if (takeOver && !workflow.wholeFileRound &&
        fileExists(joinPath(sourceFolder, "tmp_predownload_version_map.txt"))) {
      Workflow* wf = &workflow;
      workflow.windows().showMessageBox(
          {"STRING_ERROR_NOTICE", "STRING_ERROR_DLC_CLOSE", "", "", "STRING_CONFIRM"},
          [wf](bool) { wf->windows().postToMainWindow(kMsgPreDownloadStatus, 0, 0); });
    }
  }
  transfer.resetStatistics();
  counterA = 0;

  BlockHealer healer(workflow, v.targetGameVersion);
  const bool usePatches = v.patchOption > 0 && !patchMap.empty();
  int64_t total = 0;
  for (const auto& [name, entry] : updateMap) {
    std::string localName = name;
    std::string remotePath = name;
    std::string md5 = entry.md5;
    int64_t size = entry.size;
    if (usePatches) {
      auto patch = patchMap.find(name);
      if (patch != patchMap.end()) {
        localName = name + workflow.patchSuffix();
        remotePath = patchPath(phase, base, localName);
        md5 = patch->second.md5;
        size = patch->second.size;
      }
    }
    const std::string target = productPath(v.updateFolder, localName);
    if (target.empty()) {
      result = -1;
      errorMessage = "Unsafe path";
      errorDetail = name;
      return;
    }
    clearLinksBeneath(v.updateFolder, target);
    if (takeOver && takeOverPreDownloaded(sourceFolder, v.updateFolder, localName, md5,
                                          v.preDlcCheck || !v.contentKey.empty())) {
      continue;
    }
    // A whole file that a killed run moved into place without recording it is not fetched
    // again; the apply step records it. Files of another size are never read.
    if (phase == kGamePhase && localName == name && !fileExists(target)) {
      const std::string installed = productPath(v.gamePath, name);
      // A link standing there is no installed file, whatever it points to.
      if (!installed.empty() && clearLinksBeneath(v.gamePath, installed) &&
          alreadyInPlace(installed, md5, size))
        continue;
    }
    ++counterA;
    // A copy of the right size in the game folder is healed: only its differing blocks travel.
    // A staged file with its own record resumes instead, and a finished one is kept.
    if (phase == kGamePhase && localName == name && !resumeRecordMatches(target, md5) &&
        !alreadyInPlace(target, md5, size)) {
      const std::string installed = productPath(v.gamePath, name);
      std::vector<ByteSpan> spans;
      const int64_t bytes = !installed.empty() && clearLinksBeneath(v.gamePath, installed)
                                ? healer.plan(name, entry, installed, spans)
                                : -1;
      if (bytes >= 0) {
        total += bytes;
        transfer.healFile(remotePath, target, installed, md5, size, spans, type());
        continue;
      }
    }
    total += size;
    transfer.downloadFile(remotePath, target, md5, size, type());
  }
  const int64_t done = transfer.beginBatch(total);
  workflow.windows().postToMainWindow(kMsgDownloadBatch, total, done);
}

void DownloadFilesState::onFileDownloaded(int status,
                                          const std::string& path,
                                          const std::string& message) {
  if (status < 0) {
    result = -1;
    errorCode = status;
    errorMessage = message;
    errorDetail = path;
    return;
  }
  ++counterB;
}

void DownloadFilesState::update() {
  if (result < 0) {
    if (phase == kGamePhase)
      workflow.setState(
          std::make_unique<ExceptionState>(errorCode, errorMessage, errorDetail, true));
    else
      workflow.setState(std::make_unique<EnterGameState>());
    return;
  }
  if (counterB < counterA)
    return;
  // A whole-file round finishes a download the first round has reported already.
  if (!workflow.wholeFileRound)
    reportDownloadFinished();
  workflow.setState(std::make_unique<ApplyUpdateState>(phase));
}

void DownloadFilesState::reportDownloadFinished() {
  workflow.telemetry().transferStep("done");
  if (phase == kGamePhase) {
    if (workflow.values().firstInstall)
      workflow.telemetry().transferMilestone("17", "download_game_finish", true);
    else
      workflow.telemetry().transferMilestone("22", "update_game_finish", true);
  }
}

void DownloadFilesState::exit(State*) {
  counterA = 0;
  counterB = 0;
}

}  // namespace arden::workflow
