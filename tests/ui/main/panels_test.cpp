// The link bar, the web page and the language switch of the main window.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "main_form_fixture.h"
#include "ui/toolkit/cef_control.h"
#include "ui/toolkit/global_manager.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/ui_task.h"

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
      {"../public/discord.png", "../public/discord_hot.png", "STRING_FORUM_TIP", "Forum_discord"},
      {"../public/faq.png", "", "", "FAQ"},
      {"../public/gone.png", "", "STRING_NOT_THERE", "Forum_gone"}};
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    auto* bar = form_->findControl<ui::HBox>("jump_links");
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 3);
    EXPECT_EQ(bar->itemAt(0)->bkImage(), "../public/discord.png");
    EXPECT_EQ(bar->itemAt(0)->stateImage(ui::kStateHot), "../public/discord_hot.png");
    EXPECT_EQ(bar->itemAt(0)->toolTipText(), "Our forum");
    EXPECT_EQ(bar->itemAt(1)->toolTipText(), "");
    // A key the links lack opens nothing but is still reported.
    for (int i = 0; i < 3; ++i)
      bar->itemAt(i)->activate();
    EXPECT_EQ(trackedActions(),
              (std::vector<std::string>{"community:discord", "community:faq", "community:gone"}));
    EXPECT_EQ(opened(2), (std::vector<std::string>{"https://discord.example.test/ardenvale",
                                                   "https://faq.example.test/"}));

    // The theme reload rebuilds the bar from the new list; an empty list empties it.
    context_->theme.jumpItems.clear();
    send(kMsgThemeRefresh);
    EXPECT_EQ(bar->count(), 0);
  });
}

TEST_F(PanelsTest, TheWebPageAddress) {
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
    EXPECT_EQ(view->getUrl(), "https://activity.example.test/page?id=7&lang=ja");
    driver().advance(1000);
    EXPECT_TRUE(view->visibleFlag());
    setSettings([](UserSettings& s) { s.languageCode = ""; });
    send(kMsgThemeRefresh);
    EXPECT_EQ(view->getUrl(), "https://activity.example.test/page?id=7&lang=en");
    // An address that is no web address is never loaded.
    context_->activityAddr.set("file:///etc/passwd?");
    send(kMsgPanelsRefresh);
    EXPECT_EQ(view->getUrl(), "https://activity.example.test/page?id=7&lang=en");
    driver().advance(1000);
    EXPECT_FALSE(view->visibleFlag());
  });
}

TEST_F(PanelsTest, TheActivitySettingWinsUnchanged) {
  writeFile(root_ / "save/setting.json", R"({"ActivityURL": "https://dev.example.test/a"})");
  context_->loadRemoteConfig();
  context_->activityAddr.set("https://activity.example.test/page?id=7");
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    auto* view = form_->findControl<nim_comp::CefControl>("webview");
    EXPECT_EQ(view->getUrl(), "https://dev.example.test/a");
    send(kMsgPanelsRefresh);
    EXPECT_EQ(view->getUrl(), "https://dev.example.test/a");
  });
}

TEST_F(PanelsTest, APendingLanguageChangeSwitchesTextsAndTitles) {
  ASSERT_TRUE(reloadThemeConfig(*context_));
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
