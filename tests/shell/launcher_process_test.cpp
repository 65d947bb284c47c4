// The launcher as a real process under a private X server: single instance, hand-over to the
// running launcher, the command-line modes beside a running launcher, and a clean exit.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"
#include "shell_test_support.h"
#include "support/child_process.h"

namespace arden::test {
namespace {

constexpr int kExitTimeoutMs = 30000;

class LauncherProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new Xvfb;
    ASSERT_TRUE(xvfb_->start()) << "Xvfb could not start";
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  // The launchers here run with a skin package that holds no layouts, so that whatever the main
  // window is, it cannot be built and the stand-in window takes its place on the bus.
  void SetUp() override {
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ASSERT_TRUE(writeFile(box_.root() + "/pack/resources/readme.txt", "no layouts here"));
    ASSERT_TRUE(packResources(box_.root() + "/pack", box_.launcherFolder() + "/resources.zip"));
  }

  // Starts a launcher whose stand-in window logs to log and waits until its window is on the bus.
  bool startLauncher(ChildProcess& child,
                     const std::string& log,
                     const std::vector<std::string>& args = {}) {
    ::setenv("ARDEN_LAUNCHER_TEST_STANDIN_LOG", log.c_str(), 1);
    std::vector<std::string> argv = {box_.launcherPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const bool started = child.start(argv, log + ".out");
    ::unsetenv("ARDEN_LAUNCHER_TEST_STANDIN_LOG");
    if (!started)
      return false;
    const pid_t pid = child.pid();
    return waitUntil([&] {
             const std::vector<pid_t> owners = box_.windowOwners();
             return std::find(owners.begin(), owners.end(), pid) != owners.end() ||
                    !child.running();
           }) &&
           child.running();
  }

  // The stand-in's log holds the line.
  static bool logHas(const std::string& log, const std::string& line) {
    return readFile(log).find(line + "\n") != std::string::npos;
  }

  static Xvfb* xvfb_;
  LauncherSandbox box_;
};

Xvfb* LauncherProcessTest::xvfb_ = nullptr;

TEST_F(LauncherProcessTest, SecondLauncherShowsTheFirstAndExits) {
  ChildProcess first;
  const std::string log = box_.standInLog("first");
  ASSERT_TRUE(startLauncher(first, log)) << readFile(log + ".out");
  // The 500 ms task reaches the window once it is attached.
  EXPECT_TRUE(waitUntil([&] { return logHas(log, "2425 0 0"); }));

  EXPECT_EQ(runCommand({box_.launcherPath()}, kExitTimeoutMs), 0);
  EXPECT_TRUE(waitUntil([&] { return logHas(log, "2026 0 0"); })) << readFile(log);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(box_.windowOwners(), std::vector<pid_t>{first.pid()});

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(kExitTimeoutMs), 0) << readFile(log + ".out");
}

TEST_F(LauncherProcessTest, SecondLauncherWithoutAWindowExitsSilently) {
  const std::string lockFolder = box_.runtimeFolder() + "/ardenvale";
  ASSERT_TRUE(ensurePrivateFolder(lockFolder));
  bool heldElsewhere = false;
  std::unique_ptr<InstanceLock> lock =
      InstanceLock::acquire("_QEV_LAUNCHER_CN", &heldElsewhere, lockFolder);
  ASSERT_TRUE(lock);
  const std::string out = box_.root() + "/second.out";
  EXPECT_EQ(runCommand({box_.launcherPath()}, kExitTimeoutMs, out), 0);
  EXPECT_EQ(readFile(out), "");
  // It never got as far as building a context.
  EXPECT_FALSE(std::filesystem::exists(box_.launcherFolder() + "/save"));
}

TEST_F(LauncherProcessTest, LauncherKilledHardLeavesNothingThatBlocksTheNext) {
  ChildProcess first;
  ASSERT_TRUE(startLauncher(first, box_.standInLog("first")));
  first.signal(SIGKILL);
  ASSERT_EQ(first.wait(kExitTimeoutMs), 128 + SIGKILL);

  ChildProcess second;
  const std::string log = box_.standInLog("second");
  ASSERT_TRUE(startLauncher(second, log)) << readFile(log + ".out");
  EXPECT_EQ(box_.windowOwners(), std::vector<pid_t>{second.pid()});
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(kExitTimeoutMs), 0);
}

TEST_F(LauncherProcessTest, GeneratorModesRunBesideARunningLauncher) {
  ChildProcess first;
  ASSERT_TRUE(startLauncher(first, box_.standInLog("first")));
  ASSERT_TRUE(writeFile(box_.launcherFolder() + "/dependence/lib/a.bin", "abc"));

  EXPECT_EQ(runCommand({box_.launcherPath(), "make_version", "2.0.1"}, kExitTimeoutMs), 0);
  EXPECT_EQ(runCommand({box_.launcherPath(), "make_dependence_version", "3.1.0"}, kExitTimeoutMs),
            0);
  const std::string launcherMap = readFile(box_.launcherFolder() + "/launcher_version_map.txt");
  const std::string dependenceMap = readFile(box_.launcherFolder() + "/dependence_version_map.txt");
  EXPECT_NE(launcherMap.find("2.0.1"), std::string::npos) << launcherMap;
  EXPECT_NE(launcherMap.find("launcher.exe"), std::string::npos) << launcherMap;
  EXPECT_NE(dependenceMap.find("3.1.0"), std::string::npos) << dependenceMap;
  EXPECT_NE(dependenceMap.find("dependence/lib/a.bin"), std::string::npos) << dependenceMap;
  // Neither generator took the place of the running launcher or talked to it.
  EXPECT_TRUE(first.running());
  EXPECT_FALSE(readFile(box_.standInLog("first")).find("2026") != std::string::npos);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(kExitTimeoutMs), 0);
}

TEST_F(LauncherProcessTest, ArgumentCountsThatAreNoModeStartNormally) {
  const std::vector<std::vector<std::string>> cases = {
      {"set_language", "ja", "taa"},
      {"set_language", "ja", "none", "extra"},
      {"replace", "update/launcher.exe", "launcher.exe"},
      {"set_platform", "steam"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ChildProcess launcher;
    const std::string log = box_.standInLog("args");
    ASSERT_TRUE(startLauncher(launcher, log, args)) << readFile(log + ".out");
    // A normal start builds the context: its settings exist in the launcher's folder.
    EXPECT_TRUE(std::filesystem::exists(box_.launcherFolder() + "/save/EnvConfig.json"));
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(kExitTimeoutMs), 0);
  }
  // "replace" with four arguments copied nothing.
  EXPECT_FALSE(std::filesystem::exists(box_.launcherFolder() + "/launcher_temp.exe"));
}

TEST_F(LauncherProcessTest, WithoutADisplayItSaysSoAndFails) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string out = box_.root() + "/nodisplay.out";
  EXPECT_EQ(runCommand({box_.launcherPath()}, kExitTimeoutMs, out), 1);
  EXPECT_NE(readFile(out).find("needs a graphical session"), std::string::npos) << readFile(out);
}

TEST_F(LauncherProcessTest, ASkinPackageWithoutTheMainWindowEndsWithAMessage) {
  // Without the stand-in, the "resources.zip" beside the launcher (which wins over the built-in
  // package) leaves it no window to show.
  const std::string out = box_.root() + "/nowindow.out";
  EXPECT_EQ(runCommand({box_.launcherPath()}, kExitTimeoutMs, out), 1);
  EXPECT_NE(readFile(out).find("main window could not be built"), std::string::npos)
      << readFile(out);
  EXPECT_TRUE(std::filesystem::exists(box_.launcherFolder() + "/update/tmp_resources.zip"));
}

}  // namespace
}  // namespace arden::test
