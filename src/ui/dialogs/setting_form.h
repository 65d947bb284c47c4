#pragma once

// The settings window: three sections in one scrolling page list with a tab list that jumps to
// a section and follows the scroll position. The general section edits a pending copy of the
// user settings applied on confirm; the other sections act at once. UI thread only; the toolkit
// owns the window once created.

#include <array>
#include <functional>
#include <string>

#include "context/settings.h"
#include "ui/dialogs/modal_dialog.h"

namespace ui {
class ListBox;
}

namespace arden {

class LauncherContext;

namespace SettingComponents {
class TabPage;
}

class SettingForm : public ModalDialog {
 public:
  static SettingForm* show(ui::Window* owner, LauncherContext& context, Callback callback);

  std::string getSkinFolder() override { return "setting"; }
  std::string getSkinFile() override { return "skin.xml"; }
  std::string getWindowClassName() const override { return "SettingForm"; }

  LauncherContext& context() { return context_; }
  UserSettings& pending() { return pending_; }
  int currentSection() const { return current_; }
  // Highlights a section's tab and scrolls its page into view.
  void selectSection(int index);
  // Runs refresh of every page (the main window's refresh notice).
  void refreshPages();
  void confirm();
  void cancel();

 protected:
  void initWindow() override;
  void onEscape() override;
  bool onReturn() override;
  void onCloseCommand() override { cancel(); }

 private:
  explicit SettingForm(LauncherContext& context) : context_(context) {}
  void highlightTab(int index);
  void pagesScrolled();
  void end(int result);
  bool editingSpeed() const;

  LauncherContext& context_;
  UserSettings pending_;
  ui::ListBox* tabs_ = nullptr;
  ui::ListBox* pages_ = nullptr;
  std::array<SettingComponents::TabPage*, 3> pageObjects_{};
  int current_ = -1;
  int scrollTarget_ = -1;  // where a section selection is scrolling to
};

}  // namespace arden
