#include "ui/dialogs/options_box.h"

#include <memory>

#include "ui/toolkit/box.h"
#include "ui/toolkit/control.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/messages.h"
#include "ui/toolkit/ui_task.h"

namespace arden {

OptionsBox* OptionsBox::show(ui::Window* owner, OptionsBoxContent content, Callback callback) {
  auto* box = new OptionsBox(std::move(content));
  if (!box->create(owner, "OptionsBox")) {
    delete box;
    return nullptr;
  }
  box->callback_ = std::move(callback);
  box->showModalFake(owner);
  return box;
}

void OptionsBox::initWindow() {
  attachEvent(ui::EventType::kClick, [this](ui::EventArgs* args) {
    const std::string& name = args->sender->name();
    if (name == "btn_ok")
      finish(true);
    else if (name == "btn_close")
      finish(false);
    return true;
  });
  setDialogText(findControl("content"), content_.content);
  if (auto* list = findControl<ui::Box>("option_vlist")) {
    for (size_t i = 0; i < content_.options.size(); ++i) {
      auto option = std::make_unique<ui::Option>();
      ui::Option* raw = option.get();
      if (!list->addAt(std::move(option), static_cast<int>(i)))
        continue;
      raw->setClass("btn_radio");
      raw->setGroup(content_.groupName);
      setDialogText(raw, content_.options[i]);
      raw->setUserDataText(std::to_string(i));
      if (static_cast<int>(i) == selected_)
        raw->selected(true, false);
      raw->attachSelect([this, raw](ui::EventArgs*) {
        selected_ = std::stoi(raw->userDataText());
        return true;
      });
    }
  }
  if (ui::Control* ok = findControl("btn_ok")) {
    setDialogText(ok, content_.button);
    ok->setFocus();
  }
}

void OptionsBox::finish(bool report) {
  if (finished_)
    return;
  finished_ = true;
  close(report ? 1 : 0);
  Callback callback = std::move(callback_);
  if (report && callback)
    ui::postUiTask([callback = std::move(callback), index = selected_] { callback(index); });
}

int64_t OptionsBox::onKeyDown(uint32_t, uint64_t key, int64_t, bool& handled) {
  handled = key == ui::kKeyEscape;
  if (handled)
    finish(false);
  return 0;
}

// The title-bar close still reports the choice; only Esc and "btn_close" withdraw it.
int64_t OptionsBox::onSysCommand(uint32_t msg, uint64_t command, int64_t lParam, bool& handled) {
  if (command == ui::kScClose) {
    handled = true;
    finish(true);
    return 0;
  }
  return WindowImplBase::onSysCommand(msg, command, lParam, handled);
}

}  // namespace arden
