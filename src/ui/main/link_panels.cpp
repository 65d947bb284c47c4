/*
 * Runs the main window's link bar, carousel and news tabs. setUp finds the controls, starts a
 * repeating worker-thread task every two seconds, and fills each panel. The rebuild methods clear
 * a panel and refill it from scrollPages, newsTabs or the theme's jump items. The carousel's state
 * is position_, the page shown (-1 for none), and countdown_: -1 lets the next timer run advance,
 * while a user action sets it to kUserPauseRuns so that runs only count down first. tearDown
 * cancels the timer and the weak callbacks before emptying the panels, and nulls the pointers so
 * later calls do nothing.
 */
#include "ui/main/link_panels.h"

#include <chrono>

#include "platform/open_link.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_records.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/paint/render.h"
#include "ui/toolkit/widgets/window.h"

namespace arden {

namespace {

// After a user action the countdown goes 3, 2, 1, 0, -1 over four runs, so advancing resumes on
// the fifth run, about ten seconds later.
constexpr int kUserPauseRuns = 3;
constexpr int kMaxNewsItems = 4;
constexpr auto kRotationPeriod = std::chrono::seconds(2);

// A list element built from a layout of the main skin folder; null when the layout is missing.
std::unique_ptr<ui::ListContainerElement> buildElement(const char* file) {
  auto element = std::make_unique<ui::ListContainerElement>();
  // The caller stops building at the first missing layout, so later entries are not shown.
  if (!ui::WindowBuilder::buildInto(element.get(), "main", file))
    return nullptr;
  return element;
}

}  // namespace

void openLinkKey(LauncherContext& context, const std::string& key) {
  // mainWindow() is null until MainForm attaches itself and again after it closes, so links open
  // only while the window is attached.
  if (key.empty() || !context.mainWindow())
    return;
  auto it = context.theme.links.find(key);
  if (it != context.theme.links.end())
    openLink(it->second);
}

LinkPanels::LinkPanels(ui::Window& window, LauncherContext& context)
    : window_(window), context_(context) {}

LinkPanels::~LinkPanels() {
  // The timer task holds only the shared countdown and a weak flag, and its posted UI task checks
  // that flag, so a run already under way does not call advance on a destroyed panel set.
  timer_.cancel();
}

void LinkPanels::setUp() {
  // Carousel.
  scrollList_ = window_.findControl<ui::ListBox>("scroll_pages");
  if (scrollList_) {
    if (scrollList_->horizontalScrollBar())
      scrollList_->enableScrollBar(scrollList_->verticalScrollBar(), false);
    // With the wheel off, pages move only by the arrows, the dots and the timer.
    scrollList_->setMouseWheelEnabled(false);
  }
  dotList_ = window_.findControl<ui::ListBox>("dot_list");
  if (dotList_) {
    // toWeakCallback lets tearDown's cancelWeakCallbacks disable this handler. The dot's index in
    // the list becomes the page index, and showPage rejects anything out of range, such as -1.
    dotList_->attachSelect(toWeakCallback([this](ui::EventArgs* args) {
      if (dotList_ && args->sender)
        userAction(dotList_->indexOf(args->sender));
      return true;
    }));
  }
  left_ = window_.findControl<ui::Button>("btn_scroll_left");
  right_ = window_.findControl<ui::Button>("btn_scroll_right");
  if (left_) {
    // These bounds use position_. The right arrow counts scrollPages, but showPage still rejects
    // an index beyond the dots actually built.
    left_->attachClick([this](ui::EventArgs*) {
      if (position_ > 0)
        userAction(position_ - 1);
      return true;
    });
  }
  if (right_) {
    right_->attachClick([this](ui::EventArgs*) {
      if (position_ < static_cast<int>(scrollPages.size()) - 1)
        userAction(position_ + 1);
      return true;
    });
  }
  // This resets the state before the timer's first run, so rotation starts from page 0 when
  // nothing has been shown.
  position_ = -1;
  countdown_->store(-1);
  // Copies go into the task so it reads the countdown without going through this; this is used
  // only inside the posted UI task, behind the weak flag.
  std::shared_ptr<std::atomic<int>> countdown = countdown_;
  nbase::WeakFlag alive = weakFlag();
  timer_ = nbase::FrameworkThread::postRepeatedTask(
      nbase::kThreadWorker,
      [countdown, alive, this] {
        if (countdown->load() >= 0) {
          countdown->fetch_sub(1);
          return;
        }
        // advance touches controls, so it is posted to the UI thread rather than called on the
        // worker.
        ui::postUiTask([alive, this] {
          if (!alive.expired())
            advance();
        });
      },
      kRotationPeriod);
  rebuildCarousel();

  // News tabs.
  tabLabels_ = window_.findControl<ui::ListBox>("tab_labels");
  if (tabLabels_) {
    tabLabels_->attachSelect(toWeakCallback([this](ui::EventArgs* args) {
      if (tabLabels_ && args->sender)
        showTab(tabLabels_->indexOf(args->sender));
      return true;
    }));
  }
  tabPages_ = window_.findControl<ui::TabBox>("tab_pages");
  rebuildNewsTabs();

  jumpLinks_ = window_.findControl<ui::HBox>("jump_links");
  rebuildJumpLinks();
}

// Takes the same step as the timer task, but calls advance directly instead of posting it, so the
// calling thread must be allowed to touch controls.
void LinkPanels::timerRun() {
  if (countdown_->load() >= 0)
    countdown_->fetch_sub(1);
  else
    advance();
}

void LinkPanels::userAction(int index) {
  showPage(index, true);
  // The pause is set after the page moves, so the timer's countdown starts from the page the user
  // chose.
  countdown_->store(kUserPauseRuns);
}

void LinkPanels::advance() {
  if (!dotList_ || !scrollList_)
    return;
  const int count = dotList_->count();
  // The index wraps around: from -1 it goes to page 0, and with four dots it goes from 3 back to
  // 0.
  if (count > 0)
    showPage((position_ + 1) % count, true);
}

void LinkPanels::rebuildJumpLinks() {
  if (!jumpLinks_)
    return;
  jumpLinks_->removeAll();
  int index = 0;
  for (const JumpItem& item : context_.theme.jumpItems) {
    // Each button stores its link key as user data, so one handler shape serves every button by
    // reading the key from the sender.
    auto button = std::make_unique<ui::Button>();
    // An "auto" size measures text only, so the image's own size is given where it is known.
    std::shared_ptr<ui::Image> image = ui::GlobalManager::image(
        ui::GlobalManager::skinPath(window_.skinFolder(), item.normalImage));
    // If the image cannot be loaded, both sides fall back to automatic sizing.
    button->setFixedWidth(image ? ui::GlobalManager::scaled(image->width()) : ui::kSizeAuto);
    button->setFixedHeight(image ? ui::GlobalManager::scaled(image->height()) : ui::kSizeAuto);
    button->setCenter();
    button->setBkImage(item.normalImage);
    button->setStateImage(ui::kStateHot, item.hotImage);
    button->setAttribute("fadehot", "true");
    button->setUserDataText(item.linkKey);
    button->attachClick([this](ui::EventArgs* args) {
      const std::string key = args->sender ? args->sender->userDataText() : std::string();
      openLinkKey(context_, key);
      // The click is also reported to telemetry, with the key turned into a jump-link action.
      TrackUiClick("community", jumpLinkAction(key));
      return true;
    });
    if (!item.tooltipId.empty())
      button->setToolTipText(ui::GlobalManager::langText(item.tooltipId));
    jumpLinks_->addAt(std::move(button), index++);
  }
}

void LinkPanels::rebuildCarousel() {
  if (!scrollList_ || !dotList_)
    return;
  dotList_->removeAll();
  scrollList_->removeAll();
  // This resets the carousel, so if no page is built, position_ stays -1 and the timer's advance
  // does nothing.
  position_ = -1;
  countdown_->store(-1);
  int index = 0;
  for (const ScrollPageEntry& entry : scrollPages) {
    std::unique_ptr<ui::ListContainerElement> dot = buildElement("scroll_dot.xml");
    std::unique_ptr<ui::ListContainerElement> page = buildElement("scroll_page.xml");
    // The first missing layout ends the loop; index then counts only the pages actually built.
    if (!dot || !page)
      break;
    // Read as "Poster 2 of 4": the dots differ only by their place.
    dot->setAccessibleNameId("STRING_ACC_POSTER_OF");
    dotList_->addAt(std::move(dot), index);
    // The raw pointer is taken before the move, because after it the list owns the page.
    ui::Control* pageRaw = page.get();
    scrollList_->addAt(std::move(page), index);
    pageRaw->setUserDataText(entry.linkKey);
    if (ui::Control* image = pageRaw->findSubControl("bk_image")) {
      image->setBkImage(entry.image);
      const std::string key = entry.linkKey;
      // The key is copied into the handler, so it does not depend on scrollPages staying
      // unchanged.
      image->attachEvent(ui::EventType::kButtonDown, [this, key](ui::EventArgs*) {
        openLinkKey(context_, key);
        return true;
      });
    }
    ++index;
  }
  // The arrows are shown only when at least one page exists. Comparing with visibleFlag first
  // avoids starting a fade that is not needed.
  for (ui::Button* arrow : {left_, right_}) {
    if (arrow && arrow->visibleFlag() != (index > 0))
      arrow->setFadeVisible(index > 0);
  }
  if (index > 0)
    showPage(0, false);
}

void LinkPanels::showPage(int index, bool animated) {
  if (!dotList_ || !scrollList_ || index < 0 || index >= dotList_->count())
    return;
  // One scroll unit per page: the layout makes the unit the page width.
  const int target = scrollList_->horizontalScrollUnit() * index;
  scrollList_->scrollByX(target - scrollList_->getScrollPosX(), animated);
  dotList_->selectItem(index, false, false);
  for (int j = 0; j < dotList_->count(); ++j) {
    auto* dot = dynamic_cast<ui::ListContainerElement*>(dotList_->itemAt(j));
    if (!dot)
      continue;
    dot->selected(j == index, false);
    if (ui::Control* button = dot->findSubControl("btn_dot"))
      button->setEnabled(j != index);
  }
  position_ = index;
  const int pages = dotList_->count();
  // For example, with four pages at index 0 the left arrow is disabled and the right one enabled;
  // with a single page both are disabled.
  if (left_)
    left_->setEnabled(pages > 1 && index > 0);
  if (right_)
    right_->setEnabled(pages > 1 && index < pages - 1);
}

void LinkPanels::rebuildNewsTabs() {
  if (!tabLabels_ || !tabPages_)
    return;
  tabLabels_->removeAll();
  tabPages_->removeAll();
  int index = 0;
  for (const NewsTabEntry& tab : newsTabs) {
    std::unique_ptr<ui::ListContainerElement> label = buildElement("tab_label.xml");
    auto page = std::make_unique<ui::ListBox>();
    if (!label)
      break;
    ui::ListContainerElement* labelRaw = label.get();
    tabLabels_->addAt(std::move(label), index);
    auto* name = dynamic_cast<ui::Label*>(labelRaw->findSubControl("tab_name"));
    if (name) {
      name->setText(tab.name);
      // name belongs to the label element that these handlers are attached to. On mouse leave, the
      // hot look stays if the tab is selected.
      labelRaw->attachEvent(ui::EventType::kMouseEnter, [name](ui::EventArgs*) {
        name->setHot(true);
        return true;
      });
      labelRaw->attachEvent(ui::EventType::kMouseLeave, [name, labelRaw](ui::EventArgs*) {
        if (!labelRaw->isSelected())
          name->setHot(false);
        return true;
      });
    }
    const int tabIndex = index;
    // A button-down on the label switches tabs directly, besides the list's own select event.
    labelRaw->attachEvent(ui::EventType::kButtonDown, [this, tabIndex](ui::EventArgs*) {
      showTab(tabIndex);
      return true;
    });
    for (const NewsItemEntry& entry : tab.items) {
      std::unique_ptr<ui::ListContainerElement> item = buildElement("news_item.xml");
      if (!item)
        break;
      if (auto* content = item->findSubControl("news_content")) {
        content->setText(entry.content);
        content->setToolTipText(entry.toolTip);
        const std::string key = entry.linkKey;
        content->attachEvent(ui::EventType::kButtonDown, [this, key](ui::EventArgs*) {
          openLinkKey(context_, key);
          return true;
        });
      }
      if (auto* date = item->findSubControl("news_date"))
        date->setText(entry.date);
      item->setUserDataText(entry.linkKey);
      page->add(std::move(item));
      // A page keeps the last items added to it.
      while (page->count() > kMaxNewsItems)
        page->removeAt(0);
    }
    // Each page goes in at the same index as its label, so a label's index always selects its own
    // page.
    tabPages_->addAt(std::move(page), index);
    ++index;
  }
  if (index > 0)
    showTab(0);
}

void LinkPanels::showTab(int index) {
  if (!tabLabels_ || !tabPages_ || index < 0 || index >= tabPages_->count())
    return;
  for (int j = 0; j < tabLabels_->count(); ++j) {
    auto* label = dynamic_cast<ui::ListContainerElement*>(tabLabels_->itemAt(j));
    if (!label)
      continue;
    label->selected(j == index, false);
    if (ui::Control* name = label->findSubControl("tab_name"))
      name->setEnabled(j != index);
    if (ui::Control* line = label->findSubControl("tab_line")) {
      // Only a change in visibility starts the fade, so the current tab's line does not fade again
      // on every call.
      if (line->visibleFlag() != (j == index))
        line->setFadeVisible(j == index);
    }
  }
  tabPages_->selectItem(index);
}

void LinkPanels::tearDown() {
  // The timer and weak callbacks are stopped before any control is removed, so no queued handler
  // reaches a removed control.
  timer_.cancel();
  cancelWeakCallbacks();
  if (scrollList_)
    scrollList_->removeAll();
  if (dotList_)
    dotList_->removeAll();
  if (tabLabels_)
    tabLabels_->removeAll();
  if (tabPages_)
    tabPages_->removeAll();
  if (jumpLinks_)
    jumpLinks_->removeAll();
  // With the pointers null, every later rebuild or show call returns at its first check.
  scrollList_ = dotList_ = tabLabels_ = nullptr;
  tabPages_ = nullptr;
  left_ = right_ = nullptr;
  jumpLinks_ = nullptr;
}

}  // namespace arden
