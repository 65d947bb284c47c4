#pragma once

// The windows the main window opens but does not build itself, made by the dialogs module: the
// settings window, the install-path window and the two pre-download windows. UI thread only.

#include <memory>
#include <string>

#include "ui/main/main_form_windows.h"

namespace arden {

class LauncherContext;

class ShellWindows final : public MainFormWindows {
 public:
  explicit ShellWindows(LauncherContext& context) : context_(context) {}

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

}  // namespace arden
