#pragma once

// The windows the main window opens but does not build itself: the settings window, the
// install-path window and the two pre-download windows. Their module fills this interface in;
// until it does, the buttons that open them do nothing. UI thread only.

#include <functional>
#include <memory>
#include <string>

#include "ui/toolkit/layout/values.h"

namespace ui {
class WindowImplBase;
}

namespace arden {

// An open pre-download popup; dropping the handle does not close it.
class PreDlcPopup {
 public:
  virtual ~PreDlcPopup() = default;
  virtual void setBytesText(const std::string& text) = 0;
  virtual void setTimeAndSpeed(const std::string& time, const std::string& speed) = 0;
  // Closes the popup with a result; nothing once it is gone.
  virtual void close(int result) = 0;
};

class MainFormWindows {
 public:
  virtual ~MainFormWindows() = default;
  using Done = std::function<void(int result)>;
  // Each creates its window with owner as the owner, shows it modally and reports its result
  // through done on the UI thread. False when the window could not be created (done never runs).
  virtual bool openSettings(ui::WindowImplBase* owner, Done done) = 0;
  virtual bool openSetupPath(ui::WindowImplBase* owner, Done done) = 0;
  virtual bool openPreDlc(ui::WindowImplBase* owner, Done done) = 0;
  // The popup beside anchor (screen coordinates) with the three figure texts; null when none.
  virtual std::unique_ptr<PreDlcPopup> openPreDlcPopup(ui::WindowImplBase* owner,
                                                       const ui::UiRect& anchor,
                                                       const std::string& bytes,
                                                       const std::string& time,
                                                       const std::string& speed) = 0;
  // Each page of an open settings window refreshes itself (message 2126).
  virtual void refreshSettingsPages() = 0;
};

}  // namespace arden
