/*
 * Builds the pre-download confirmation dialog and the small popup of pre-download figures.
 * PreDlcForm fills its size and free-space labels from the launcher context and finishes with 1 on
 * confirm or 0 on cancel and close; show hands the new form to openModal. PreDlcPopupForm::show
 * finds the main window, creates the popup owned by it, positions it with placement, and then
 * writes its three labels. update and setBytesText rewrite those labels later while the popup
 * stays open.
 */
#include "ui/dialogs/predlc_forms.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/working_folders.h"
#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "platform/disk_space.h"
#include "ui/toolkit/hosts/window_host.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/layout/lang_table.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"

namespace arden {
namespace {

constexpr int kArabicLanguageIndex = 13;
constexpr int kPopupGap = 5;

}  // namespace

PreDlcForm* PreDlcForm::show(ui::Window* owner, LauncherContext& context, Callback callback) {
  return openModal(std::unique_ptr<PreDlcForm>(new PreDlcForm(context)), owner,
                   std::move(callback));
}

void PreDlcForm::initWindow() {
  // Every click is reported as handled, whichever control sent it; only the three named buttons
  // end the dialog.
  attachEvent(ui::EventType::kClick, [this](ui::EventArgs* args) {
    const std::string& name = args->sender->name();
    if (name == "btn_confirm")
      finish(1);
    else if (name == "btn_cancel" || name == "btn_close")
      finish(0);
    return true;
  });
  // Both value labels are blanked first, so a failed space query leaves the label empty rather
  // than with the layout's own text.
  auto* size = findControl<ui::Label>("text_size_value");
  auto* space = findControl<ui::Label>("text_space_value");
  if (size)
    size->setText("");
  if (space)
    space->setText("");
  // Rows are mirrored only when the language index equals kArabicLanguageIndex.
  if (context_.userSettings().languageType == kArabicLanguageIndex)
    mirrorRowsForRightToLeft();
  if (size)
    size->setText(formatSize(context_.preDownloadTotal.load()));
  // The free space is asked for the absolute, normalized pre-download folder; if absolute fails or
  // freeSpaceOf returns false, the space label stays blank.
  std::error_code ec;
  const std::string folder =
      std::filesystem::absolute(preDownloadFolder(), ec).lexically_normal().string();
  int64_t freeBytes = 0;
  if (space && !ec && freeSpaceOf(folder, freeBytes))
    space->setText(formatSize(freeBytes));
}

// Right-to-left reading puts the value before its title.
void PreDlcForm::mirrorRowsForRightToLeft() {
  for (const char* row : {"size_box", "space_box"}) {
    auto* box = findControl<ui::Box>(row);
    if (!box)
      continue;
    box->setAttribute("halign", "right");
    // Only a row of exactly two items is reordered: moving item 1 to index 0 swaps title and
    // value. Other rows are still right-aligned.
    if (box->count() == 2)
      box->moveItem(1, 0);
  }
}

ui::UiRect PreDlcPopupForm::placement(const ui::UiRect& mainRect,
                                      int anchorY,
                                      const ui::UiSize& size,
                                      double dpiScale) {
  // Example: with dpiScale 1.5, the gap is lround(7.5) = 8. For mainRect right 1000 and top 100,
  // anchorY 400 and size 200x80, left = 1000-8-200 = 792 and top = 100+400-8-80 = 412, giving
  // {792, 412, 992, 492}. Both are clamped at 0.
  const int gap = static_cast<int>(std::lround(kPopupGap * dpiScale));
  const int left = std::max(0, mainRect.right - gap - size.cx);
  const int top = std::max(0, mainRect.top + anchorY - gap - size.cy);
  return {left, top, left + size.cx, top + size.cy};
}

PreDlcPopupForm* PreDlcPopupForm::show(int anchorX,
                                       int anchorY,
                                       const std::string& bytesText,
                                       const std::string& timeText,
                                       const std::string& speedText) {
  (void)anchorX;  // the popup keeps to the main window's right edge
  auto* main = dynamic_cast<ui::WindowImplBase*>(ui::GlobalManager::findWindow("Launcher"));
  // A hidden or minimized main window yields no popup.
  if (!main || !main->isVisible() || main->isMinimized())
    return nullptr;
  auto* popup = new PreDlcPopupForm();
  if (!popup->create(main, "PreDlcPopupForm")) {
    delete popup;
    return nullptr;
  }
  // Owned by the main window and kept out of the taskbar and the focus chain, so window managers
  // place it where asked and the player's typing stays where it was.
  popup->host()->setOwner(main->host(), false);
  popup->host()->setPopup(true);
  // The popup's own rectangle is read only for the size its skin gave it.
  const ui::UiRect mine = popup->screenRect();
  popup->setScreenRect(placement(main->screenRect(), anchorY, {mine.width(), mine.height()},
                                 ui::GlobalManager::dpiScale()));
  popup->showWindow(true, false);
  popup->setBytesText(bytesText);
  popup->update(timeText, speedText);
  return popup;
}

void PreDlcPopupForm::initWindow() {
  // Placeholder figures stay only until show writes the real ones.
  setLabel("text_dlc_size", "(0.00GB/0.00GB)");
  setLabel("text_dlc_time", "00:00:00");
  setLabel("text_dlc_speed", "0.00MB/S");
}

void PreDlcPopupForm::setLabel(const char* name, const std::string& text) {
  // A missing control is skipped without error.
  if (ui::Control* label = findControl(name))
    label->setText(text);
}

void PreDlcPopupForm::update(const std::string& timeText, const std::string& speedText) {
  setLabel("text_dlc_time", timeText);
  setLabel("text_dlc_speed", speedText);
}

void PreDlcPopupForm::setBytesText(const std::string& bytesText) {
  setLabel("text_dlc_size", bytesText);
}

}  // namespace arden
