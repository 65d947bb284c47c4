/*
 * Implements the main form's window factory with the dialogs module's forms. Each open call
 * reports whether its form was created. The download popup is handed back behind a handle that
 * checks the form's alive flag, because the toolkit deletes that form itself when it closes.
 */
#include "shell/shell_windows.h"

#include "ui/dialogs/predlc_forms.h"
#include "ui/dialogs/setting_form.h"
#include "ui/dialogs/setup_path_form.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace arden {
namespace {

// The popup belongs to the toolkit, which deletes it when it closes; the handle only talks to it
// while it is still open.
class PopupHandle final : public PreDlcPopup {
 public:
  // The weak pointer comes from the form's own flag, which expires when the toolkit destroys the
  // form. From then on, every call on the handle does nothing.
  explicit PopupHandle(PreDlcPopupForm* form) : form_(form), alive_(form->aliveFlag()) {}
  void setBytesText(const std::string& text) override {
    if (open())
      form_->setBytesText(text);
  }
  void setTimeAndSpeed(const std::string& time, const std::string& speed) override {
    if (open())
      form_->update(time, speed);
  }
  void close(int result) override {
    if (open())
      form_->close(result);
  }

 private:
  bool open() const { return !alive_.expired(); }
  PreDlcPopupForm* form_;
  std::weak_ptr<bool> alive_;
};

}  // namespace

bool ShellWindows::openSettings(ui::WindowImplBase* owner, Done done) {
  return SettingForm::show(owner, context_, std::move(done)) != nullptr;
}

bool ShellWindows::openSetupPath(ui::WindowImplBase* owner, Done done) {
  return SetupPathForm::show(owner, context_, std::move(done)) != nullptr;
}

bool ShellWindows::openPreDlc(ui::WindowImplBase* owner, Done done) {
  return PreDlcForm::show(owner, context_, std::move(done)) != nullptr;
}

std::unique_ptr<PreDlcPopup> ShellWindows::openPreDlcPopup(ui::WindowImplBase* owner,
                                                           const ui::UiRect& anchor,
                                                           const std::string& bytes,
                                                           const std::string& time,
                                                           const std::string& speed) {
  // The popup form places itself from an anchor in the main window's client coordinates.
  const ui::UiRect window = owner ? owner->screenRect() : ui::UiRect{};
  PreDlcPopupForm* form =
      PreDlcPopupForm::show(anchor.left - window.left, anchor.top - window.top, bytes, time, speed);
  // When the form could not be shown, the caller gets null rather than a handle.
  if (!form)
    return nullptr;
  return std::make_unique<PopupHandle>(form);
}

void ShellWindows::refreshSettingsPages() {
  // Does nothing when no window is found under that name or the one found is not a SettingForm.
  if (auto* settings = dynamic_cast<SettingForm*>(ui::GlobalManager::findWindow("SettingForm")))
    settings->refreshPages();
}

}  // namespace arden
