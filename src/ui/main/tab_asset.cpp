/*
 * The asset tab box's install-path, download and check pages. Each page looks up its own controls
 * when it is built, clears them on release, and redraws from the figures the main window routes to
 * it. The download page keeps its last total, done, speed and seconds-left figures, so a refresh
 * while paused can show them again. Its button asks the worker thread to toggle the transfer
 * engine's pause. The install-path page opens the install-path window and, if the answer passes
 * the space check, creates the game folder and starts the update.
 */
#include "ui/main/tab_asset.h"

#include <algorithm>
#include <limits>

#include "manifest/file_util.h"
#include "transfer/download_manager.h"
#include "ui/main/asset_text.h"
#include "ui/main/main_form.h"
#include "ui/main/tracking_sets.h"
#include "ui/toolkit/layout/global_manager.h"

namespace arden {

std::string langText(const std::string& id) {
  return ui::GlobalManager::langText(id);
}

// Out-of-range figures are clamped, so 130 shows 100 and -5 shows 0. A null bar is skipped.
void setPercent(ui::Progress* progress, int64_t percent) {
  if (progress)
    progress->setValue(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
}

namespace {

// The button's look and what a screen reader calls it both say what a click would do; a
// paused bar is disabled, so readers do not hear it as busy.
void showPauseOrResume(ui::Button* button, ui::Progress* progress, bool paused) {
  if (progress)
    progress->setEnabled(!paused);
  button->setAccessibleNameId(paused ? "STRING_ACC_RESUME" : "STRING_ACC_PAUSE");
  // The class is set only when it changes, so repeated reports of the same state leave the
  // button's look alone.
  if (button->className() != (paused ? "btn_continue" : "btn_pause"))
    button->setClass(paused ? "btn_continue" : "btn_pause", true);
}

}  // namespace

// --- install path ---

void TabAssetSetup::initPage() {
  title_ = findOwn<ui::Label>("text_title");
  path_ = findOwn<ui::Label>("text_set_path");
  button_ = findOwn<ui::Button>("btn_set_path");
  showTexts();
  if (button_) {
    button_->attachClick([this](ui::EventArgs* args) {
      // The handler acts only for the named button, even if other clicks bubble up to it.
      if (args->sender && args->sender->name() == "btn_set_path")
        onSetPath();
      return true;
    });
  }
}

void TabAssetSetup::releasePage() {
  path_ = nullptr;
}

void TabAssetSetup::refreshPage() {
  showTexts();
}

void TabAssetSetup::showTexts() {
  if (title_)
    title_->setTextId("STRING_SET_PATH");
  if (path_)
    path_->setText(form_.context().gamePath());
}

void TabAssetSetup::onSetPath() {
  MainFormWindows* windows = form_.windows();
  if (!windows)
    return;
  LauncherContext* context = &form_.context();
  // The callback holds the context rather than the page, so it does not depend on this page still
  // being built when the window answers.
  windows->openSetupPath(&form_, toWeakCallback([context](int result) {
    // A zero result or a failed space check leaves the install undone.
    if (result == 0 || !context->checkSpaceForInstall(nullptr))
      return;
    createFolderChain(context->gamePath());
    // An install from this page does not start the game afterwards.
    context->startGameUpdate(false, false);
    sendTrackingSet(TrackingSet::kInstall);
  }));
}

// --- download ---

void TabAssetDownload::initPage() {
  total_ = done_ = 0;
  bytesPerSecond_ = 0;
  secondsLeft_ = 0;
  info_ = findOwn<ui::Label>("text_download_info");
  time_ = findOwn<ui::Label>("text_download_time");
  speed_ = findOwn<ui::Label>("text_download_speed");
  progress_ = findOwn<ui::Progress>("progress");
  button_ = findOwn<ui::Button>("btn_download_ctrl");
  for (ui::Label* label : {info_, time_, speed_}) {
    if (label)
      label->setText("");
  }
  setPercent(progress_, 0);
  if (button_) {
    button_->attachClick([this](ui::EventArgs*) {
      // The button stays disabled until onPaused re-enables it. A second click therefore cannot
      // post a second toggle before the engine reports.
      button_->setEnabled(false);
      // The pause toggle runs on the worker thread, never on the UI thread.
      nbase::FrameworkThread::postTask(nbase::kThreadWorker,
                                       [] { DownloadManager::instance().togglePause(); });
      return true;
    });
  }
}

void TabAssetDownload::releasePage() {
  info_ = time_ = speed_ = nullptr;
  progress_ = nullptr;
  button_ = nullptr;
}

void TabAssetDownload::refreshPage() {
  if (info_)
    info_->setText(" ");
  if (speed_)
    speed_->setText("");
  if (time_)
    time_->setText(langText("STRING_RESOURCE_WAITING"));
  showButton(true);
  if (button_)
    showPauseOrResume(button_, progress_, form_.transfersPaused());
  // No speed reports arrive while paused, so the kept figures are redrawn here instead of leaving
  // the waiting text.
  if (form_.transfersPaused()) {
    showInfo();
    showSpeed();
    showTime();
  }
}

void TabAssetDownload::showButton(bool visible) {
  // Fading a control that already shows would start it again from transparent.
  if (button_ && button_->visibleFlag() != visible)
    button_->setFadeVisible(visible);
}

void TabAssetDownload::showInfo() {
  // A total of zero or less means no figures have arrived yet, and it would divide by zero.
  if (!info_ || total_ <= 0)
    return;
  // For example, 250 done of 1000 gives 25.0.
  const float percent = static_cast<float>(done_) / static_cast<float>(total_) * 100.0f;
  const std::string figures =
      downloadPercentText(percent, sizeText(done_), sizeText(total_), form_.turkish());
  const StateSnapshot state = form_.context().currentStateSnapshot();
  // This is the same launcher test the close question uses: a live state in the launcher phase.
  const bool launcher = state.type >= 0 && state.phase == kLauncherPhase;
  info_->setText(fillTemplate(
      langText(launcher ? "STRING_DOWNLOAD_LAUNCHER" : "STRING_DOWNLOAD_ASSET"), figures));
}

void TabAssetDownload::showSpeed() {
  if (speed_) {
    const int64_t speed = static_cast<int64_t>(
        std::min<uint64_t>(bytesPerSecond_, std::numeric_limits<int64_t>::max()));
    speed_->setText(fillTemplate(langText("STRING_DOWNLOAD_SPEED"), sizeText(speed)));
  }
}

void TabAssetDownload::showTime() {
  if (time_)
    time_->setText(fillTemplate(langText("STRING_DOWNLOAD_TIME"), timeText(secondsLeft_)));
}

void TabAssetDownload::onCheckProgress(int64_t, int64_t percent) {
  // The apply step reports here: its progress has no pause.
  showButton(false);
  setPercent(progress_, percent);
}

void TabAssetDownload::onSpeed(int64_t seconds, int64_t bytesPerSecond) {
  // A negative figure is no speed or time at all.
  secondsLeft_ = static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, 0x7FFFFFFF));
  bytesPerSecond_ = bytesPerSecond < 0 ? 0 : static_cast<uint64_t>(bytesPerSecond);
  showInfo();
  showSpeed();
  showTime();
}

void TabAssetDownload::onProgress(int64_t total, int64_t done) {
  // A negative result leaves both the kept figures and the bar unchanged.
  const float percent = progressPercent(total, done);
  if (percent < 0)
    return;
  total_ = total;
  done_ = done;
  showInfo();
  // The percentage is truncated, so 99.9 shows as 99.
  setPercent(progress_, static_cast<int64_t>(percent));
}

void TabAssetDownload::onPaused(bool paused) {
  if (!button_)
    return;
  button_->setEnabled(true);
  showPauseOrResume(button_, progress_, paused);
  // While paused, the speed text shows zero rather than the last measured rate.
  if (paused && speed_)
    speed_->setText(fillTemplate(langText("STRING_DOWNLOAD_SPEED"), "0.00KB"));
}

// --- check ---

void TabAssetCheck::initPage() {
  text_ = findOwn<ui::Label>("text_check_asset");
  progress_ = findOwn<ui::Progress>("progress");
  if (text_)
    text_->setText("");
  setPercent(progress_, 0);
}

void TabAssetCheck::releasePage() {
  text_ = nullptr;
}

void TabAssetCheck::onCheckProgress(int64_t counts, int64_t percent) {
  if (text_)
    text_->setText(countsText(counts));
  setPercent(progress_, percent);
}

}  // namespace arden
