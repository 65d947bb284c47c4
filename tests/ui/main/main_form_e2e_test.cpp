// The main window over the real workflow: MiscThread runs both phases against local nginx mirrors
// and the test service as the gate, while the window on the UI thread shows what they report.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "main_form_fixture.h"
#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "transfer/download_manager.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/widgets/label.h"
#include "workflow/launcher_workflow.h"
#include "workflow/release_fixture.h"

namespace arden::testing {
namespace {

using workflow::test::Release;
using workflow::test::Servers;

// Replaces the fixture's context with one that reads a launcher_config.json naming the test gate,
// and wires the download engine into its hooks. A MiscThread then drives the workflow while the
// tests poll the UI thread.
class MainFormWorkflowTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // ASSERT in SetUp stops the test when the servers cannot start, showing their error.
    ASSERT_TRUE(servers_.start()) << servers_.error;
    // The mirror list names the proxy before nginx. The gate returns it as a JSON string inside
    // "Others", beside a DlcAddr array holding only the proxy.
    const std::string mirrors =
        "[\"" + servers_.proxy.baseUrl() + "\", \"" + servers_.nginx.baseUrl() + "\"]";
    Json::Value gate;
    gate["json"]["DlcAddr"] = Json::Value(Json::arrayValue);
    gate["json"]["DlcAddr"].append(servers_.proxy.baseUrl());
    gate["json"]["Others"] = "{\"DlcAddr\": " + mirrors + ", \"PatchOption\": 2}";
    servers_.gate.setRoute("/get/urls", {compactJsonText(gate)});
    writeFile(root_ / "launcher_config.json", R"({"gate_urls": [")" + servers_.gate.baseUrl() +
                                                  R"("], "extra_ca_bundle": ")" +
                                                  servers_.caPath() + R"("})");
    // A fresh context reads that configuration; the fixture's worker makes way for MiscThread.
    worker_.reset();
    ContextOptions options = context_->options();
    context_ = std::make_unique<LauncherContext>(options);
    context_->setDialogHost(&dialogs_);
    // Registers the new context as the process instance; TearDown clears it only after MiscThread
    // has stopped.
    LauncherContext::setInstanceForTesting(context_.get());
    setSettings([&](UserSettings& s) {
      s.gamePath = game_.string();
      s.languageType = 0;
      s.languageCode = "en";
    });
    ContextHooks hooks;
    DownloadManager* engine = &DownloadManager::instance();
    LauncherContext* context = context_.get();
    // The hooks capture raw pointers to the engine singleton and the context, so the context has
    // to outlive every call into them.
    hooks.initialiseTransfer = [engine, context] { engine->initialise(context, context, nullptr); };
    hooks.shutdownTransfer = [engine] { engine->shutdown(); };
    workflow::addWorkflowHooks(hooks);
    context_->setHooks(hooks);
  }
  void TearDown() override {
    // MiscThread runs against context_, so it is stopped before the instance is cleared and the
    // base fixture tears down.
    if (misc_)
      misc_->stop();
    misc_.reset();
    LauncherContext::setInstanceForTesting(nullptr);
    MainFormTest::TearDown();
  }
  void startWorkflow() {
    misc_ = std::make_unique<workflow::MiscThread>(*context_, DownloadManager::instance(), nullptr,
                                                   nullptr);
    ASSERT_TRUE(misc_->start());
  }
  // Runs UI tasks until done holds (bounded); records what the window showed on the way.
  bool waitUi(const std::function<bool()>& done, int seconds = 60) {
    // Polls every 2 ms against a steady clock, and a last check after the deadline catches a
    // condition met during the final sleep. The page is sampled once per round, so a page shown
    // only between polls is not recorded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      ui::runPendingUiTasks();
      if (form_ && form_->assetTabs())
        pagesSeen_.insert(form_->assetTabs()->currentSel());
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  // Joins the id and text of every requested message box, printed when a wait fails.
  std::string boxes() {
    std::string all;
    for (const MessageBoxRequest& b : dialogs_.boxes)
      all += b.contentId + " " + b.contentText + "; ";
    return all;
  }

  arden::test::TempDir dir_;
  // Built from dir_, which is constructed first because members are constructed in declaration
  // order.
  Servers servers_{dir_};
  std::unique_ptr<workflow::MiscThread> misc_;
  std::set<int> pagesSeen_;
};

TEST_F(MainFormWorkflowTest, FirstRunInstallsWithProgressAndStartsTheGame) {
  // The game executable is a shell script that writes the marker, so a started game shows up as a
  // file.
  Release v1 = workflow::test::makeRelease("10077_1_0", 150, 8);
  const std::string marker = (root_ / "started.txt").string();
  v1.files["TORV.exe"] = "#!/bin/sh\necho started > '" + marker + "'\n";
  ASSERT_TRUE(workflow::test::publish(v1, {}, servers_.contentDir()));
  startWorkflow();
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    // The launcher phase ends idle and the window offers the game.
    ASSERT_TRUE(waitUi([&] { return gameButtonId() == "STRING_GET_GAME"; })) << boxes();
    EXPECT_EQ(form_->assetTabs()->currentSel(), kAssetSetup);
    EXPECT_TRUE(driver().isEnabled("btn_game"));
    // Cleared so only pages shown after the click are counted.
    pagesSeen_.clear();
    ASSERT_TRUE(driver().click("btn_game"));
    ASSERT_TRUE(waitUi([&] { return fileExists(marker); })) << boxes();
    EXPECT_TRUE(pagesSeen_.count(kAssetCheck));
    EXPECT_TRUE(pagesSeen_.count(kAssetDownload));
    ASSERT_TRUE(waitUi([&] { return gameButtonId() == "STRING_START_GAME"; })) << boxes();
    EXPECT_EQ(form_->assetTabs()->currentSel(), kAssetNone);
    EXPECT_TRUE(dialogs_.boxes.empty()) << boxes();
  });
  // After the run, every file of the release must sit in the game folder with its published
  // content.
  for (const auto& [name, content] : v1.files) {
    std::string got;
    readWholeFile((game_ / name).string(), got);
    EXPECT_EQ(got, content) << name;
  }
  // The install click is the only tracked action.
  EXPECT_EQ(trackedActions(), std::vector<std::string>{"click_button:install"});
}

}  // namespace
}  // namespace arden::testing

namespace arden::testing {
namespace {

TEST_F(MainFormWorkflowTest, PauseAndContinueAnInstall) {
  Release v1 = workflow::test::makeRelease("10077_1_0", 151, 16);
  const std::string marker = (root_ / "started.txt").string();
  v1.files["TORV.exe"] = "#!/bin/sh\necho started > '" + marker + "'\n";
  ASSERT_TRUE(workflow::test::publish(v1, {}, servers_.contentDir()));
  // Slow enough to be caught downloading.
  setSettings([](UserSettings& s) {
    s.downloadLimit = true;
    s.downloadSpeed = 16;
  });
  startWorkflow();
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    ASSERT_TRUE(waitUi([&] { return gameButtonId() == "STRING_GET_GAME"; })) << boxes();
    ASSERT_TRUE(driver().click("btn_game"));
    ui::Control* page = form_->assetTabs()->itemAt(kAssetDownload);
    auto* pause = dynamic_cast<ui::Button*>(page->findSubControl("btn_download_ctrl"));
    ui::Control* info = page->findSubControl("text_download_info");
    ASSERT_TRUE(waitUi([&] {
      return form_->assetTabs()->currentSel() == kAssetDownload && info->text().size() > 1;
    })) << boxes();
    // Layout first, so pos gives the button's current place for the click by coordinates.
    form_->layoutIfNeeded();
    const ui::UiRect r = pause->pos();
    ASSERT_TRUE(driver().clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    // The engine's answer switches the button and the game button.
    ASSERT_TRUE(waitUi([&] { return pause->className() == "btn_continue"; })) << boxes();
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_EQ(gameButtonId(), "STRING_DLC_PAUSED");
    // While paused, the game must not have started.
    EXPECT_FALSE(fileExists(marker));
    // The same spot now holds the same button in its continue state.
    ASSERT_TRUE(driver().clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_TRUE(waitUi([&] { return pause->className() == "btn_pause"; })) << boxes();
    // The longer wait allows for the speed limit.
    ASSERT_TRUE(waitUi([&] { return fileExists(marker); }, 120)) << boxes();
    ASSERT_TRUE(waitUi([&] { return gameButtonId() == "STRING_START_GAME"; })) << boxes();
  });
}

}  // namespace
}  // namespace arden::testing

namespace arden::testing {
namespace {

// A gate that takes the request and never answers: the run gives up after its deadline and
// says the servers cannot be reached, with Retry; the installed game still starts.
TEST_F(MainFormWorkflowTest, ASilentGateEndsInAMessageWithRetryAndTheGameStartsOffline) {
  Release v1 = workflow::test::makeRelease("10077_1_0", 152, 4);
  const std::string marker = (root_ / "started.txt").string();
  v1.files["TORV.exe"] = "#!/bin/sh\necho started > '" + marker + "'\n";
  ASSERT_TRUE(workflow::test::publish(v1, {}, servers_.contentDir()));
  // Screenshots go to a test-output folder under the build directory.
  const std::string pictures = std::string(ARDEN_BINARY_DIR) + "/test-output";
  std::filesystem::create_directories(pictures);
  startWorkflow();
  runUi([&] {
    ASSERT_NE(openForm(&windows_), nullptr);
    ASSERT_TRUE(waitUi([&] { return gameButtonId() == "STRING_GET_GAME"; })) << boxes();
    ASSERT_TRUE(driver().click("btn_game"));
    ASSERT_TRUE(waitUi([&] { return fileExists(marker); })) << boxes();
    ASSERT_TRUE(waitUi([&] { return gameButtonId() == "STRING_START_GAME"; })) << boxes();
    // Removing the marker means the later check can only pass through the second, offline start.
    std::filesystem::remove(marker);

    // From now on the gate holds every request for two minutes without a byte.
    servers_.gate.setRoute("/get/urls", {R"({"delayMs": 120000, "status": 500})"});
    // Counted now so the end can check that the timed-out run asked the gate.
    const size_t asked = servers_.gate.requestsTo("/get/urls").size();
    ASSERT_TRUE(driver().click("btn_game"));
    // The run's own deadline has to fall within these 90 s, before the gate's 120 s delay ends.
    ASSERT_TRUE(waitUi([&] { return !dialogs_.boxes.empty(); }, 90)) << boxes();
    EXPECT_TRUE(driver().savePng(pictures + "/silent_gate_window.png"));
    const MessageBoxRequest box = dialogs_.boxes.back();
    // This window reads its texts from the skin; the workflow hands it the sentence's id.
    EXPECT_EQ(box.contentId, "STRING_ERROR_TIMED_OUT") << box.contentText;
    // The detail text carries a "{timed-out}" tag for the cause.
    EXPECT_NE(box.detailText.find("{timed-out}"), std::string::npos) << box.detailText;
    EXPECT_EQ(box.yesButtonId, "STRING_ERROR_RETRY");
    EXPECT_FALSE(fileExists(marker));
    // Answering 0 declines Retry, after which the window offers the installed game.
    box.onAnswer(0);

    // The window offers the game again, and it starts without asking the gate.
    ASSERT_TRUE(waitUi([&] {
      return gameButtonId() == "STRING_START_GAME" && driver().isEnabled("btn_game");
    })) << boxes();
    EXPECT_TRUE(driver().savePng(pictures + "/silent_gate_offline_start.png"));
    const size_t askedBefore = servers_.gate.requestsTo("/get/urls").size();
    ASSERT_TRUE(driver().click("btn_game"));
    ASSERT_TRUE(waitUi([&] { return fileExists(marker); }, 30)) << boxes();
    // An unchanged count shows the offline start never asked the gate, while askedBefore > asked
    // shows the timed-out run did.
    EXPECT_EQ(servers_.gate.requestsTo("/get/urls").size(), askedBefore);
    EXPECT_GT(askedBefore, asked);
    // The timeout message is the only box shown over the whole test.
    EXPECT_EQ(dialogs_.boxes.size(), 1u) << boxes();
  });
}

}  // namespace
}  // namespace arden::testing
