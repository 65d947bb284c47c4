#include "ui/dialogs/msg_box.h"

#include "ui/toolkit/control.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/messages.h"
#include "ui/toolkit/ui_task.h"

namespace arden {

void setDialogText(ui::Control* control, const DialogText& text) {
  if (!control)
    return;
  if (text.isId)
    control->setTextId(text.value);
  else
    control->setText(text.value);
}

MsgBox* MsgBox::show(ui::Window* owner, MsgBoxContent content, Callback callback) {
  auto* box = new MsgBox(std::move(content));
  if (!box->create(owner, "MsgBox")) {
    delete box;
    return nullptr;
  }
  box->callback_ = std::move(callback);
  box->showModalFake(owner);
  return box;
}

void MsgBox::initWindow() {
  attachEvent(ui::EventType::kClick, [this](ui::EventArgs* args) {
    const std::string& name = args->sender->name();
    if (name == "btn_yes")
      answer(1);
    else if (name == "btn_no" || name == "btn_close")
      answer(0);
    return true;
  });
  setDialogText(findControl("title"), content_.title);
  setDialogText(findControl("content"), content_.content);
  setDialogText(findControl("detail"), content_.detail);

  ui::Control* yes = findControl("btn_yes");
  ui::Control* no = findControl("btn_no");
  if (!yes || !no)
    return;  // the texts still show; there is nothing to press
  setDialogText(yes, content_.yesButton);
  setDialogText(no, content_.noButton);
  yes->setVisible(!content_.yesButton.value.empty());
  no->setVisible(!content_.noButton.value.empty());
  if (content_.swapLooks)
    swapButtonLooks();
  if (!content_.yesButton.value.empty())
    yes->setFocus();
  else
    no->setFocus();
}

// The primary look goes to "no" when the safe answer is the one to encourage.
void MsgBox::swapButtonLooks() {
  auto* yes = findControl<ui::Button>("btn_yes");
  auto* no = findControl<ui::Button>("btn_no");
  if (!yes || !no)
    return;
  for (int s = ui::kStateNormal; s < ui::kStateCount; ++s) {
    const auto state = static_cast<ui::ControlState>(s);
    const std::string yesImage = yes->stateImage(state), noImage = no->stateImage(state);
    const std::string yesColor = yes->stateTextColor(state), noColor = no->stateTextColor(state);
    yes->setStateImage(state, noImage);
    no->setStateImage(state, yesImage);
    yes->setStateTextColor(state, noColor);
    no->setStateTextColor(state, yesColor);
  }
}

void MsgBox::answer(int result) {
  if (answered_)
    return;
  answered_ = true;
  close(result);
  // Posted after the close, so the callback runs once the box has gone.
  if (Callback callback = std::move(callback_))
    ui::postUiTask([callback = std::move(callback), result] { callback(result); });
}

int64_t MsgBox::onKeyDown(uint32_t, uint64_t key, int64_t, bool& handled) {
  handled = key == ui::kKeyEscape;
  if (handled)
    answer(0);
  return 0;
}

int64_t MsgBox::onSysCommand(uint32_t msg, uint64_t command, int64_t lParam, bool& handled) {
  if (command == ui::kScClose) {
    handled = true;
    answer(0);
    return 0;
  }
  return WindowImplBase::onSysCommand(msg, command, lParam, handled);
}

// A close that did not come through answer (the owner going away) still answers no.
int64_t MsgBox::onClose(uint32_t, uint64_t, int64_t, bool& handled) {
  handled = false;
  if (!answered_) {
    answered_ = true;
    if (Callback callback = std::move(callback_))
      ui::postUiTask([callback = std::move(callback)] { callback(0); });
  }
  return 0;
}

}  // namespace arden
