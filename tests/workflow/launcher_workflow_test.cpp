// The workflow inside the launcher: MiscThread ticking it over the real launcher context and
// transfer engine, from the launcher phase to an installed game.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "release_fixture.h"
#include "transfer/download_manager.h"
#include "workflow/launcher_workflow.h"
#include "workflow/states.h"

namespace arden::workflow::test {
namespace {

using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

template <typename Done>
bool waitFor(Done done, int ms = 20000) {
  for (int i = 0; i < ms / 10 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Runs task on the worker thread once everything queued there before it has run.
bool runOnWorker(std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!nbase::FrameworkThread::postTask(nbase::kThreadWorker, [task, done] {
        task();
        done->set_value();
      })) {
    return false;
  }
  return finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

TEST(LauncherWorkflowTest, MiscThreadRunsBothPhasesOverTheContext) {
  TempDir dir;
  Servers servers(dir);
  ASSERT_TRUE(servers.start()) << servers.error;
  const Release v1 = makeRelease("10077_1_0", 150);
  ASSERT_TRUE(publish(v1, {}, servers.contentDir()));
  const std::string mirrors =
      "[\"" + servers.proxy.baseUrl() + "\", \"" + servers.nginx.baseUrl() + "\"]";
  // Both phases read the same answer: the launcher phase its "Others", the game phase the top.
  Json::Value gate;
  gate["json"]["DlcAddr"] = Json::Value(Json::arrayValue);
  gate["json"]["DlcAddr"].append(servers.proxy.baseUrl());
  gate["json"]["Others"] = "{\"DlcAddr\": " + mirrors + ", \"PatchOption\": 2}";
  servers.gate.setRoute("/get/urls", {compactJsonText(gate)});

  const std::string launcherDir = dir.sub("launcher");
  createFolderChain(launcherDir + "/run");
  ASSERT_TRUE(writeFile(launcherDir + "/launcher_config.json",
                        R"({"gate_urls": [")" + servers.gate.baseUrl() +
                            R"("], "extra_ca_bundle": ")" + servers.caPath() + R"("})"));
  CwdGuard cwd(launcherDir);

  const ContextOptions options = contextOptionsIn(launcherDir);
  LauncherContext context(options);
  LauncherContext::setInstanceForTesting(&context);
  DownloadManager engine;
  ContextHooks hooks;
  hooks.initialiseTransfer = [&] { engine.initialise(&context, &context, nullptr); };
  hooks.shutdownTransfer = [&] { engine.shutdown(); };
  addWorkflowHooks(hooks);
  context.setHooks(hooks);
  UserSettings settings = context.userSettings();
  settings.gamePath = dir.sub("Ardenvale Game");
  context.setUserSettings(settings);

  {
    MiscThread worker(context, engine, nullptr, nullptr);
    ASSERT_TRUE(worker.start());
    // The launcher phase finds no launcher manifest on the mirrors and ends quietly.
    ASSERT_TRUE(waitFor([&] { return context.currentStateSnapshot().type == kEnterGameState; }));
    EXPECT_TRUE(context.stateMachineStarted);
    EXPECT_FALSE(context.errorReported);

    context.startGameUpdate(false, false);
    ASSERT_TRUE(waitFor([&] { return context.gameVersion.get() == v1.version; }));
    ASSERT_TRUE(waitFor([&] { return context.currentStateSnapshot().type == kEnterGameState; }));
    worker.stop();
  }
  LauncherContext::setInstanceForTesting(nullptr);

  for (const auto& [name, content] : v1.files)
    EXPECT_EQ(readFile(dir.sub("Ardenvale Game") + "/" + name), content) << name;
  EXPECT_EQ(context.targetGameVersion.get(), v1.version);
  EXPECT_EQ(context.gameVersionDisplay.get(), displayVersion(v1.version));
  EXPECT_EQ(context.currentStateSnapshot().type, -1);
}

TEST(LauncherWorkflowTest, LauncherCheckWaitsForTheMainWindowsFirstFrame) {
  TempDir dir;
  Servers servers(dir);
  ASSERT_TRUE(servers.start()) << servers.error;
  Json::Value gate;
  gate["json"]["DlcAddr"] = Json::Value(Json::arrayValue);
  gate["json"]["DlcAddr"].append(servers.nginx.baseUrl());
  servers.gate.setRoute("/get/urls", {compactJsonText(gate)});
  const std::string launcherDir = dir.sub("launcher");
  createFolderChain(launcherDir + "/run");
  ASSERT_TRUE(writeFile(launcherDir + "/launcher_config.json",
                        R"({"gate_urls": [")" + servers.gate.baseUrl() +
                            R"("], "extra_ca_bundle": ")" + servers.caPath() + R"("})"));
  CwdGuard cwd(launcherDir);

  LauncherContext context(contextOptionsIn(launcherDir));
  LauncherContext::setInstanceForTesting(&context);
  DownloadManager engine;
  ContextHooks hooks;
  hooks.initialiseTransfer = [&] { engine.initialise(&context, &context, nullptr); };
  hooks.shutdownTransfer = [&] { engine.shutdown(); };
  addWorkflowHooks(hooks);
  context.setHooks(hooks);
  // As the shell does: the main window is still to draw when the worker starts.
  context.awaitingFirstFrame = true;
  {
    MiscThread worker(context, engine, nullptr, nullptr);
    ASSERT_TRUE(worker.start());
    // Many ticks pass (every 2 ms) without the launcher phase starting.
    waitFor([] { return false; }, 300);
    ASSERT_TRUE(runOnWorker([] {}));
    EXPECT_FALSE(context.stateMachineStarted);
    EXPECT_EQ(context.currentStateSnapshot().type, -1);

    // The first frame is drawn: the launcher's own check runs as before and ends quietly.
    context.awaitingFirstFrame = false;
    ASSERT_TRUE(waitFor([&] { return context.currentStateSnapshot().type == kEnterGameState; }));
    EXPECT_TRUE(context.stateMachineStarted);
    EXPECT_FALSE(context.errorReported);
    worker.stop();
  }
  LauncherContext::setInstanceForTesting(nullptr);
}

// The texts of a language table file, as "id=text" lines.
class FileTexts : public LanguageTexts {
 public:
  explicit FileTexts(const std::string& path) {
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (!line.empty() && line[0] != ';' && eq != std::string::npos)
        texts_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  std::string text(const std::string& id) const override {
    auto it = texts_.find(id);
    return it == texts_.end() ? id : it->second;
  }

 private:
  std::map<std::string, std::string> texts_;
};

// Message boxes as the player would meet them, answered by the test.
class AnsweredDialogs : public DialogHost {
 public:
  void showMessageBox(const MessageBoxRequest& request) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back(request);
  }
  void showOptionsBox(const OptionsBoxRequest&) override {}
  // Waits for the next box; answers the free-space prompts with "continue" on the way.
  bool nextBesidesSpacePrompts(MessageBoxRequest& box) {
    for (;;) {
      if (!waitFor([&] {
            std::lock_guard lock(mutex_);
            return !boxes_.empty();
          })) {
        return false;
      }
      {
        std::lock_guard lock(mutex_);
        box = boxes_.front();
        boxes_.erase(boxes_.begin());
      }
      if (box.yesButtonId != "STRING_DOWNLOAD_CONTINUE")
        return true;
      box.onAnswer(1);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<MessageBoxRequest> boxes_;
};

// A tmpfs over a folder, unmounted when the test ends.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const char* size) : folder_(folder) {
    createFolderChain(folder);
    mounted_ =
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_)
      ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a file until the disk refuses more.
  void fill(const std::string& name) {
    const int fd = ::open((folder_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0)
      ::close(fd);
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// A full disk under the launcher's update folder stops the download with the disk-full text that
// names the folder, not the network failure text; once space is freed, Retry finishes the
// install.
TEST(LauncherWorkflowTest, AFullUpdateDiskIsNamedAndRetryFinishesOnceSpaceIsFreed) {
  TempDir dir;
  const std::string launcherDir = dir.sub("launcher");
  createFolderChain(launcherDir + "/run");
  SmallDisk disk(launcherDir + "/update", "512k");
  if (!disk.mounted())
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  disk.fill("filler.bin");
  Servers servers(dir);
  ASSERT_TRUE(servers.start()) << servers.error;
  const Release v1 = makeRelease("10077_1_0", 160, 12);
  ASSERT_TRUE(publish(v1, {}, servers.contentDir()));
  Json::Value gate;
  gate["json"]["DlcAddr"] = Json::Value(Json::arrayValue);
  gate["json"]["DlcAddr"].append(servers.nginx.baseUrl());
  gate["json"]["Others"] =
      "{\"DlcAddr\": [\"" + servers.nginx.baseUrl() + "\"], \"PatchOption\": 2}";
  servers.gate.setRoute("/get/urls", {compactJsonText(gate)});
  ASSERT_TRUE(writeFile(launcherDir + "/launcher_config.json",
                        R"({"gate_urls": [")" + servers.gate.baseUrl() +
                            R"("], "extra_ca_bundle": ")" + servers.caPath() + R"("})"));
  CwdGuard cwd(launcherDir);

  LauncherContext context(contextOptionsIn(launcherDir));
  LauncherContext::setInstanceForTesting(&context);
  FileTexts english(std::string(ARDEN_SOURCE_DIR) + "/resources/lang/en.ini");
  context.setLanguageTexts(&english);
  AnsweredDialogs dialogs;
  context.setDialogHost(&dialogs);
  DownloadManager engine;
  ContextHooks hooks;
  hooks.initialiseTransfer = [&] { engine.initialise(&context, &context, nullptr); };
  hooks.shutdownTransfer = [&] { engine.shutdown(); };
  addWorkflowHooks(hooks);
  context.setHooks(hooks);
  UserSettings settings = context.userSettings();
  settings.gamePath = dir.sub("Ardenvale Game");
  context.setUserSettings(settings);

  nbase::FrameworkThread ui("ui", nbase::kThreadUI);
  ASSERT_TRUE(ui.start());
  {
    MiscThread worker(context, engine, nullptr, &english);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(waitFor([&] { return context.currentStateSnapshot().type == kEnterGameState; }));
    context.startGameUpdate(false, false);

    MessageBoxRequest box;
    ASSERT_TRUE(dialogs.nextBesidesSpacePrompts(box));
    EXPECT_EQ(box.contentId, "");
    EXPECT_EQ(box.contentText, "The disk holding " + launcherDir +
                                   "/update is full. Free some space on it, then click Retry.");
    EXPECT_NE(box.detailText.find("disk full: ./update/"), std::string::npos) << box.detailText;
    EXPECT_EQ(box.yesButtonId, "STRING_ERROR_RETRY");
    EXPECT_TRUE(context.gameVersion.get().empty());

    ASSERT_EQ(::unlink((launcherDir + "/update/filler.bin").c_str()), 0);
    box.onAnswer(1);  // Retry
    ASSERT_TRUE(waitFor([&] { return context.gameVersion.get() == v1.version; }));
    worker.stop();
  }
  ui.stop();
  context.setDialogHost(nullptr);
  context.setLanguageTexts(nullptr);
  LauncherContext::setInstanceForTesting(nullptr);
  for (const auto& [name, content] : v1.files)
    EXPECT_EQ(readFile(dir.sub("Ardenvale Game") + "/" + name), content) << name;
}

TEST(LauncherWorkflowTest, PlayClickedInTheTickTheUpdateIntervalFiresIsNotLost) {
  TempDir dir;
  const std::string launcherDir = dir.sub("launcher");
  ASSERT_TRUE(createFolderChain(launcherDir));
  CwdGuard cwd(launcherDir);
  LauncherContext context(contextOptionsIn(launcherDir));
  LauncherContext::setInstanceForTesting(&context);
  ContextHooks hooks;
  addWorkflowHooks(hooks);
  context.setHooks(hooks);
  UserSettings settings = context.userSettings();
  settings.gamePath = dir.sub("Ardenvale Game");
  context.setUserSettings(settings);
  context.stateMachineStarted = true;
  DownloadManager engine;  // never started: every request fails at once
  nbase::FrameworkThread worker("worker", nbase::kThreadWorker);
  ASSERT_TRUE(worker.start());

  std::unique_ptr<LauncherWorkflow> launcher;
  ASSERT_TRUE(runOnWorker([&] {
    launcher = std::make_unique<LauncherWorkflow>(context, engine, nullptr, nullptr);
    launcher->workflow().setState(std::make_unique<EnterGameState>());
  }));
  ASSERT_EQ(context.currentStateSnapshot().type, kEnterGameState);
  // One tick in which the update interval has passed, and the play button clicked during it:
  // the click's request is made after the workflow's own launcher check.
  ASSERT_TRUE(runOnWorker([&] {
    launcher->workflow().lastUpdateCheckTick -= 43200000 + 1;
    launcher->tick();
    context.startGameUpdate(true, false);
  }));
  ASSERT_TRUE(runOnWorker([&] { launcher->tick(); }));

  // The click came last, so the game run is what runs: it fails at the unreachable gate with its
  // retry dialog. Had the launcher check replaced it, the run would have ended quietly idle.
  EXPECT_EQ(context.currentStateSnapshot().type, kExceptionState);
  EXPECT_TRUE(context.autoEnterGame);
  ASSERT_TRUE(runOnWorker([&] { launcher.reset(); }));
  worker.stop();
  LauncherContext::setInstanceForTesting(nullptr);
}

TEST(LauncherWorkflowTest, GameGetsThePlatformOverrideOfTheCommandLine) {
  TempDir dir;
  const std::string launcherDir = dir.sub("launcher");
  createFolderChain(launcherDir + "/run");
  CwdGuard cwd(launcherDir);
  const ContextOptions options = contextOptionsIn(launcherDir);
  LauncherContext context(options);
  LauncherContext::setInstanceForTesting(&context);
  const std::string game = dir.sub("Ardenvale Game");
  UserSettings settings = context.userSettings();
  settings.gamePath = game;
  context.setUserSettings(settings);
  ASSERT_TRUE(writeFile(game + "/TORV.exe",
                        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > args.tmp\n"
                        "mv args.tmp args.txt\n"));
  ASSERT_EQ(::chmod((game + "/TORV.exe").c_str(), 0755), 0);
  const std::string manifest = R"({"version": "10077_1_2", "list": {}})";
  ASSERT_TRUE(writeFile(game + "/version_map.txt", manifest));
  context.gameVersion.set("10077_1_2");
  context.platformOverride = "linux64";  // "set_platform linux64"
  context.autoEnterGame = true;
  context.stateMachineStarted = true;

  DownloadManager engine;
  {
    LauncherWorkflow launcher(context, engine, nullptr, nullptr);
    launcher.workflow().setState(std::make_unique<EnterGameState>());
    EXPECT_TRUE(waitFor([&] { return fileExists(game + "/args.txt"); }));
  }
  LauncherContext::setInstanceForTesting(nullptr);
  EXPECT_EQ(readFile(game + "/args.txt"), md5Hex(manifest) + "\nlinux64\n0|1\n");
}

}  // namespace
}  // namespace arden::workflow::test
