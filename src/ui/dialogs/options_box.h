#pragma once

// A question with a group of radio options and one button; reports the selected index. Under
// the modal protocol like MsgBox. UI thread only; the toolkit owns the window once created.

#include <functional>
#include <string>
#include <vector>

#include "ui/dialogs/modal_dialog.h"
#include "ui/dialogs/msg_box.h"

namespace arden {

struct OptionsBoxContent {
  DialogText content;
  std::string groupName;
  std::vector<DialogText> options;
  DialogText button;
};

class OptionsBox : public ModalDialog {
 public:
  static OptionsBox* show(ui::Window* owner, OptionsBoxContent content, Callback callback);

  std::string getSkinFolder() override { return "optionsbox"; }
  std::string getSkinFile() override { return "skin.xml"; }
  std::string getWindowClassName() const override { return "OptionsBox"; }

  int selectedIndex() const { return selected_; }

 protected:
  void initWindow() override;
  void onEscape() override { choose(false); }
  // The title-bar close still reports the choice; only Esc and "btn_close" withdraw it.
  void onCloseCommand() override { choose(true); }

 private:
  explicit OptionsBox(OptionsBoxContent content) : content_(std::move(content)) {}
  // Closes; reports the selection only when report is set.
  void choose(bool report) { finish(report ? 1 : 0, report, selected_); }

  OptionsBoxContent content_;
  int selected_ = 0;
};

}  // namespace arden
