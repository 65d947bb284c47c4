#pragma once

// The two pre-download windows: PreDlcForm asks before a pre-download starts (confirm 1, cancel
// 0) and shows its size and the free space; PreDlcPopupForm is the small figures popup the
// pre-download page shows while the pointer rests on its hint. UI thread only; the toolkit owns
// both windows once created.

#include <functional>
#include <string>

#include "ui/dialogs/modal_dialog.h"
#include "ui/toolkit/layout/values.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace ui {
class Label;
}

namespace arden {

class LauncherContext;

class PreDlcForm : public ModalDialog {
 public:
  static PreDlcForm* show(ui::Window* owner, LauncherContext& context, Callback callback);

  std::string getSkinFolder() override { return "predlc"; }
  std::string getSkinFile() override { return "skin.xml"; }
  std::string getWindowClassName() const override { return "PreDlcForm"; }

 protected:
  void initWindow() override;
  bool onReturn() override {
    finish(1);
    return true;
  }

 private:
  explicit PreDlcForm(LauncherContext& context) : context_(context) {}
  void mirrorRowsForRightToLeft();

  LauncherContext& context_;
};

class PreDlcPopupForm : public ui::WindowImplBase {
 public:
  // Opens the popup over the main window ("Launcher"), its bottom right corner just above
  // the anchor (client coordinates of the main window). Null when the main window is not open and
  // visible.
  static PreDlcPopupForm* show(int anchorX,
                               int anchorY,
                               const std::string& bytesText,
                               const std::string& timeText,
                               const std::string& speedText);

  std::string getSkinFolder() override { return "predlc"; }
  std::string getSkinFile() override { return "popup_skin.xml"; }
  std::string getWindowClassName() const override { return "PreDlcPopupForm"; }

  void update(const std::string& timeText, const std::string& speedText);
  void setBytesText(const std::string& bytesText);
  // Where the popup goes for a main window rectangle, anchor and popup size.
  static ui::UiRect placement(const ui::UiRect& mainRect,
                              int anchorY,
                              const ui::UiSize& size,
                              double dpiScale);

 protected:
  void initWindow() override;

 private:
  PreDlcPopupForm() = default;
  void setLabel(const char* name, const std::string& text);
};

}  // namespace arden
