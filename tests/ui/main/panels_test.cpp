// The link bar, the web page and the language switch of the main window.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "context/skin_package.h"
#include "main_form_fixture.h"
#include "transfer/download_manager.h"
#include "ui/toolkit/accessibility/control_info.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"

namespace arden::testing {
namespace {

class PanelsTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // A stand-in browser opener that records the address it was given.
    const std::filesystem::path bin = root_ / "bin";
    std::filesystem::create_directories(bin);
    {
      std::ofstream script(bin / "xdg-open");
      script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (root_ / "opened.txt").string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = ::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", (bin.string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    MainFormTest::TearDown();
  }
  // The addresses the opener received, waiting (bounded) for count of them.
  std::vector<std::string> opened(size_t count) {
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      lines.clear();
      std::ifstream in(root_ / "opened.txt");
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      if (lines.size() >= count)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return lines;
  }
  std::string savedPath_;
};

TEST_F(PanelsTest, TheLinkBarOpensItsLinksAndReportsTheKey) {
  context_->theme.links = {{"Forum_discord", "https://discord.example.test/ardenvale"},
                           {"FAQ", "https://faq.example.test/"}};
  context_->theme.jumpItems = {
      {"../public/link.png", "../public/link_hot.png", "STRING_FORUM_TIP", "Forum_discord"},
      {"../public/faq.png", "", "", "FAQ"},
      {"../public/gone.png", "", "STRING_NOT_THERE", "Forum_gone"}};
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    auto* bar = form_->findControl<ui::HBox>("jump_links");
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 3);
    EXPECT_EQ(bar->itemAt(0)->bkImage(), "../public/link.png");
    EXPECT_EQ(bar->itemAt(0)->stateImage(ui::kStateHot), "../public/link_hot.png");
    // A button takes its image's size, so the user can reach it.
    form_->layoutIfNeeded();
    EXPECT_EQ(bar->itemAt(0)->pos().width(), 24);
    EXPECT_EQ(bar->itemAt(0)->pos().height(), 16);
    EXPECT_EQ(bar->itemAt(0)->toolTipText(), "Our forum");
    EXPECT_EQ(bar->itemAt(1)->toolTipText(), "");
    // A key the links lack opens nothing but is still reported.
    const ui::UiRect first = bar->itemAt(0)->pos();
    ASSERT_TRUE(driver().clickAt((first.left + first.right) / 2, (first.top + first.bottom) / 2));
    // The other two have no image, so no size to click at.
    for (int i = 1; i < 3; ++i)
      bar->itemAt(i)->activate();
    EXPECT_EQ(trackedActions(),
              (std::vector<std::string>{"community:discord", "community:faq", "community:gone"}));
    // Each address goes to an opener process of its own, so they may arrive in either order.
    std::vector<std::string> addresses = opened(2);
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"https://discord.example.test/ardenvale",
                                                   "https://faq.example.test/"}));

    // The theme reload rebuilds the bar from the new list; an empty list empties it.
    context_->theme.jumpItems.clear();
    send(kMsgThemeRefresh);
    EXPECT_EQ(bar->count(), 0);
  });
}

TEST_F(PanelsTest, TheWebPageAddressLoadReportAndPopups) {
  auto log = std::make_shared<nim_comp::RecordingWebViewBackend::Log>();
  nim_comp::CefControl::setFactory([log](nim_comp::CefControl&) {
    return std::make_unique<nim_comp::RecordingWebViewBackend>(log);
  });
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    auto* view = form_->findControl<nim_comp::CefControl>("webview");
    ASSERT_NE(view, nullptr);
    // Nothing known yet: nothing loaded, the view hidden.
    EXPECT_EQ(view->getUrl(), "");
    EXPECT_FALSE(view->visibleFlag());
    context_->activityAddr.set("https://activity.example.test/page?id=7");
    setSettings([](UserSettings& s) { s.languageCode = "ja"; });
    send(kMsgPanelsRefresh);
    EXPECT_EQ(log->urls.back(), "https://activity.example.test/page?id=7&lang=ja");
    // Asked for is not loaded: the view waits for the runtime's report, an error page included.
    driver().advance(1000);
    EXPECT_FALSE(view->visibleFlag());
    view->notifyLoadFinished(404);
    driver().advance(1000);
    EXPECT_TRUE(view->visibleFlag());
    setSettings([](UserSettings& s) { s.languageCode = ""; });
    send(kMsgThemeRefresh);
    EXPECT_EQ(view->getUrl(), "https://activity.example.test/page?id=7&lang=en");
    // Shown once, it stays shown through reloads.
    driver().advance(1000);
    EXPECT_TRUE(view->visibleFlag());

    // A popup opens in the browser and never in the view; one without an address opens nothing.
    const size_t loads = log->urls.size();
    EXPECT_FALSE(view->notifyBeforePopup(""));
    EXPECT_FALSE(view->notifyBeforePopup("https://news.example.test/story?id=3"));
    EXPECT_EQ(opened(1), (std::vector<std::string>{"https://news.example.test/story?id=3"}));
    EXPECT_EQ(log->urls.size(), loads);
    EXPECT_TRUE(log->devToolsTargets.empty());

    // An address that is no web address is never loaded, and the view hides again.
    context_->activityAddr.set("file:///etc/passwd?");
    send(kMsgPanelsRefresh);
    EXPECT_EQ(view->getUrl(), "https://activity.example.test/page?id=7&lang=en");
    driver().advance(1000);
    EXPECT_FALSE(view->visibleFlag());
  });
  nim_comp::CefControl::setFactory({});
}

TEST_F(PanelsTest, TheActivitySettingWinsUnchangedAndBringsTheDeveloperView) {
  writeFile(root_ / "save/setting.json", R"({"ActivityURL": "https://dev.example.test/a"})");
  context_->loadRemoteConfig();
  context_->activityAddr.set("https://activity.example.test/page?id=7");
  auto log = std::make_shared<nim_comp::RecordingWebViewBackend::Log>();
  nim_comp::CefControl::setFactory([log](nim_comp::CefControl&) {
    return std::make_unique<nim_comp::RecordingWebViewBackend>(log);
  });
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    auto* view = form_->findControl<nim_comp::CefControl>("webview");
    EXPECT_EQ(view->getUrl(), "https://dev.example.test/a");
    send(kMsgPanelsRefresh);
    EXPECT_EQ(log->urls, (std::vector<std::string>{"https://dev.example.test/a",
                                                   "https://dev.example.test/a"}));
    EXPECT_EQ(log->devToolsTargets, (std::vector<std::string>{"webview_debug"}));
  });
  nim_comp::CefControl::setFactory({});
}

TEST_F(PanelsTest, APendingLanguageChangeSwitchesTextsAndTitles) {
  ASSERT_TRUE(loadThemeConfig(*context_));
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    EXPECT_EQ(text("text_title_main"), "Welcome");
    EXPECT_EQ(text("text_title_sub"), "Season two");
    // Without the flag nothing happens, whatever the language.
    setSettings([](UserSettings& s) {
      s.languageType = 10;
      s.languageCode = "tr";
    });
    form_->sendMessage(ui::kMsgBecameTopWindow, 0, 0);
    ui::runPendingUiTasks();
    EXPECT_EQ(ui::GlobalManager::language(), "en");
    context_->languageChanged = true;
    form_->sendMessage(ui::kMsgBecameTopWindow, 0, 0);
    EXPECT_FALSE(context_->languageChanged);
    ui::runPendingUiTasks();
    EXPECT_EQ(ui::GlobalManager::language(), "tr");
    EXPECT_EQ(text("text_title_main"), "Hos geldiniz");
    // "tr" has no sub title; the English one is not carried over.
    EXPECT_EQ(text("text_title_sub"), "");
    send(kMsgRefreshAll);
    EXPECT_EQ(text("btn_game"), "Get game");
  });
}

}  // namespace
}  // namespace arden::testing

namespace arden::testing {
namespace {

class CarouselTest : public MainFormTest {
 protected:
  // The test runs the rotation itself (its timer is stopped first).
  LinkPanels& panels() { return *form_->panels(); }
  ui::Control* find(const char* name) { return form_->findControl(name); }
  int dots() { return form_->findControl<ui::ListBox>("dot_list")->count(); }
  // Which dot shows the current page: the one whose button is disabled.
  int filledDot() {
    auto* list = form_->findControl<ui::ListBox>("dot_list");
    int filled = -1;
    for (int i = 0; i < list->count(); ++i) {
      if (!list->itemAt(i)->findSubControl("btn_dot")->isEnabled())
        filled = filled == -1 ? i : -2;
    }
    return filled;
  }
};

TEST_F(CarouselTest, PagesRotateAndPauseAfterTheUser) {
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    form_->panels()->stopRotation();
    // Empty lists: nothing shown, the arrows hidden, the timer changes nothing.
    EXPECT_EQ(dots(), 0);
    driver().advance(1000);
    EXPECT_FALSE(find("btn_scroll_left")->visibleFlag());
    panels().timerRun();
    EXPECT_EQ(panels().position(), -1);

    panels().scrollPages = {{"a.png", "A"}, {"b.png", "B"}, {"c.png", "C"}};
    send(kMsgPanelsRefresh);
    ASSERT_EQ(dots(), 3);
    form_->layoutIfNeeded();  // as the first frame would
    driver().advance(1000);
    EXPECT_TRUE(find("btn_scroll_left")->visibleFlag());
    EXPECT_EQ(panels().position(), 0);
    EXPECT_EQ(filledDot(), 0);
    EXPECT_FALSE(find("btn_scroll_left")->isEnabled());
    EXPECT_TRUE(find("btn_scroll_right")->isEnabled());
    std::vector<int> shown;
    for (int i = 0; i < 4; ++i) {
      panels().timerRun();
      shown.push_back(panels().position());
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(filledDot(), 1);

    // The pages sit side by side and the list scrolls one page width per page.
    auto* pages = form_->findControl<ui::ListBox>("scroll_pages");
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(pages->isHorizontal());
    driver().advance(1000);
    EXPECT_EQ(pages->getScrollPosX(), 300);
    EXPECT_EQ(pages->itemAt(1)->pos().left, pages->pos().left);

    // The user picks a page: four runs only count down, the fifth moves on.
    ASSERT_TRUE(driver().click("btn_scroll_right"));
    EXPECT_EQ(panels().position(), 2);
    EXPECT_EQ(panels().countdown(), 3);
    EXPECT_FALSE(find("btn_scroll_right")->isEnabled());
    // The move is animated: part of the way at first, the whole page in the end.
    driver().advance(80);
    EXPECT_GT(pages->getScrollPosX(), 300);
    EXPECT_LT(pages->getScrollPosX(), 600);
    driver().advance(1000);
    EXPECT_EQ(pages->getScrollPosX(), 600);
    EXPECT_EQ(pages->itemAt(2)->pos().left, pages->pos().left);
    EXPECT_EQ(pages->itemAt(0)->pos().right, pages->pos().left - 300);
    shown.clear();
    for (int i = 0; i < 5; ++i) {
      panels().timerRun();
      shown.push_back(panels().position());
    }
    EXPECT_EQ(shown, (std::vector<int>{2, 2, 2, 2, 0}));
    driver().advance(1000);
    EXPECT_EQ(pages->getScrollPosX(), 0);
    // Out of range changes nothing.
    panels().showPage(3, false);
    panels().showPage(-1, false);
    EXPECT_EQ(panels().position(), 0);

    panels().scrollPages = {{"a.png", "A"}};
    send(kMsgPanelsRefresh);
    EXPECT_FALSE(find("btn_scroll_left")->isEnabled());
    EXPECT_FALSE(find("btn_scroll_right")->isEnabled());
    panels().scrollPages.clear();
    send(kMsgPanelsRefresh);
    driver().advance(1000);
    EXPECT_FALSE(find("btn_scroll_right")->visibleFlag());
  });
}

TEST_F(CarouselTest, ScreenReadersReadEachDotByItsPlaceInTheCurrentLanguage) {
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    form_->panels()->stopRotation();
    panels().scrollPages = {{"a.png", "A"}, {"b.png", "B"}, {"c.png", "C"}};
    send(kMsgPanelsRefresh);
    auto* list = form_->findControl<ui::ListBox>("dot_list");
    ASSERT_EQ(dots(), 3);
    struct Case {
      const char* language;
      const char* names[3];
    };
    const Case cases[] = {
        {"en", {"Poster 1 of 3", "Poster 2 of 3", "Poster 3 of 3"}},
        {"tr", {"Afiş 1/3", "Afiş 2/3", "Afiş 3/3"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.language);
      ui::GlobalManager::switchLanguage(c.language);
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ui::a11y::nameOf(*list->itemAt(i)), c.names[i]);
    }
    ui::GlobalManager::switchLanguage("en");
    // One page fewer: the places are counted again.
    panels().scrollPages.pop_back();
    send(kMsgPanelsRefresh);
    ASSERT_EQ(dots(), 2);
    EXPECT_EQ(ui::a11y::nameOf(*list->itemAt(1)), "Poster 2 of 2");
  });
}

TEST_F(CarouselTest, NewsTabsKeepTheLastFourItems) {
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    form_->panels()->stopRotation();
    NewsTabEntry news{"News", {}};
    for (int i = 0; i < 6; ++i)
      news.items.push_back({"item " + std::to_string(i), "12-0" + std::to_string(i), "", ""});
    panels().newsTabs = {news, {"Events", {{"event", "12-24", "tip", "E"}}}};
    send(kMsgPanelsRefresh);
    auto* pages = form_->findControl<ui::TabBox>("tab_pages");
    ASSERT_EQ(pages->count(), 2);
    auto* first = dynamic_cast<ui::Box*>(pages->itemAt(0));
    ASSERT_EQ(first->count(), 4);
    EXPECT_EQ(first->itemAt(0)->findSubControl("news_content")->text(), "item 2");
    EXPECT_EQ(first->itemAt(3)->findSubControl("news_content")->text(), "item 5");
    EXPECT_EQ(first->itemAt(3)->findSubControl("news_date")->text(), "12-05");
    EXPECT_EQ(pages->currentSel(), 0);
    auto* labels = form_->findControl<ui::ListBox>("tab_labels");
    EXPECT_FALSE(labels->itemAt(0)->findSubControl("tab_name")->isEnabled());
    EXPECT_TRUE(labels->itemAt(1)->findSubControl("tab_name")->isEnabled());
    panels().showTab(1);
    EXPECT_EQ(pages->currentSel(), 1);
    EXPECT_TRUE(labels->itemAt(0)->findSubControl("tab_name")->isEnabled());
    panels().showTab(2);
    EXPECT_EQ(pages->currentSel(), 1);
    panels().newsTabs.clear();
    send(kMsgPanelsRefresh);
    EXPECT_EQ(pages->count(), 0);
    EXPECT_EQ(labels->count(), 0);
  });
}

}  // namespace
}  // namespace arden::testing

namespace arden::testing {
namespace {

class BadThemeTest : public MainFormTest {};

TEST_F(BadThemeTest, MalformedThemeListsRebuildNothingUnsound) {
  const char* themes[] = {
      R"({"Forum": 5, "FAQ": [], "Titles": "x"})",
      R"({"Forum": {"en": [1, "x", {"name": 3, "url": [], "NormalImage": {}}]}})",
      R"({"Forum": {"en": [{"name": "discord", "url": "https://d.example.test/"}]},
          "FAQ": {"NormalImage": 4, "en": {"url": 5}}})",
      R"({"Titles": {"en": {"title_main": 7, "title_sub": null}}})",
      R"({"OverwriteStrings": [{"key": 1}, 5, {"key": "STRING_GET_GAME", "value": []}]})",
      R"([])",
      "not json at all",
      "",
  };
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    auto* bar = form_->findControl<ui::HBox>("jump_links");
    for (const char* theme : themes) {
      SCOPED_TRACE(theme);
      context_->applyThemeConfig(theme);
      send(kMsgThemeRefresh);
      // Whatever the file held, the window shows exactly the items the context accepted.
      EXPECT_EQ(bar->count(), static_cast<int>(context_->theme.jumpItems.size()));
      EXPECT_EQ(text("wnd_title"), "Ardenvale");
      send(kMsgRefreshAll);
      EXPECT_EQ(gameButtonId(), "STRING_GET_GAME");
    }
  });
}

TEST_F(BadThemeTest, PausedTransfersShowInTheGameButtonWhileTheGameUpdates) {
  setState(kDownloadFilesState, kGamePhase);
  // The process-wide engine paused, as a pause click leaves it.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker,
                                   [] { DownloadManager::instance().togglePause(); });
  settle();
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    send(kMsgRefreshAll);
    EXPECT_EQ(gameButtonId(), "STRING_DLC_PAUSED");
    EXPECT_FALSE(driver().isEnabled("btn_game"));
    // The download page shows the stored figures again while paused.
    send(kMsgProgress, 2048, 1024);
    send(kMsgSpeed, 5, 100);
    send(kMsgRefreshAll);
    ui::Control* page = form_->assetTabs()->itemAt(kAssetDownload);
    EXPECT_EQ(page->findSubControl("text_download_time")->text(), "Left 00:00:05");
  });
}

}  // namespace
}  // namespace arden::testing
