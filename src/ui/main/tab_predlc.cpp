/*
 * Implements the pre-download pages. The offer page starts the pre-download, either directly when
 * a pending map allows a resume or after a confirmation window. The download page keeps the latest
 * speed, time, byte and percent figures and their texts, drives the pause button, the animated
 * title and a hover popup, and hands the kept texts to a popup opened later. The finished page
 * shows one text. Each page reports its status to the game through the launcher context. Control
 * pointers are looked up by name in initPage and cleared in releasePage, so every use checks them
 * for null first.
 */
#include "ui/main/tab_predlc.h"

#include <algorithm>
#include <string_view>

#include "telemetry/telemetry.h"
#include "transfer/download_manager.h"
#include "ui/main/asset_text.h"
#include "ui/main/main_form.h"
#include "ui/main/tab_asset.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "workflow/workflow_rules.h"

namespace arden {

namespace {

// Title suffixes for tick: dots_ cycles 0, 1, 2, 3, 0, so the running title gains one dot per tick
// and then starts bare again.
constexpr const char* kDots[] = {"", ".", "..", "..."};

// Makes every click inside box (the box itself included) run fn, except on skip. Plain controls
// and containers raise no click of their own, so for them the release of a press made on them
// counts.
void clicksActivate(ui::Box* box, ui::Control* skip, const std::function<void()>& fn) {
  // fn is captured by value, so each handler keeps its own copy after this call returns.
  box->forEach([&](ui::Control* c) {
    if (c == skip)
      return;
    c->attachEvent(c->isInteractive() ? ui::EventType::kClick : ui::EventType::kButtonUp,
                   [fn](ui::EventArgs*) {
                     fn();
                     return true;
                   });
  });
}

// The button's look and what a screen reader calls it both say what a click would do.
void setStyle(ui::Button* button, const char* style) {
  if (!button)
    return;
  const std::string_view s = style;
  // Any other style, such as btn_download_predlc, gets the start name.
  button->setAccessibleNameId(s == "btn_pause_predlc"      ? "STRING_ACC_PAUSE"
                              : s == "btn_continue_predlc" ? "STRING_ACC_RESUME"
                                                           : "STRING_ACC_PREDLC_START");
  // Repeated calls with the current style leave the class untouched.
  if (button->className() != style)
    button->setClass(style, true);
}

}  // namespace

void TabPreDlc::reportToGame() {
  // Pages that do not override this report kPreDlcNothing.
  sendStatus(kPreDlcNothing);
}

void TabPreDlc::sendStatus(int status) {
  form_.context().postToGame(kMsgGameStatus, 0, status);
}

void TabPreDlc::showOccupied() {
  // Every caller shows this notice after form_.workflowBusy() returned true.
  MessageBoxRequest request;
  request.titleId = "STRING_ERROR_NOTICE";
  request.contentId = "STRING_ERROR_DLC_OCCUPIED";
  request.yesButtonId = "STRING_CONFIRM";
  form_.context().showMessageBox(std::move(request));
}

// --- offer ---

void TabPreDlcBefore::initPage() {
  // A control missing from the layout stays null; refreshPage and the handlers check before use.
  info_ = findOwn<ui::Label>("text_info");
  button_ = findOwn<ui::Button>("btn_download_ctrl");
  hint_ = findOwn<ui::Box>("box_hint");
  if (auto* title = findOwn<ui::Label>("text_title"))
    title->setTextId("STRING_PREDLC_TITLE");
  if (button_) {
    button_->attachClick([this](ui::EventArgs*) {
      onDownload();
      return true;
    });
  }
  if (hint_) {
    // The button is skipped because its own click handler already runs onDownload; without the
    // skip one click would start twice. The enabled check makes the hint obey the button once
    // begin() has disabled it.
    clicksActivate(hint_, button_, [this] {
      if (button_ && button_->isEnabled())
        onDownload();
    });
  }
  // Argument 0 clears heldMetered_, so the first text depends only on whether a pending map
  // exists.
  refreshPage(0);
}

void TabPreDlcBefore::releasePage() {
  info_ = nullptr;
  button_ = nullptr;
  hint_ = nullptr;
}

void TabPreDlcBefore::refreshPage(int32_t argument) {
  // Before initPage or after releasePage the pointers are null and a refresh does nothing.
  if (!info_ || !button_)
    return;
  // Every refresh re-enables the button that begin() disabled.
  button_->setEnabled(true);
  // Any other refresh keeps the notice: only a start by hand ends the wait.
  if (argument == workflow::kPreDownloadHeldMetered)
    heldMetered_ = true;
  else if (argument == 0)
    heldMetered_ = false;
  // Example: with a pending map and argument kPreDownloadHeldMetered, the button takes the
  // continue style and the text reads STRING_PREDLC_METERED.
  if (form_.context().pendingPreDownloadMapExists()) {
    setStyle(button_, "btn_continue_predlc");
    info_->setTextId(heldMetered_ ? "STRING_PREDLC_METERED" : "STRING_PREDLC_CONTINUE");
  } else {
    setStyle(button_, "btn_download_predlc");
    info_->setTextId(heldMetered_ ? "STRING_PREDLC_METERED" : "STRING_PREDLC_BEFORE");
  }
}

void TabPreDlcBefore::begin() {
  // The button stays disabled until the next refreshPage, which stops a second start from the
  // button or the hint.
  if (button_)
    button_->setEnabled(false);
  heldMetered_ = false;
  form_.context().preDownloadRequested = true;
  form_.context().preDownloadByHand = true;
  form_.context().startPreDownload();
}

void TabPreDlcBefore::onDownload() {
  // The busy check comes first, so no confirmation window opens while another workflow runs.
  if (form_.workflowBusy()) {
    showOccupied();
    return;
  }
  // A pending map means a resume, which needs no confirmation window.
  if (form_.context().pendingPreDownloadMapExists()) {
    begin();
    return;
  }
  MainFormWindows* windows = form_.windows();
  if (!windows)
    return;
  // toWeakCallback drops the reply if this page is gone by then. A result of 0 does nothing. Busy
  // is checked again because a workflow may have started while the window was open.
  windows->openPreDlc(&form_, toWeakCallback([this](int result) {
    if (result == 0)
      return;
    if (form_.workflowBusy()) {
      showOccupied();
      return;
    }
    begin();
    // Only a confirmed start is tracked as pre_install; the resume path above sends no step
    // report.
    TrackLauncherStep("", "", "", "", "pre_install", false);
  }));
}

// --- download ---

TabPreDlcDownload::~TabPreDlcDownload() {
  // closePopup does nothing without a popup, so running it here and in releasePage does no harm.
  closePopup();
}

void TabPreDlcDownload::initPage() {
  title_ = findOwn<ui::Label>("text_title");
  info_ = findOwn<ui::Label>("text_info");
  progress_ = findOwn<ui::Progress>("progress");
  button_ = findOwn<ui::Button>("btn_download_ctrl");
  hint_ = findOwn<ui::Box>("box_hint");
  if (title_)
    title_->setText(langText("STRING_CHECK_ASSET"));
  if (info_)
    info_->setText("");
  setPercent(progress_, 0);
  if (button_) {
    button_->attachClick([this](ui::EventArgs*) {
      onButton();
      return true;
    });
  }
  if (hint_) {
    clicksActivate(hint_, button_, [this] {
      if (button_ && button_->isEnabled())
        onButton();
    });
    // The pointer may enter the box over one of its children, and moving onto a child is not
    // leaving the box: every part of it opens the popup, and a leave closes it only when the
    // pointer has gone somewhere outside the box.
    hint_->forEach([this](ui::Control* c) {
      // Each part of the box opens the popup on enter; openPopup returns early when a popup is
      // already open, so moving between children opens nothing new.
      c->attachEvent(ui::EventType::kMouseEnter, [this](ui::EventArgs*) {
        openPopup();
        return true;
      });
      c->attachEvent(ui::EventType::kMouseLeave, [this](ui::EventArgs*) {
        // The check is posted to run after the leave has been handled; the weak callback drops it
        // if the page is gone.
        ui::postUiTask(toWeakCallback([this] {
          if (!insideHint(form_.hotControl()))
            closePopup();
        }));
        return true;
      });
    });
  }
}

bool TabPreDlcDownload::insideHint(const ui::Control* control) const {
  // Walks up the parent chain from control. A null control or a null hint_ gives false.
  for (; control && hint_; control = control->parent()) {
    if (control == hint_)
      return true;
  }
  return false;
}

void TabPreDlcDownload::releasePage() {
  closePopup();
  // With status_ back at 0, a page initialized again shows the check title instead of the paused
  // one.
  status_ = savedStatus_ = 0;
  dots_ = 0;
  title_ = info_ = nullptr;
  progress_ = nullptr;
  button_ = nullptr;
  hint_ = nullptr;
}

bool TabPreDlcDownload::running() const {
  // A negative status_ comes from refreshPage(-1) or onPaused(true); a busy workflow or paused
  // transfers also stop the page from counting as running.
  return !form_.workflowBusy() && !form_.transfersPaused() && status_ >= 0;
}

std::string TabPreDlcDownload::runningTitle() const {
  // Status 0 reads as checking; any other non-negative status reads as downloading.
  return langText(status_ != 0 ? "STRING_PREDLC_DOWNLOAD" : "STRING_CHECK_ASSET");
}

void TabPreDlcDownload::showTitleAndStyle() {
  if (running()) {
    setStyle(button_, "btn_pause_predlc");
    if (title_)
      title_->setText(runningTitle());
  } else {
    setStyle(button_, "btn_continue_predlc");
    if (title_)
      title_->setText(langText("STRING_PREDLC_PAUSE"));
  }
}

void TabPreDlcDownload::refreshPage(int32_t argument) {
  if (!button_)
    return;
  // -1 resets speed and time and sets both statuses to -1, so running() is false and the title
  // reads paused. -11 only redraws the percent and keeps the status and the button state. Any
  // other value becomes both statuses.
  if (argument == -1) {
    resetSpeedAndTime();
    status_ = savedStatus_ = -1;
    button_->setEnabled(true);
  } else if (argument == -11) {
    showPercent();
  } else {
    status_ = savedStatus_ = argument;
    button_->setEnabled(true);
  }
  showTitleAndStyle();
}

void TabPreDlcDownload::reportToGame() {
  // A paused, busy or reset page reports paused-or-waiting.
  sendStatus(running() ? kPreDlcDownloading : kPreDlcPausedOrWaiting);
}

void TabPreDlcDownload::onButton() {
  if (form_.workflowBusy()) {
    showOccupied();
    return;
  }
  // Pausing acts on the whole engine: before the pre-download's own transfers run it would hold
  // whatever else transfers, and nothing would let the pre-download go again.
  const bool transferring = form_.preDownloadTransferring();
  // Downloading but not yet transferring: the click is ignored for the reason given above.
  if (form_.preDownloadDownloading() && !transferring)
    return;
  // onPaused and refreshPage enable the button again.
  if (button_)
    button_->setEnabled(false);
  if (transferring) {
    // The pause is toggled on the worker thread; the UI thread does not wait for it.
    nbase::FrameworkThread::postTask(nbase::kThreadWorker,
                                     [] { DownloadManager::instance().togglePause(); });
    return;
  }
  LauncherContext& context = form_.context();
  // Neither downloading nor transferring: start afresh, clearing the paused flag first.
  context.preDownloadPaused = false;
  context.preDownloadRequested = true;
  context.preDownloadByHand = true;
  context.startPreDownload();
}

void TabPreDlcDownload::resetSpeedAndTime() {
  // The same placeholders as the fields' initial values.
  speedText_ = "0KB/S";
  timeText_ = "--:--:--";
  if (popup_)
    popup_->setTimeAndSpeed(timeText_, speedText_);
}

void TabPreDlcDownload::showPercent() {
  // Without a positive total the ratio would divide by zero, so nothing is shown. Example: done
  // 999 and total 1000 give a ratio of 0.999, and the truncating cast shows 99.
  if (!info_ || total_ <= 0)
    return;
  const float ratio = static_cast<float>(done_) / static_cast<float>(total_);
  info_->setText(wholePercentText(static_cast<int>(ratio * 100.0f), form_.turkish()));
}

void TabPreDlcDownload::onSpeed(int64_t seconds, int64_t bytesPerSecond) {
  // Negatives become 0 and values above INT32_MAX are capped before narrowing. Example: seconds -5
  // keeps 0, and a speed of 3e10 bytes per second keeps 2147483647.
  secondsLeft_ = static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, 0x7FFFFFFF));
  speed_ = static_cast<int32_t>(std::clamp<int64_t>(bytesPerSecond, 0, 0x7FFFFFFF));
  timeText_ = timeText(secondsLeft_);
  speedText_ = sizeText(speed_) + "/S";
  if (popup_)
    popup_->setTimeAndSpeed(timeText_, speedText_);
}

void TabPreDlcDownload::onProgress(int64_t total, int64_t done) {
  // Impossible figures are not kept: the game would be told them.
  const float percent = progressPercent(total, done);
  if (percent < 0)
    return;
  // Stored before showPercent, which reads total_ and done_.
  total_ = total;
  done_ = done;
  showPercent();
  setPercent(progress_, static_cast<int64_t>(percent));
  // The text is kept even without a popup so openPopup can start from the latest figures.
  bytesText_ = "(" + sizeText(done) + "/" + sizeText(total) + ")";
  if (popup_)
    popup_->setBytesText(bytesText_);
}

void TabPreDlcDownload::onPaused(bool paused) {
  LauncherContext& context = form_.context();
  // The context flag follows the form's transfer state, not the paused argument.
  context.preDownloadPaused = form_.transfersPaused();
  if (button_)
    button_->setEnabled(true);
  if (progress_)
    progress_->setEnabled(!paused);
  if (paused) {
    setStyle(button_, "btn_continue_predlc");
    // Pausing saves the status and sets -1; resuming restores it. A check paused in progress
    // therefore resumes with the check title, and a download with the download title.
    savedStatus_ = status_;
    status_ = -1;
    if (title_)
      title_->setText(langText("STRING_PREDLC_PAUSE"));
    resetSpeedAndTime();
    sendStatus(kPreDlcPausedOrWaiting);
  } else {
    setStyle(button_, "btn_pause_predlc");
    status_ = savedStatus_;
    if (title_)
      title_->setText(runningTitle());
    sendStatus(kPreDlcDownloading);
  }
}

void TabPreDlcDownload::tick() {
  if (!running())
    return;
  // Each tick while running adds one dot; after three dots the title starts bare again.
  dots_ = (dots_ + 1) % 4;
  if (title_)
    title_->setText(runningTitle() + kDots[dots_]);
}

void TabPreDlcDownload::openPopup() {
  MainFormWindows* windows = form_.windows();
  // At most one popup at a time; without the windows or the tab box there is nothing to anchor it
  // to.
  if (popup_ || !windows || !tabs_)
    return;
  const ui::UiRect window = form_.screenRect();
  // The tab box's rectangle is offset by the window's screen origin. Example: (10,20,310,120) in a
  // window at (100,200) gives (110,220,410,320).
  ui::UiRect anchor = tabs_->pos();
  anchor = {anchor.left + window.left, anchor.top + window.top, anchor.right + window.left,
            anchor.bottom + window.top};
  popup_ = windows->openPreDlcPopup(&form_, anchor, bytesText_, timeText_, speedText_);
}

void TabPreDlcDownload::closePopup() {
  if (popup_) {
    popup_->close(1);
    // The popup is asked to close before the pointer is released, so popupOpen() turns false.
    popup_.reset();
  }
}

// --- finished ---

void TabPreDlcFinish::initPage() {
  info_ = findOwn<ui::Label>("text_info");
  // refreshPage ignores its argument, so every refresh sets the same text.
  refreshPage(0);
}

void TabPreDlcFinish::releasePage() {
  info_ = nullptr;
}

void TabPreDlcFinish::refreshPage(int32_t) {
  if (info_)
    info_->setTextId("STRING_PREDLC_FINISH");
}

}  // namespace arden
