/*
 * Carries out the main window's dialog requests on the toolkit. Each open call shows its form for
 * the shared context and reports whether a window appeared. The progress popup comes back wrapped
 * in a handle that the caller owns. Before every call, that handle checks a weak flag taken from
 * the popup, so a popup the toolkit has already destroyed is skipped rather than touched. The
 * settings refresh and the dialog host find their windows by name through the global window
 * manager.
 */
#include "shell/dialog_windows.h"

#include "base/weak_callback.h"
#include "context/launcher_context.h"
#include "ui/dialogs/launcher_dialog_host.h"
#include "ui/dialogs/predlc_forms.h"
#include "ui/dialogs/setting_form.h"
#include "ui/dialogs/setup_path_form.h"
#include "ui/toolkit/global_manager.h"

namespace arden {
namespace {

// A popup handle that stops touching the window once the toolkit has destroyed it.
class PopupHandle : public PreDlcPopup {
 public:
  // The weak flag is taken here, while the popup is known to exist. Later calls test only the flag
  // before using popup_.
  explicit PopupHandle(PreDlcPopupForm* popup) : popup_(popup), alive_(popup->weakFlag()) {}
  void setBytesText(const std::string& text) override {
    if (!alive_.expired())
      popup_->setBytesText(text);
  }
  void setTimeAndSpeed(const std::string& time, const std::string& speed) override {
    if (!alive_.expired())
      popup_->update(time, speed);
  }
  void close(int result) override {
    if (!alive_.expired())
      popup_->close(result);
  }

 private:
  PreDlcPopupForm* popup_;
  nbase::WeakFlag alive_;
};

}  // namespace

bool DialogWindows::openSettings(ui::WindowImplBase* owner, Done done) {
  return SettingForm::show(owner, context_, std::move(done)) != nullptr;
}

bool DialogWindows::openSetupPath(ui::WindowImplBase* owner, Done done) {
  return SetupPathForm::show(owner, context_, std::move(done)) != nullptr;
}

bool DialogWindows::openPreDlc(ui::WindowImplBase* owner, Done done) {
  return PreDlcForm::show(owner, context_, std::move(done)) != nullptr;
}

std::unique_ptr<PreDlcPopup> DialogWindows::openPreDlcPopup(ui::WindowImplBase* owner,
                                                            const ui::UiRect& anchor,
                                                            const std::string& bytes,
                                                            const std::string& time,
                                                            const std::string& speed) {
  if (!owner)
    return nullptr;
  const ui::UiRect main = owner->screenRect();
  // The popup is placed at the anchor's offset from the owner's top-left corner: an anchor at left
  // 500 with the owner at left 300 gives x 200.
  PreDlcPopupForm* popup = PreDlcPopupForm::show(anchor.left - main.left, anchor.top - main.top,
                                                 bytes, time, speed);
  if (!popup)
    return nullptr;
  return std::make_unique<PopupHandle>(popup);
}

void DialogWindows::refreshSettingsPages() {
  // When no window of that name is open, or the window found is not a SettingForm, nothing
  // happens.
  if (auto* form = dynamic_cast<SettingForm*>(ui::GlobalManager::findWindow("SettingForm")))
    form->refreshPages();
}

std::unique_ptr<DialogHost> makeDialogHost(LauncherContext& context) {
  return std::make_unique<LauncherDialogHost>(
      context, [] { return ui::GlobalManager::findWindow("Launcher"); });
}

}  // namespace arden
