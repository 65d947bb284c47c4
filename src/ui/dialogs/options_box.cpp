/*
 * Fills the options box: one radio option per id in a shared group, the current choice preselected
 * and the OK button focused. Clicks on OK or close go to choose.
 */
#include "ui/dialogs/options_box.h"

#include <memory>

#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/control.h"
#include "ui/toolkit/widgets/label.h"

namespace arden {

OptionsBox* OptionsBox::show(ui::Window* owner, OptionsBoxContent content, Callback callback) {
  return openModal(std::unique_ptr<OptionsBox>(new OptionsBox(std::move(content))), owner,
                   std::move(callback));
}

void OptionsBox::initWindow() {
  attachEvent(ui::EventType::kClick, [this](ui::EventArgs* args) {
    const std::string& name = args->sender->name();
    if (name == "btn_ok")
      choose(true);
    else if (name == "btn_close")
      choose(false);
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
      // The index is stored as text so the select handler maps it back to a position in
      // content_.options, even when an earlier addAt failed.
      raw->setUserDataText(std::to_string(i));
      // selected_ holds the initial choice; only the matching option starts selected.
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

}  // namespace arden
