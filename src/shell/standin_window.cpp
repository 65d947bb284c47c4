/*
 * Lets a test stand in for the main window. When the log variable names a file, this object is
 * attached to the context as its main window and logs each message it receives.
 */
#include "shell/standin_window.h"

#include <cstdlib>
#include <fstream>

#include "context/launcher_context.h"

namespace arden {

std::unique_ptr<StandInWindow> StandInWindow::fromEnvironment(LauncherContext& context) {
  const char* path = std::getenv(kStandInLogVariable);
  // An empty value counts as unset.
  if (!path || !*path)
    return nullptr;
  std::unique_ptr<StandInWindow> window(new StandInWindow(context, path));
  context.attachMainWindow(window.get());
  return window;
}

StandInWindow::StandInWindow(LauncherContext& context, std::string logPath)
    : context_(context), logPath_(std::move(logPath)) {}

StandInWindow::~StandInWindow() {
  // Detaches only while it is still the attached window, so a main window attached later stays in
  // place.
  if (context_.mainWindow() == this)
    context_.attachMainWindow(nullptr);
}

void StandInWindow::handleWindowMessage(int message,
                                        int64_t wParam,
                                        int64_t lParam,
                                        const std::string&) {
  // 2425 arrives twice a second; its first arrival is all a test needs to see.
  if (message == 2425) {
    if (sawPopupRefresh_)
      return;
    sawPopupRefresh_ = true;
  }
  // The file is reopened in append mode for each message, so each line is written out when the
  // stream closes at the end of the call.
  std::ofstream log(logPath_, std::ios::app);
  log << message << ' ' << wParam << ' ' << lParam << '\n';
}

}  // namespace arden
