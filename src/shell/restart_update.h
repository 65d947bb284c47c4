#pragma once

// The restart the update prompt asks for. The replacement process is started while the launcher
// still runs (it waits for the launcher to end before it touches anything), so a helper that
// cannot be copied or started is reported to the player, and the launcher stays open instead of
// closing for an update that will never come. UI thread.

#include "shell/self_replace.h"

namespace arden {

class LauncherContext;

// Starts the replacement of plan. False when it could not be started: the reason is on stderr
// and in a message box queued through the context.
bool startRestartReplacement(LauncherContext& context, const ReplacementPlan& plan);

}  // namespace arden
