#pragma once

// The install-path window: shows where the game will go, the space it needs and the free space
// there, lets the user choose another parent folder (saved at once) and answers install (1) or
// cancel (0). UI thread only; the toolkit owns the window once created.

#include <cstdint>
#include <functional>
#include <string>

#include "ui/dialogs/modal_dialog.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace ui {
class Label;
}

namespace arden {

class LauncherContext;

inline constexpr const char* kGameFolderName = "Ardenvale Game";
inline constexpr int64_t kInstallNeedBytes = 4LL << 30;

// The install folder for a chosen parent folder.
std::string installFolderFor(const std::string& parent);
// The free-space label's colour: a warning below what the game needs.
const char* freeSpaceColour(int64_t freeBytes);
// Why a chosen parent cannot take the game, as a language id; empty when it can.
std::string parentFolderProblem(const std::string& parent);

class SetupPathForm : public ModalDialog {
 public:
  static SetupPathForm* show(ui::Window* owner, LauncherContext& context, Callback callback);

  std::string getSkinFolder() override { return "setup"; }
  std::string getSkinFile() override { return "skin.xml"; }
  std::string getWindowClassName() const override { return "SetupPathForm"; }

  // Shows a folder; with store, path is a parent folder whose install folder becomes the game
  // folder and is saved. False (after a message box) when the folder cannot be used.
  bool showFolder(const std::string& path, bool store);

 protected:
  void initWindow() override;
  bool onReturn() override {
    finish(1);
    return true;
  }

 private:
  explicit SetupPathForm(LauncherContext& context) : context_(context) {}
  void pickFolder();
  void notice(const std::string& textId);

  LauncherContext& context_;
  ui::Label* pathLabel_ = nullptr;
  ui::Label* needLabel_ = nullptr;
  ui::Label* freeLabel_ = nullptr;
};

}  // namespace arden
