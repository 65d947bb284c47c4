#pragma once

// Shows the message and options boxes the context queues, owned by the requested window or the
// main window. UI thread only.

#include <functional>

#include "context/ui_requests.h"

namespace ui {
class Window;
}

namespace arden {

class LauncherContext;

class LauncherDialogHost : public DialogHost {
 public:
  // mainWindow answers the main window when it is open, else null.
  LauncherDialogHost(LauncherContext& context, std::function<ui::Window*()> mainWindow);

  void showMessageBox(const MessageBoxRequest& request) override;
  void showOptionsBox(const OptionsBoxRequest& request) override;

 private:
  ui::Window* ownerFor(void* requested) const;

  LauncherContext& context_;
  std::function<ui::Window*()> mainWindow_;
};

}  // namespace arden
