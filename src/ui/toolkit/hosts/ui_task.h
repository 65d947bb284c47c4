#pragma once

// Runs a closure later on the UI thread (thread 0). Callable from any thread.

#include <functional>

namespace ui {

// Queued to the framework thread 0 when it runs; otherwise (tools and tests that drive the
// default main context themselves) to GLib's default main context, which thread 0 also uses.
void postUiTask(std::function<void()> task);
// Runs every pending task of the default main context without blocking (tests and tools).
void runPendingUiTasks();

}  // namespace ui
