#include "ui/dialogs/modal_dialog.h"

#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/messages.h"

namespace arden {

void ModalDialog::finish(int closeResult, bool report, int answer) {
  if (finished_)
    return;
  close(closeResult);
  settle(report, answer);
}

void ModalDialog::settle(bool report, int answer) {
  if (finished_)
    return;
  finished_ = true;
  // Posted after the close, so the callback runs once the dialog has gone.
  Callback callback = std::move(callback_);
  if (report && callback)
    ui::postUiTask([callback = std::move(callback), answer] { callback(answer); });
}

int64_t ModalDialog::onKeyDown(uint32_t, uint64_t key, int64_t, bool& handled) {
  handled = false;
  if (key == ui::kKeyEscape) {
    handled = true;
    onEscape();
  } else if (key == ui::kKeyReturn) {
    // A button or list item the keyboard moved to takes Enter itself; otherwise the dialog's
    // default answer.
    ui::Control* focused = focusedControl();
    const bool takesEnter =
        dynamic_cast<ui::Button*>(focused) || dynamic_cast<ui::ListContainerElement*>(focused);
    if (!(focused && focusVisible() && takesEnter))
      handled = onReturn();
  }
  return 0;
}

int64_t ModalDialog::onSysCommand(uint32_t msg, uint64_t command, int64_t lParam, bool& handled) {
  if (command == ui::kScClose) {
    handled = true;
    onCloseCommand();
    return 0;
  }
  return WindowImplBase::onSysCommand(msg, command, lParam, handled);
}

}  // namespace arden
