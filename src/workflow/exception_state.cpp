/*
 * Puts the workflow into its failure state: it marks the error reported, marks an offline start
 * when a network failure meets an installed game, and can offer a retry that starts the game
 * update again.
 */
#include "workflow/states.h"

#include <utility>

#include "manifest/file_util.h"
#include "transfer/network_failure.h"
#include "workflow/workflow.h"

namespace arden::workflow {

ExceptionState::ExceptionState(int code, std::string message, std::string detail, bool withDialog)
    : WorkflowState(kGamePhase) {
  errorCode = code;
  errorMessage = std::move(message);
  errorDetail = std::move(detail);
  showRetry = withDialog;
}

void ExceptionState::enter(State*) {
  workflow.windows().postToMainWindow(kMsgStateEntered, 0, 0);
  WorkflowValues& v = workflow.values();
  v.errorReported = true;
  // Without the servers an installed game still runs; the next start goes straight to it.
  if (failureOfMessage(errorMessage) != NetworkFailure::kNone &&
      fileExists(joinPath(v.gamePath, "version_map.txt")))
    workflow.offlineStart = true;
  if (!showRetry)
    return;
  Workflow* wf = &workflow;
  // A retry clears the offline start before restarting, so the new run does not go straight to the
  // game.
  reportError("STRING_CANCEL", "STRING_ERROR_RETRY", [wf](bool confirmed) {
    if (!confirmed)
      return;
    wf->offlineStart = false;
    wf->startGameUpdate(true, true);
  });
}

}  // namespace arden::workflow
