#include "ui/dialogs/msg_box.h"

#include "ui/toolkit/widgets/control.h"
#include "ui/toolkit/widgets/label.h"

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
  return openModal(std::unique_ptr<MsgBox>(new MsgBox(std::move(content))), owner,
                   std::move(callback));
}

void MsgBox::initWindow() {
  attachEvent(ui::EventType::kClick, [this](ui::EventArgs* args) {
    const std::string& name = args->sender->name();
    if (name == "btn_details")
      toggleDetail();
    else if (name == "btn_yes")
      answer(1);
    else if (name == "btn_no" || name == "btn_close")
      answer(0);
    return true;
  });
  setDialogText(findControl("title"), content_.title);
  setDialogText(findControl("content"), content_.content);
  setDialogText(findControl("detail"), content_.detail);
  // A skin with a details link keeps the technical text behind it, off the sentence's lines.
  if (ui::Control* details = findControl("btn_details"); details && findControl("detail")) {
    details->setVisible(!content_.detail.value.empty());
    findControl("detail")->setVisible(false);
  }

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

void MsgBox::toggleDetail() {
  ui::Control* content = findControl("content");
  ui::Control* detail = findControl("detail");
  if (!content || !detail)
    return;
  const bool open = !detail->isVisible();
  detail->setVisible(open);
  content->setVisible(!open);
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

// A close that did not come through answer (the owner going away) still answers no.
int64_t MsgBox::onClose(uint32_t, uint64_t, int64_t, bool& handled) {
  handled = false;
  settle(true, 0);
  return 0;
}

}  // namespace arden
