#include "workflow/states.h"

#include <memory>

#include "manifest/file_util.h"
#include "workflow/content_check.h"
#include "workflow/workflow.h"

namespace arden::workflow {

void RequestRemoteState::enter(State*) {
  WorkflowValues& v = workflow.values();
  workflow.windows().postToMainWindow(kMsgStateEntered, 0, 0);
  std::string manifestName;
  if (phase == kGamePhase) {
    remoteKey_ = kRemoteGameVersion;
    tempManifestPath_ = joinPath(v.gamePath, "tmp_version_map.txt");
    manifestName = "version_map.txt";
  } else {
    remoteKey_ = kRemoteLauncherVersion;
    tempManifestPath_ = joinPath(v.launcherFolder, "tmp_launcher_version_map.txt");
    manifestName = "launcher_version_map.txt";
  }
  result = 0;
  workflow.transfer().useContentAddresses();
  RequestResult answer = workflow.transfer().downloadMemory(manifestName);
  workflow.deliverRequestDone(type(), answer);
  workflow.windows().postToMainWindow(kMsgStepProgress, 0, 95);
}

void RequestRemoteState::onRequestDone(int status,
                                       const std::string& url,
                                       const std::string& body,
                                       const std::string& message) {
  WorkflowValues& v = workflow.values();
  result = -1;
  if (status < 0) {
    errorCode = status;
    errorMessage = "Request Failed:" + message;
    errorDetail = url;
    return;
  }
  std::string error;
  const char* manifestName = phase == kGamePhase ? "version_map.txt" : "launcher_version_map.txt";
  const ContentRole role =
      phase == kGamePhase ? ContentRole::kGameManifest : ContentRole::kLauncherManifest;
  if (!signedContentAccepted(workflow, manifestName, role, body, error)) {
    errorMessage = "Signature Failed:" + error;
    errorDetail = url;
    return;
  }
  // The reader refuses unsafe paths, so nothing of a hostile manifest is ever acted upon.
  if (!parseVersionMap(body, v.versionMap(remoteKey_), error)) {
    errorMessage = "Load Failed:" + error;
    errorDetail = body;
    return;
  }
  createFolderChain(phase == kGamePhase ? v.gamePath : v.launcherFolder);
  writeWholeFile(tempManifestPath_, body);
  const std::string textVersion = manifestTextVersion(body);
  if (phase == kGamePhase) {
    v.targetGameVersion = mapVersion(v.versionMap(remoteKey_));
    // A manifest in the listed form keeps its version outside the entries.
    if (v.targetGameVersion.empty())
      v.targetGameVersion = textVersion;
  }
  if (fileExists(tempManifestPath_) && !textVersion.empty())
    v.fetchedManifestVersion = textVersion;
  result = 1;
}

void RequestRemoteState::update() {
  if (result > 0) {
    workflow.setState(std::make_unique<CheckVersionState>(phase));
  } else if (result < 0) {
    if (phase == kGamePhase)
      workflow.setState(
          std::make_unique<ExceptionState>(errorCode, errorMessage, errorDetail, true));
    else
      skipLauncherUpdate();
  }
}

void RequestRemoteState::skipLauncherUpdate() {
  // A launcher manifest that is unreachable leaves the launcher as it is, quietly; one its
  // signature refuses is a mirror serving the wrong thing, which the player is told about.
  if (errorMessage.rfind("Signature Failed:", 0) == 0)
    reportError("", "STRING_CONFIRM", nullptr);
  workflow.setState(std::make_unique<EnterGameState>());
}

}  // namespace arden::workflow
