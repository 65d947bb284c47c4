// The workflow inside the launcher: MiscThread ticking it over the real launcher context and
// transfer engine, from the launcher phase to an installed game.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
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
