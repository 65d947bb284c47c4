#pragma once

// The asset pages of "tab_assets": nothing, the install path, the download progress of the game
// or the launcher, and the progress of a resource check. The main window chooses the page; the
// pages format and show the figures of the messages it routes to them. UI thread only; the main
// window owns nothing of a page but its tab box does.

#include <cstdint>
#include <string>

#include "base/weak_callback.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"

namespace arden {

class MainForm;

class TabAsset : public ui::VBox, public nbase::SupportWeakCallback {
 public:
  explicit TabAsset(MainForm& form) : form_(form) {}
  // Once, after the page's layout is loaded into it.
  virtual void initPage() {}
  // At tear-down, before the page is removed.
  virtual void releasePage() {}
  // Each time the main window selects an asset page, on the page then current.
  virtual void refreshPage() {}

  // Messages the main window routes to the current page.
  virtual void onCheckProgress(int64_t counts, int64_t percent) { (void)counts, (void)percent; }
  virtual void onSpeed(int64_t seconds, int64_t bytesPerSecond) {
    (void)seconds, (void)bytesPerSecond;
  }
  virtual void onProgress(int64_t total, int64_t done) { (void)total, (void)done; }
  virtual void onPaused(bool paused) { (void)paused; }

 protected:
  template <typename T>
  T* findOwn(const char* name) {
    return dynamic_cast<T*>(findSubControl(name));
  }
  MainForm& form_;
};

class TabAssetSetup : public TabAsset {
 public:
  using TabAsset::TabAsset;
  void initPage() override;
  void releasePage() override;
  void refreshPage() override;

 private:
  void showTexts();
  void onSetPath();
  ui::Label* title_ = nullptr;
  ui::Label* path_ = nullptr;
  ui::Button* button_ = nullptr;
};

class TabAssetDownload : public TabAsset {
 public:
  using TabAsset::TabAsset;
  void initPage() override;
  void releasePage() override;
  void refreshPage() override;
  void onCheckProgress(int64_t counts, int64_t percent) override;
  void onSpeed(int64_t seconds, int64_t bytesPerSecond) override;
  void onProgress(int64_t total, int64_t done) override;
  void onPaused(bool paused) override;

 private:
  void showInfo();
  void showSpeed();
  void showTime();
  void showButton(bool visible);
  ui::Label* info_ = nullptr;
  ui::Label* time_ = nullptr;
  ui::Label* speed_ = nullptr;
  ui::Progress* progress_ = nullptr;
  ui::Button* button_ = nullptr;
  int64_t total_ = 0;
  int64_t done_ = 0;
  uint64_t bytesPerSecond_ = 0;
  int32_t secondsLeft_ = 0;
};

class TabAssetCheck : public TabAsset {
 public:
  using TabAsset::TabAsset;
  void initPage() override;
  void releasePage() override;
  void onCheckProgress(int64_t counts, int64_t percent) override;

 private:
  ui::Label* text_ = nullptr;
  ui::Progress* progress_ = nullptr;
};

// Sets a percentage on a progress bar, clamped to 0..100.
void setPercent(ui::Progress* progress, int64_t percent);
// The language text of an id.
std::string langText(const std::string& id);

}  // namespace arden
