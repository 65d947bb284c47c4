#pragma once

// The launcher's message box: a title, a text, an optional detail and up to two buttons. Runs
// under the modal protocol of ui::WindowImplBase; the answer (1 yes, 0 no) is posted to the UI
// thread after the box has gone. UI thread only; the toolkit owns the window once created.

#include <functional>
#include <string>

#include "ui/dialogs/modal_dialog.h"

namespace arden {

// A text shown either through the language table (isId) or as it stands.
struct DialogText {
  std::string value;
  bool isId = false;
  static DialogText id(std::string id) { return {std::move(id), true}; }
  static DialogText literal(std::string text) { return {std::move(text), false}; }
};

struct MsgBoxContent {
  DialogText title, content, detail;
  DialogText noButton, yesButton;
  bool swapLooks = false;
};

class MsgBox : public ModalDialog {
 public:
  // Creates the box as a child of owner and shows it modally. Returns the box, or null when it
  // could not be created; callback is kept only on success.
  static MsgBox* show(ui::Window* owner, MsgBoxContent content, Callback callback);

  std::string getSkinFolder() override { return "msgbox"; }
  std::string getSkinFile() override { return "skin.xml"; }
  std::string getWindowClassName() const override { return "MsgBox"; }

  // Answers and closes; a second answer is ignored.
  void answer(int result) { finish(result); }

 protected:
  void initWindow() override;
  int64_t onClose(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled) override;

 private:
  explicit MsgBox(MsgBoxContent content) : content_(std::move(content)) {}
  void swapButtonLooks();
  // Shows the detail in the text's place, or the text again.
  void toggleDetail();

  MsgBoxContent content_;
};

// Sets a control's text by id or literally.
void setDialogText(ui::Control* control, const DialogText& text);

}  // namespace arden
