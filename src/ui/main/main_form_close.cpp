// MainForm: closing, hiding, showing, exiting, the tray icon and its balloons.

#include "platform/balloon_record.h"
#include "ui/main/main_form.h"
#include "ui/toolkit/layout/global_manager.h"
#include "workflow/workflow.h"

namespace arden {

namespace {

constexpr int kTrayDoubleClick = 515;
constexpr int kTrayRightButton = 516;
constexpr int kShutdownOptionExit = 1;

}  // namespace

bool MainForm::workInProgress() const {
  const StateSnapshot s = context_.currentStateSnapshot();
  if (s.type >= 0 && s.phase == kLauncherPhase)
    return true;
  if (s.type >= kPrepareState && s.type <= kApplyUpdateState)
    return true;
  return context_.preDownloadSnapshot().type >= 0;
}

void MainForm::requestClose() {
  if (!context_.userSettings().closeToHide && workInProgress()) {
    MessageBoxRequest request;
    request.titleId = "STRING_NOTICE";
    request.contentId = "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD";
    request.noButtonId = "STRING_CANCEL";
    request.yesButtonId = "STRING_CONFIRM";
    request.swapLooks = true;
    request.onAnswer = toWeakCallback([this](int answer) {
      if (answer == 1)
        closeOrHide();
    });
    context_.showMessageBox(std::move(request));
    return;
  }
  closeOrHide();
}

void MainForm::closeOrHide() {
  if (!(context_.firstRun && context_.firstRunPending)) {
    sendMessage(context_.userSettings().closeToHide ? kMsgHide : kMsgExit, 0, 0);
    return;
  }
  // Asked at most once per run, and only on a first run.
  context_.firstRunPending = false;
  OptionsBoxRequest request;
  request.contentId = "STRING_SHUT_OPTION_NOTICE";
  request.groupName = "shutdown_options";
  // Without a tray host "keep running" can only mean the taskbar, and the question says so.
  request.optionIds = {trayShown() ? "STRING_SHUT_OPTION_TRAYICON" : "STRING_SHUT_OPTION_MINIMIZE",
                       "STRING_SHUT_OPTION_EXIT"};
  request.buttonId = "STRING_CONFIRM";
  LauncherContext* context = &context_;
  request.onAnswer = toWeakCallback([this, context](int index) {
    UserSettings settings = context->userSettings();
    settings.closeToHide = index != kShutdownOptionExit;
    context->setUserSettings(settings);
    context->saveUserSettings();
    context->postToMainWindow(kMsgRefreshAll, 0, 0);
    sendMessage(index == kShutdownOptionExit ? kMsgExit : kMsgHide, 0, 0);
  });
  context_.showOptionsBox(std::move(request));
}

void MainForm::onShow(int64_t wParam, int64_t lParam) {
  if (isMinimized())
    restore();
  else
    showWindow(true, true);
  activateWindow();
  // The window may have been hidden while the pointer was over the close button.
  if (closeButton_) {
    closeButton_->setHot(false);
    closeButton_->setPushed(false);
  }
  if (wParam != 1 && wParam != 2)
    return;
  const StateSnapshot s = context_.currentStateSnapshot();
  const bool idle = s.type < 0 || (s.phase == kGamePhase &&
                                   !(s.type >= kPrepareState && s.type <= kApplyUpdateState));
  if (!idle)
    return;
  if (wParam == 1)
    context_.startGameUpdate(lParam == 1, false);
  else
    context_.startLauncherCheck();
}

bool MainForm::trayShown() const {
  return tray_ && tray_->hostPresent();
}

void MainForm::onHide() {
  if (ui::Window* settings = ui::GlobalManager::findWindow("SettingForm"))
    settings->sendMessage(ui::kWmSysCommand, ui::kScClose, 0);
  // A window hidden with no tray icon to bring it back would be lost until the next start.
  if (trayShown())
    showWindow(false, false);
  else
    minimize();
}

void MainForm::onTrayHostChange(bool present) {
  context_.trayHostPresent = present;
  if (windows_ && ui::GlobalManager::findWindow("SettingForm"))
    windows_->refreshSettingsPages();
  // The tray host went away while the window was hidden in it: keep it reachable.
  if (!present && !isVisible()) {
    showWindow(true, false);
    minimize();
  }
}

void MainForm::onExit() {
  workflow::quitRequested() = true;
  close(0);
}

void MainForm::onTray(int64_t lParam) {
  switch (lParam & 0xFFFF) {
    case kTrayDoubleClick:
      sendMessage(kMsgShow, 2, 0);
      return;
    case kTrayRightButton:
      // The desktop's tray host shows the menu itself.
      return;
    default:
      return;
  }
}

void MainForm::createTray() {
  tray_ = ui::Services::createTrayIcon();
  trayItems_.clear();
  if (!tray_)
    return;
  // The program's own icon, as the window shows it: it comes from the executable, not the disk.
  tray_->create(ui::GlobalManager::applicationIcon(), "");
  std::vector<ui::TrayMenuItem> items = {
      {static_cast<unsigned>(kMsgShow), ui::GlobalManager::langText("STRING_NOTIFYTRAY_OPEN")},
      {static_cast<unsigned>(kMsgExit), ui::GlobalManager::langText("STRING_NOTIFYTRAY_EXIT")},
  };
  if (tray_->setMenu(items))
    trayItems_ = items;
  tray_->onCommand = toWeakCallback([this](unsigned id) { sendMessage(ui::kWmCommand, id, 0); });
  tray_->onActivate = toWeakCallback([this] { sendMessage(kMsgTray, 0, kTrayDoubleClick); });
  tray_->onHostChange = toWeakCallback([this](bool present) { onTrayHostChange(present); });
}

void MainForm::removeTray() {
  trayItems_.clear();
  if (tray_) {
    tray_->onCommand = nullptr;
    tray_->onActivate = nullptr;
    tray_->onHostChange = nullptr;
    tray_->remove();
    tray_.reset();
  }
}

void MainForm::onBalloon(int64_t dwData, const std::string& payload) {
  if (dwData != 0 || !tray_)
    return;
  BalloonRecord record;
  std::string error;
  if (!parseBalloonRecord(payload, record, error))
    return;
  // Only a whole path means a file; anything else leaves the desktop's own sound.
  const std::string sound = record.soundFile.rfind('/', 0) == 0 ? record.soundFile : "";
  tray_->showBalloon(record.title, record.text, sound);
}

}  // namespace arden
