/*
 * Runs the install-path dialog. initWindow wires the buttons and labels, then shows the saved game
 * path without storing it. A folder chosen in the picker goes to showFolder with store set.
 * showFolder makes the path absolute and normal and reads its free space. When storing, it vets
 * the folder as a parent with parentFolderProblem, saves the parent plus kGameFolderName as the
 * game path, reloads the game version and asks the main window to refresh. Every refusal ends in a
 * notice message box and leaves the settings unchanged.
 */
#include "ui/dialogs/setup_path_form.h"

#include <filesystem>

#include "context/folder_check.h"
#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "platform/disk_space.h"
#include "ui/dialogs/msg_box.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/layout/lang_table.h"
#include "ui/toolkit/widgets/label.h"

namespace arden {

// Trailing slashes are trimmed, but a lone "/" is kept, and then exactly one slash is put back.
// For example, "/games//" becomes "/games/Ardenvale Game", "/" becomes "/Ardenvale Game", and an
// empty parent also yields "/Ardenvale Game".
std::string installFolderFor(const std::string& parent) {
  std::string folder = parent;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder + kGameFolderName;
}

const char* freeSpaceColour(int64_t freeBytes) {
  // The comparison is strict, so exactly kInstallNeedBytes (4 GiB) free still gets the normal
  // colour.
  return freeBytes < kInstallNeedBytes ? "red" : "graya2";
}

// The game folder is created inside the parent later; refuse now what would fail then, so the
// setting never names a place the install cannot use.
std::string parentFolderProblem(const std::string& parent) {
  // The parent's own state is checked first; a non-empty text id means it is unusable.
  if (std::string problem = folderStateTextId(folderState(parent)); !problem.empty())
    return problem;
  // An install folder left from before must itself take the new files.
  const std::string existing = installFolderFor(parent);
  // The error_code overload keeps exists from throwing; if the check fails, the folder counts as
  // absent and the parent's result stands.
  std::error_code ec;
  if (std::filesystem::exists(existing, ec))
    return folderStateTextId(folderState(existing));
  return {};
}

SetupPathForm* SetupPathForm::show(ui::Window* owner, LauncherContext& context, Callback callback) {
  // The constructor is private, so this is the only way to open the dialog; openModal is given the
  // new form together with the callback.
  return openModal(std::unique_ptr<SetupPathForm>(new SetupPathForm(context)), owner,
                   std::move(callback));
}

void SetupPathForm::initWindow() {
  // One handler serves every click and picks the action by control name. Install answers 1 and
  // close answers 0, matching onReturn.
  attachEvent(ui::EventType::kClick, [this](ui::EventArgs* args) {
    const std::string& name = args->sender->name();
    if (name == "btn_change")
      pickFolder();
    else if (name == "btn_ok")
      finish(1);
    else if (name == "btn_close")
      finish(0);
    return true;
  });
  pathLabel_ = findControl<ui::Label>("text_set_path");
  needLabel_ = findControl<ui::Label>("lable_need_space");
  freeLabel_ = findControl<ui::Label>("lable_free_space");
  // This only displays the path; with store false nothing is saved and the parent checks are
  // skipped.
  showFolder(context_.gamePath(), false);
}

void SetupPathForm::notice(const std::string& textId) {
  MsgBoxContent content;
  content.title = DialogText::id("STRING_ERROR_NOTICE");
  content.content = DialogText::id(textId);
  content.yesButton = DialogText::id("STRING_CONFIRM");
  // With a null callback the box only informs; nothing runs when it closes.
  MsgBox::show(this, std::move(content), nullptr);
}

bool SetupPathForm::showFolder(const std::string& path, bool store) {
  std::error_code ec;
  // If absolute fails, ec is set, and the check below turns that into the disk-space notice.
  const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  int64_t freeBytes = 0;
  // Free space is read for the chosen folder itself, not for the install folder that will be made
  // inside it.
  if (path.empty() || ec || !freeSpaceOf(absolute, freeBytes)) {
    notice("STRING_ERROR_INVALID_DISKSPACE");
    return false;
  }
  std::string folder = absolute;
  if (store) {
    if (std::string problem = parentFolderProblem(absolute); !problem.empty()) {
      notice(problem);
      return false;
    }
    folder = installFolderFor(absolute);
    // The settings are copied, changed and written back, then saved. The game version is reloaded
    // because the new folder may hold a different install.
    UserSettings settings = context_.userSettings();
    settings.gamePath = folder;
    context_.setUserSettings(settings);
    context_.saveUserSettings();
    context_.loadGameVersion();
    context_.postToMainWindow(kMsgRefresh, 0, 0);
  }
  // Each label may be missing from the skin, so each one is set only if it was found.
  if (pathLabel_)
    pathLabel_->setText(folder);
  if (needLabel_)
    needLabel_->setText(ui::formatText(ui::GlobalManager::langText("STRING_INSTALL_NEED_SPACE"),
                                       {formatSize(kInstallNeedBytes)}));
  if (freeLabel_) {
    freeLabel_->setText(ui::formatText(ui::GlobalManager::langText("STRING_INSTALL_FREE_SPACE"),
                                       {formatSize(freeBytes)}));
    freeLabel_->setStateTextColor(ui::kStateNormal, freeSpaceColour(freeBytes));
    freeLabel_->invalidate();
  }
  return true;
}

void SetupPathForm::pickFolder() {
  // The weak flag lets an answer that arrives after the window is gone be dropped. A cancelled
  // pick or an empty folder is ignored as well.
  nbase::WeakFlag weak = weakFlag();
  ui::Services::folderPicker().pickFolder(this, ui::GlobalManager::langText("STRING_SELECT_PATH"),
                                          context_.gamePath(),
                                          [this, weak](bool chosen, const std::string& folder) {
                                            if (weak.expired() || !chosen || folder.empty())
                                              return;
                                            showFolder(folder, true);
                                          });
}

}  // namespace arden
