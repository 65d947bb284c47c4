#pragma once

// The main window's three link panels: the community link bar ("jump_links"), the carousel of
// picture pages with its dots and arrows, and the news tabs. A click opens the address stored
// under the element's link key in the context's links; the addresses themselves are never kept
// in the panels. UI thread only, except the carousel's countdown, which the rotation timer on the
// worker thread shares.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/framework_thread.h"
#include "base/weak_callback.h"
#include "context/launcher_context.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"

namespace ui {
class Window;
}

namespace arden {

struct ScrollPageEntry {
  std::string image;
  std::string linkKey;
};

struct NewsItemEntry {
  std::string content;
  std::string date;
  std::string toolTip;
  std::string linkKey;
};

struct NewsTabEntry {
  std::string name;
  std::vector<NewsItemEntry> items;
};

// Opens the address of a link key: nothing for an empty key, an unknown key, or before the main
// window is attached.
void openLinkKey(LauncherContext& context, const std::string& key);

class LinkPanels : public nbase::SupportWeakCallback {
 public:
  LinkPanels(ui::Window& window, LauncherContext& context);
  ~LinkPanels() override;

  // Finds the controls, starts the rotation timer and fills all three panels.
  void setUp();
  void rebuildJumpLinks();
  void rebuildCarousel();
  void rebuildNewsTabs();
  // Stops the rotation timer; timerRun still works.
  void stopRotation() { timer_.cancel(); }
  // Empties every panel and stops the timer.
  void tearDown();

  void showPage(int index, bool animated);
  void showTab(int index);
  // One run of the rotation timer (worker thread in the launcher).
  void timerRun();
  int position() const { return position_; }
  int countdown() const { return countdown_->load(); }

  // No part of the launcher fills these yet; they stay empty unless set.
  std::vector<ScrollPageEntry> scrollPages;
  std::vector<NewsTabEntry> newsTabs;

 private:
  void advance();
  void userAction(int index);

  ui::Window& window_;
  LauncherContext& context_;
  ui::HBox* jumpLinks_ = nullptr;
  ui::ListBox* scrollList_ = nullptr;
  ui::ListBox* dotList_ = nullptr;
  ui::Button* left_ = nullptr;
  ui::Button* right_ = nullptr;
  ui::ListBox* tabLabels_ = nullptr;
  ui::TabBox* tabPages_ = nullptr;
  int position_ = -1;
  // Shared with the timer task, which may outlive the panels by one run.
  std::shared_ptr<std::atomic<int>> countdown_ = std::make_shared<std::atomic<int>>(-1);
  nbase::RepeatedTaskHandle timer_;
};

}  // namespace arden
