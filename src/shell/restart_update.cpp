/*
 * Starts the replacement process for a restart. When it cannot be started, the error goes to
 * stderr and into an error message box queued with the error as its detail.
 */
#include "shell/restart_update.h"

#include <cstdio>

#include "context/launcher_context.h"

namespace arden {

bool startRestartReplacement(LauncherContext& context, const ReplacementPlan& plan) {
  std::string error;
  // No pid is asked for, because the launcher never waits on this child.
  if (startReplacementProcess(plan.program, plan.replaceExecutable, nullptr, &error))
    return true;
  std::fprintf(stderr, "launcher: the update could not be started: %s\n", error.c_str());
  MessageBoxRequest box;
  box.titleId = "STRING_ERROR_NOTICE";
  box.contentId = "STRING_UPDATE_NOT_STARTED";
  box.detailText = error;
  box.yesButtonId = "STRING_CONFIRM";
  context.showMessageBoxDetailed(std::move(box));
  return false;
}

}  // namespace arden
