#pragma once

// The pre-download pages of "tab_predlc": nothing, the offer, the download with its pause button
// and hover popup, and "finished". They also answer the running game's questions about the
// pre-download. UI thread only; the tab box owns the pages.

#include <cstdint>
#include <memory>
#include <string>

#include "base/weak_callback.h"
#include "ui/main/main_form_windows.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"

namespace arden {

class MainForm;

// Status values the game receives with 2527.
enum PreDlcStatus : int {
  kPreDlcNothing = 0,
  kPreDlcAvailable = 1,
  kPreDlcPausedOrWaiting = 2,
  kPreDlcDownloading = 3,
  kPreDlcFinished = 4,
};

class TabPreDlc : public ui::VBox, public nbase::SupportWeakCallback {
 public:
  TabPreDlc(MainForm& form, ui::TabBox* tabs) : form_(form), tabs_(tabs) {}
  virtual void initPage() {}
  virtual void releasePage() {}
  virtual void refreshPage(int32_t argument) { (void)argument; }
  virtual void reportToGame();

 protected:
  template <typename T>
  T* findOwn(const char* name) {
    return dynamic_cast<T*>(findSubControl(name));
  }
  void sendStatus(int status);
  void showOccupied();
  MainForm& form_;
  ui::TabBox* tabs_;
};

class TabPreDlcBefore : public TabPreDlc {
 public:
  using TabPreDlc::TabPreDlc;
  void initPage() override;
  void releasePage() override;
  void refreshPage(int32_t argument) override;
  void reportToGame() override { sendStatus(kPreDlcAvailable); }

 private:
  void onDownload();
  void begin();
  ui::Label* info_ = nullptr;
  ui::Button* button_ = nullptr;
  ui::Box* hint_ = nullptr;
  // A resume waits for the player because the connection is metered.
  bool heldMetered_ = false;
};

class TabPreDlcDownload : public TabPreDlc {
 public:
  using TabPreDlc::TabPreDlc;
  ~TabPreDlcDownload() override;
  void initPage() override;
  void releasePage() override;
  void refreshPage(int32_t argument) override;
  void reportToGame() override;

  void onSpeed(int64_t seconds, int64_t bytesPerSecond);
  void onProgress(int64_t total, int64_t done);
  void onPaused(bool paused);
  // The 500 ms tick while this page is current.
  void tick();
  void closePopup();
  bool popupOpen() const { return popup_ != nullptr; }

  int64_t totalBytes() const { return total_; }
  int64_t doneBytes() const { return done_; }
  int32_t secondsLeft() const { return secondsLeft_; }
  int32_t speed() const { return speed_; }
  int32_t status() const { return status_; }
  // Figures may be shown: not busy, not paused, not reset.
  bool running() const;

 private:
  void onButton();
  void openPopup();
  bool insideHint(const ui::Control* control) const;
  void resetSpeedAndTime();
  void showPercent();
  void showTitleAndStyle();
  std::string runningTitle() const;
  ui::Label* title_ = nullptr;
  ui::Label* info_ = nullptr;
  ui::Progress* progress_ = nullptr;
  ui::Button* button_ = nullptr;
  ui::Box* hint_ = nullptr;
  int32_t status_ = 0;
  int32_t savedStatus_ = 0;
  std::unique_ptr<PreDlcPopup> popup_;
  int dots_ = 0;
  std::string bytesText_ = "(--/--)";
  std::string timeText_ = "--:--:--";
  std::string speedText_ = "0KB/S";
  int64_t total_ = 0;
  int64_t done_ = 0;
  int32_t secondsLeft_ = 0;
  int32_t speed_ = 0;
};

class TabPreDlcFinish : public TabPreDlc {
 public:
  using TabPreDlc::TabPreDlc;
  void initPage() override;
  void releasePage() override;
  void refreshPage(int32_t argument) override;
  void reportToGame() override { sendStatus(kPreDlcFinished); }

 private:
  ui::Label* info_ = nullptr;
};

}  // namespace arden
