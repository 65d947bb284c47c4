#pragma once

// A question with a group of radio options and one button; reports the selected index. Under
// the modal protocol like MsgBox. UI thread only; the toolkit owns the window once created.

#include <functional>
#include <string>
#include <vector>

#include "ui/dialogs/msg_box.h"
#include "ui/toolkit/window_impl_base.h"

namespace arden {

struct OptionsBoxContent {
  DialogText content;
  std::string groupName;
  std::vector<DialogText> options;
  DialogText button;
};

class OptionsBox : public ui::WindowImplBase {
 public:
  using Callback = std::function<void(int)>;

  static OptionsBox* show(ui::Window* owner, OptionsBoxContent content, Callback callback);

  std::string getSkinFolder() override { return "optionsbox"; }
  std::string getSkinFile() override { return "skin.xml"; }
  std::string getWindowClassName() const override { return "OptionsBox"; }

  int selectedIndex() const { return selected_; }

 protected:
  void initWindow() override;
  int64_t onKeyDown(uint32_t msg, uint64_t key, int64_t lParam, bool& handled) override;
  int64_t onSysCommand(uint32_t msg, uint64_t command, int64_t lParam, bool& handled) override;

 private:
  explicit OptionsBox(OptionsBoxContent content) : content_(std::move(content)) {}
  // Closes; reports the selection only when report is set.
  void finish(bool report);

  OptionsBoxContent content_;
  Callback callback_;
  int selected_ = 0;
  bool finished_ = false;
};

}  // namespace arden
