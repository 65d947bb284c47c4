#pragma once

// Base of the launcher's modal dialogs: opened on an owner under the modal protocol, answering
// once; the answer is posted to the UI thread so it runs after the dialog has gone. Esc answers 0
// and the title-bar close answers 0 unless a dialog says otherwise. UI thread only; the toolkit
// owns the window once it is open.

#include <functional>
#include <memory>

#include "ui/toolkit/widgets/window_impl_base.h"

namespace arden {

class ModalDialog : public ui::WindowImplBase {
 public:
  using Callback = std::function<void(int)>;

 protected:
  // Creates the dialog with owner as its parent and shows it modally; the callback is kept only
  // when that worked. Null when the window could not be made.
  template <typename T>
  static T* openModal(std::unique_ptr<T> dialog, ui::Window* owner, Callback callback) {
    if (!dialog->create(owner, dialog->getWindowClassName()))
      return nullptr;
    T* open = dialog.release();  // the toolkit's from here
    static_cast<ModalDialog*>(open)->callback_ = std::move(callback);
    open->showModalFake(owner);
    return open;
  }

  // Closes with result and reports it. Later calls do nothing.
  void finish(int result) { finish(result, true, result); }
  // Closes with closeResult; with report the callback hears answer.
  void finish(int closeResult, bool report, int answer);
  bool finished() const { return finished_; }
  // For a close that did not come through finish (the owner going away): reports answer once.
  void settle(bool report, int answer);

  // Key hooks: Esc answers 0; Enter is left to the focused control unless onReturn takes it.
  virtual void onEscape() { finish(0); }
  virtual bool onReturn() { return false; }
  // The title-bar close.
  virtual void onCloseCommand() { finish(0); }

  int64_t onKeyDown(uint32_t msg, uint64_t key, int64_t lParam, bool& handled) override;
  int64_t onSysCommand(uint32_t msg, uint64_t command, int64_t lParam, bool& handled) override;

 private:
  Callback callback_;
  bool finished_ = false;
};

}  // namespace arden
