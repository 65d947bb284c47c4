/*
 * Compares the local and remote version maps for one phase and picks the next step. enter chooses
 * the map keys and manifest paths for the phase and fills the update map with diffVersionMaps.
 * update trims that map, by the resume list for the game or by handling a local-only skin for the
 * launcher. It then goes to a fetch step, after a free-space check for the game, or, when nothing
 * differs, promotes a staged manifest and finishes. RequestPatchState fetches the signed patch
 * list for the installed base version. A refused list ends the run and removes the staged manifest
 * first.
 */
#include "workflow/states.h"

#include <algorithm>
#include <memory>

#include "manifest/file_util.h"
#include "workflow/content_check.h"
#include "workflow/file_moves.h"
#include "workflow/workflow.h"

namespace arden::workflow {

namespace {

// The step after the comparison when files differ.
std::unique_ptr<State> fetchStep(Workflow& workflow, int phase) {
  const WorkflowValues& v = workflow.values();
  const std::string& base = phase == kGamePhase ? v.gameVersion : v.launcherVersion;
  // Patches need an installed base version to patch from. Without one, or with patches off, files
  // are fetched whole.
  if (v.patchOption > 0 && !base.empty())
    return std::make_unique<RequestPatchState>(phase);
  return std::make_unique<DownloadFilesState>(phase);
}

}  // namespace

void CheckVersionState::enter(State*) {
  WorkflowValues& v = workflow.values();
  workflow.windows().postToMainWindow(kMsgStateEntered, 0, 0);
  const std::string& folder = phase == kGamePhase ? v.gamePath : v.launcherFolder;
  if (phase == kGamePhase) {
    localKey_ = kLocalGameVersion;
    remoteKey_ = kRemoteGameVersion;
    updateKey_ = kUpdateGameVersion;
    manifestPath_ = joinPath(folder, "version_map.txt");
    tempManifestPath_ = joinPath(folder, "tmp_version_map.txt");
  } else {
    localKey_ = kLocalLauncherVersion;
    remoteKey_ = kRemoteLauncherVersion;
    updateKey_ = kUpdateLauncherVersion;
    manifestPath_ = joinPath(folder, "launcher_version_map.txt");
    tempManifestPath_ = joinPath(folder, "tmp_launcher_version_map.txt");
  }
  localOnly_.clear();
  diffVersionMaps(v.versionMap(localKey_), v.versionMap(remoteKey_), v.versionMap(updateKey_),
                  localOnly_);
  workflow.windows().postToMainWindow(kMsgStepProgress, 0, 100);
  // The comparison is synchronous, so the state is ready on the first update.
  result = 1;
}

void CheckVersionState::update() {
  if (result == 0)
    return;
  WorkflowValues& v = workflow.values();
  VersionMap& updateMap = v.versionMap(updateKey_);
  const std::string applyListPath = joinPath(v.updateFolder, "apply_list.txt");

  if (phase == kGamePhase) {
    std::string version;
    std::vector<std::string> applied;
    // With a matching version, files a killed run already applied are removed from the update map
    // and are not fetched again. A list for another version is deleted.
    if (readApplyList(applyListPath, version, applied)) {
      if (version != v.targetGameVersion) {
        std::remove(applyListPath.c_str());
      } else {
        for (const std::string& name : applied)
          updateMap.erase(name);
      }
    }
  } else {
    // A skin that exists only locally is deleted, and marker -1 records that it was deleted. Every
    // other local-only name is left in place.
    auto skin = std::find(localOnly_.begin(), localOnly_.end(), "resources.zip");
    if (skin != localOnly_.end()) {
      localOnly_.erase(skin);
      const std::string localSkin = joinPath(v.launcherFolder, "resources.zip");
      if (fileExists(localSkin)) {
        std::remove(localSkin.c_str());
        v.skinReloadMarker = -1;
      }
    }
  }

  if (!updateMap.empty()) {
    // Clears any patch map from an earlier round before the fetch step fills it anew.
    v.versionMap(phase == kGamePhase ? kGamePatchVersion : kLauncherPatchVersion).clear();
    if (phase == kGamePhase) {
      Workflow* wf = &workflow;
      const int phaseCopy = phase;
      int64_t downloadBytes = 0;
      for (const auto& [name, entry] : updateMap)
        downloadBytes += std::max<int64_t>(0, entry.size);
      const bool enough =
          workflow.windows().checkSpaceForUpdate(downloadBytes, [wf, phaseCopy](bool goOn) {
            if (!goOn)
              return;
            wf->post([wf, phaseCopy] {
              wf->values().errorReported = false;
              wf->setState(fetchStep(*wf, phaseCopy));
            });
          });
      if (!enough) {
        workflow.setState(
            std::make_unique<ExceptionState>(errorCode, errorMessage, errorDetail, false));
        return;
      }
    }
    // Also reached when the check reports enough space, and for the launcher phase, which has no
    // space check.
    workflow.setState(fetchStep(workflow, phase));
    return;
  }

  // Nothing differs, so a staged manifest left by an earlier run is promoted. For the game the
  // resume list goes with it.
  if (fileExists(tempManifestPath_)) {
    if (copyIntoPlace(tempManifestPath_, manifestPath_)) {
      std::remove(tempManifestPath_.c_str());
      if (phase == kGamePhase) {
        v.loadGameVersion();
        std::remove(applyListPath.c_str());
      } else {
        v.loadLauncherVersion();
      }
    }
  }
  finishToEnterGame();
}

void CheckVersionState::exit(State*) {
  localOnly_.clear();
}

void RequestPatchState::enter(State*) {
  WorkflowValues& v = workflow.values();
  patchKey_ = phase == kGamePhase ? kGamePatchVersion : kLauncherPatchVersion;
  // The patch map is emptied first, so a failed request leaves no patches and the download fetches
  // whole files.
  v.versionMap(patchKey_).clear();
  result = 0;
  const std::string& base = phase == kGamePhase ? v.gameVersion : v.launcherVersion;
  workflow.transfer().useContentAddresses();
  remotePath_ = patchPath(phase, base, "patch_list.txt");
  RequestResult answer = workflow.transfer().downloadMemory(remotePath_);
  // The request is synchronous. deliverRequestDone passes the answer to onRequestDone.
  workflow.deliverRequestDone(type(), answer);
}

void RequestPatchState::onRequestDone(int status,
                                      const std::string& url,
                                      const std::string& body,
                                      const std::string&) {
  // Result defaults to -1. A transport failure leaves refused_ false, so update falls through to
  // downloading whole files.
  result = -1;
  if (status < 0)
    return;
  std::string error;
  if (!signedContentAccepted(workflow, remotePath_, ContentRole::kPatchList, body, error)) {
    refused_ = true;
    errorMessage = "Signature Failed:" + error;
    errorDetail = url;
    return;
  }
  parseVersionMap(body, workflow.values().versionMap(patchKey_), error);
  result = 1;
}

void RequestPatchState::update() {
  if (result == 0)
    return;
  // A patch list that fails its signature stops the run: its patches cannot be trusted, and
  // quietly fetching whole files would hide the tampering.
  if (refused_) {
    // The manifest this run staged beside the product goes too: a refused run leaves the folder
    // as it found it.
    const WorkflowValues& v = workflow.values();
    const std::string staged = phase == kGamePhase
                                   ? joinPath(v.gamePath, "tmp_version_map.txt")
                                   : joinPath(v.launcherFolder, "tmp_launcher_version_map.txt");
    std::remove(staged.c_str());
    if (phase == kGamePhase)
      workflow.setState(
          std::make_unique<ExceptionState>(errorCode, errorMessage, errorDetail, true));
    else
      workflow.setState(std::make_unique<EnterGameState>());
    return;
  }
  // Reached on success and on any failure that is not a refusal.
  workflow.setState(std::make_unique<DownloadFilesState>(phase));
}

}  // namespace arden::workflow
