#pragma once

// A window-less stand-in for the main window, used only when the environment variable
// ARDEN_LAUNCHER_TEST_STANDIN_LOG names a file and the real main window could not be built. It
// publishes itself on the message bus like the main window and appends every message it receives
// to that file ("<message> <wParam> <lParam>" per line), so process tests can run a launcher
// before its window exists. UI thread.

#include <memory>
#include <string>

#include "context/ui_requests.h"

namespace arden {

class LauncherContext;

inline constexpr const char* kStandInLogVariable = "ARDEN_LAUNCHER_TEST_STANDIN_LOG";

class StandInWindow final : public WindowMessageHandler {
 public:
  // Null when the variable is not set.
  static std::unique_ptr<StandInWindow> fromEnvironment(LauncherContext& context);
  ~StandInWindow() override;
  void handleWindowMessage(int message,
                           int64_t wParam,
                           int64_t lParam,
                           const std::string& payload) override;

 private:
  StandInWindow(LauncherContext& context, std::string logPath);
  LauncherContext& context_;
  std::string logPath_;
  bool sawPopupRefresh_ = false;
};

}  // namespace arden
