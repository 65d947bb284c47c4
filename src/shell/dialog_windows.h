#pragma once

// The dialogs as the main window and the context ask for them: the windows the main window
// opens, and the host that shows the context's message and options boxes. UI thread only.

#include <memory>

#include "ui/main/main_form_windows.h"

namespace arden {

class LauncherContext;
class DialogHost;

class DialogWindows : public MainFormWindows {
 public:
  explicit DialogWindows(LauncherContext& context) : context_(context) {}

  bool openSettings(ui::WindowImplBase* owner, Done done) override;
  bool openSetupPath(ui::WindowImplBase* owner, Done done) override;
  bool openPreDlc(ui::WindowImplBase* owner, Done done) override;
  std::unique_ptr<PreDlcPopup> openPreDlcPopup(ui::WindowImplBase* owner,
                                               const ui::UiRect& anchor,
                                               const std::string& bytes,
                                               const std::string& time,
                                               const std::string& speed) override;
  void refreshSettingsPages() override;

 private:
  LauncherContext& context_;
};

// The message-box host the context hands its requests to, owned by the main window ("Launcher")
// when no other owner is named.
std::unique_ptr<DialogHost> makeDialogHost(LauncherContext& context);

}  // namespace arden
