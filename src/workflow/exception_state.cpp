#include "workflow/states.h"

#include <utility>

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
  workflow.values().errorReported = true;
  if (!showRetry)
    return;
  Workflow* wf = &workflow;
  reportError("STRING_CANCEL", "STRING_ERROR_RETRY", [wf](bool confirmed) {
    if (confirmed)
      wf->startGameUpdate(true, true);
  });
}

}  // namespace arden::workflow
