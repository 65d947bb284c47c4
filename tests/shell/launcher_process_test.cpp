// The launcher as a real process under a private X server: single instance, hand-over to the
// running launcher, the command-line modes beside a running launcher, and a clean exit.

#include <cairo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <unistd.h>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/message_bus.h"
#include "platform/runtime_folder.h"
#include "shell_test_support.h"
#include "support/child_process.h"
#include "weston.h"

namespace arden::test {
namespace {

constexpr int kExitTimeoutMs = 30000;

// A session bus of the suite's own on which a stand-in tray host owns the watcher's name: with a
// tray the launcher hides its window into it (without one it only minimises, which no window
// manager here would carry out).
class TrayHostBus {
 public:
  bool start() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out)
      return false;
    char line[512] = {};
    if (fgets(line, sizeof line, out))
      address_ = line;
    if (fgets(line, sizeof line, out))
      pid_ = atoi(line);
    pclose(out);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
      address_.pop_back();
    if (address_.empty())
      return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_)
      return false;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply)
      return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // the primary owner
  }
  ~TrayHostBus() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (pid_ > 0)
      kill(pid_, SIGTERM);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::string address_;
  int pid_ = 0;
  GDBusConnection* connection_ = nullptr;
};

class LauncherProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new Xvfb;
    ASSERT_TRUE(xvfb_->start()) << "Xvfb could not start";
    trayHost_ = new TrayHostBus;
    ASSERT_TRUE(trayHost_->start()) << "no private session bus with a tray host";
  }
  static void TearDownTestSuite() {
    delete trayHost_;
    trayHost_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override { ::setenv("DISPLAY", xvfb_->display().c_str(), 1); }

  // Starts a launcher and waits until its main window is on the message bus.
  bool startLauncher(ChildProcess& child,
                     const std::string& name,
                     const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {box_.launcherPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child.start(argv, box_.root() + "/" + name + ".out"))
      return false;
    const pid_t pid = child.pid();
    return waitUntil([&] {
             const std::vector<pid_t> owners = box_.windowOwners();
             return std::find(owners.begin(), owners.end(), pid) != owners.end() ||
                    !child.running();
           }) &&
           child.running();
  }
  std::string output(const std::string& name) const {
    return readFile(box_.root() + "/" + name + ".out");
  }
  // Sends a window message to the running launcher's main window over the bus.
  bool sendToLauncher(int message) const {
    const std::vector<BusPeer> peers = enumerateWindows(box_.busFolder(), {}, "_QEV_LAUNCHER_CN");
    BusMessage m;
    m.message = message;
    return peers.size() == 1 && sendToWindow(peers.front(), m);
  }

  static Xvfb* xvfb_;
  static TrayHostBus* trayHost_;
  LauncherSandbox box_;
};

Xvfb* LauncherProcessTest::xvfb_ = nullptr;
TrayHostBus* LauncherProcessTest::trayHost_ = nullptr;

TEST_F(LauncherProcessTest, SecondLauncherBringsTheFirstBackAndExits) {
  ChildProcess first;
  ASSERT_TRUE(startLauncher(first, "first")) << output("first");
  ASSERT_TRUE(waitUntil(mainWindowViewable)) << output("first");

  struct Case {
    const char* name;
    bool hideFirst;
  } cases[] = {{"first window hidden", true}, {"first window shown", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hideFirst) {
      ASSERT_TRUE(sendToLauncher(2027));  // the main window hides itself, as for the game
      ASSERT_TRUE(waitUntil([] { return !mainWindowViewable(); }));
    }
    EXPECT_EQ(runCommand({box_.launcherPath()}, kExitTimeoutMs), 0);
    EXPECT_TRUE(waitUntil(mainWindowViewable));
    EXPECT_TRUE(first.running());
    EXPECT_EQ(box_.windowOwners(), std::vector<pid_t>{first.pid()});
  }

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(kExitTimeoutMs), 0) << output("first");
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
  ASSERT_TRUE(startLauncher(first, "first")) << output("first");
  first.signal(SIGKILL);
  ASSERT_EQ(first.wait(kExitTimeoutMs), 128 + SIGKILL);

  ChildProcess second;
  ASSERT_TRUE(startLauncher(second, "second")) << output("second");
  EXPECT_EQ(box_.windowOwners(), std::vector<pid_t>{second.pid()});
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(kExitTimeoutMs), 0);
}

TEST_F(LauncherProcessTest, GeneratorModesRunBesideARunningLauncher) {
  ChildProcess first;
  ASSERT_TRUE(startLauncher(first, "first")) << output("first");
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
  // Neither generator took the place of the running launcher.
  EXPECT_TRUE(first.running());
  EXPECT_EQ(box_.windowOwners(), std::vector<pid_t>{first.pid()});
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
    ASSERT_TRUE(startLauncher(launcher, "args", args)) << output("args");
    // A normal start builds the context: its settings exist in the launcher's folder.
    EXPECT_TRUE(std::filesystem::exists(box_.launcherFolder() + "/save/EnvConfig.json"));
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(kExitTimeoutMs), 0);
  }
  // "replace" with four arguments copied nothing.
  EXPECT_FALSE(std::filesystem::exists(box_.launcherFolder() + "/launcher_temp.exe"));
}

// Whether a process that is not our child has ended (a zombie waiting for its reaper counts).
bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0)
    return true;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

TEST_F(LauncherProcessTest, AfterAnUpdateTheNewLauncherStartsOnceTheOldOneHasEnded) {
  // The old launcher: it holds the instance lock while its clean-up takes 6 s.
  const std::string lockFolder = box_.runtimeFolder() + "/ardenvale";
  ASSERT_TRUE(ensurePrivateFolder(lockFolder));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t old = ::fork();
  ASSERT_GE(old, 0);
  if (old == 0) {
    ::close(ready[0]);
    bool heldElsewhere = false;
    std::unique_ptr<InstanceLock> lock =
        InstanceLock::acquire("_QEV_LAUNCHER_CN", &heldElsewhere, lockFolder);
    const char held = lock ? '1' : '0';
    (void)!::write(ready[1], &held, 1);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, '1');

  // The replacement it started, which restarts the launcher when done.
  const std::string helperPath = box_.launcherFolder() + "/launcher_temp.exe";
  std::filesystem::copy_file(box_.launcherPath(), helperPath);
  ChildProcess helper;
  ASSERT_TRUE(
      helper.start({helperPath, "replace", "", "", "launcher.exe"}, box_.root() + "/helper.out"));
  EXPECT_EQ(waitForChild(old, kExitTimeoutMs), 0);

  // The new launcher runs: it holds the lock and its window is on the bus.
  ASSERT_TRUE(waitUntil([&] { return box_.windowOwners().size() == 1; })) << output("helper");
  const pid_t started = box_.windowOwners().front();
  EXPECT_NE(started, old);
  EXPECT_TRUE(InstanceLock::isHeld("_QEV_LAUNCHER_CN", lockFolder));
  EXPECT_EQ(helper.wait(kExitTimeoutMs), 0) << output("helper");
  EXPECT_FALSE(std::filesystem::exists(helperPath));

  ::kill(started, SIGTERM);
  EXPECT_TRUE(waitUntil([&] { return processGone(started); }));
}

TEST_F(LauncherProcessTest, ANewLauncherThatCannotStartIsReportedToThePlayer) {
  const std::string helperPath = box_.launcherFolder() + "/launcher_temp.exe";
  std::filesystem::copy_file(box_.launcherPath(), helperPath);
  ChildProcess helper;
  ASSERT_TRUE(helper.start({helperPath, "replace", "", "", "missing_launcher.exe"},
                           box_.root() + "/helper.out"));
  // A message dialog on the display, and the reason on stderr.
  const std::string out = box_.root() + "/xwininfo.out";
  EXPECT_TRUE(waitUntil([&] {
    return runCommand({"xwininfo", "-name", "Ardenvale launcher update"}, 30000, out) == 0 &&
           readFile(out).find("IsViewable") != std::string::npos;
  })) << output("helper");
  EXPECT_NE(output("helper").find("missing_launcher.exe"), std::string::npos) << output("helper");
  EXPECT_TRUE(helper.running());
  // The temporary copy is gone already, whatever the player does with the dialog.
  EXPECT_FALSE(std::filesystem::exists(helperPath));
  helper.signal(SIGTERM);
  EXPECT_EQ(helper.wait(kExitTimeoutMs), 128 + SIGTERM);

  // Without a display the reason goes to stderr alone and the helper ends.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  std::filesystem::copy_file(box_.launcherPath(), helperPath);
  const std::string plain = box_.root() + "/plain.out";
  EXPECT_EQ(
      runCommand({helperPath, "replace", "", "", "missing_launcher.exe"}, kExitTimeoutMs, plain),
      0);
  EXPECT_NE(readFile(plain).find("could not be started"), std::string::npos) << readFile(plain);
}

TEST_F(LauncherProcessTest, WithoutADisplayItSaysSoAndFails) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string out = box_.root() + "/nodisplay.out";
  EXPECT_EQ(runCommand({box_.launcherPath()}, kExitTimeoutMs, out), 1);
  EXPECT_NE(readFile(out).find("needs a graphical session"), std::string::npos) << readFile(out);
}

// Share of the compositor's picture that is the launcher's dark window (the desktop around it is
// grey, its panel lighter than the window); -1 when no picture could be taken.
double darkShareOfScreen(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  // The compositor's screenshot client writes into its working folder.
  fs::current_path(folder);
  const int code = runCommand({"weston-screenshooter"}, 30000);
  fs::current_path(before);
  if (code != 0)
    return -1;
  std::string shot;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".png")
      shot = e.path().string();
  }
  if (shot.empty())
    return -1;
  cairo_surface_t* s = cairo_image_surface_create_from_png(shot.c_str());
  fs::remove(shot);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return -1;
  }
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  long dark = 0;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t px = row[x];
      if (((px >> 16) & 0xFF) < 32 && ((px >> 8) & 0xFF) < 32 && (px & 0xFF) < 40)
        ++dark;
    }
  }
  cairo_surface_destroy(s);
  return w > 0 && h > 0 ? static_cast<double>(dark) / (static_cast<double>(w) * h) : -1;
}

// Puts back the display variables a test points elsewhere, for the tests after it in this program.
class SavedDisplayEnvironment {
 public:
  SavedDisplayEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedDisplayEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Under a Wayland compositor the launcher runs with GTK's Wayland backend; a second start hands
// over to the first over the launcher's own bus, and the hidden window comes back on the screen.
TEST(LauncherWaylandTest, SecondLauncherBringsTheHiddenFirstBackOnTheScreen) {
  ui::testing::Weston weston;
  ASSERT_TRUE(weston.start({"--use-pixman", "--debug", "--width=1440", "--height=900"}))
      << "weston did not start";
  TrayHostBus trayHost;
  ASSERT_TRUE(trayHost.start()) << "no private session bus with a tray host";
  LauncherSandbox box;
  SavedDisplayEnvironment restoreDisplay;
  ::setenv("WAYLAND_DISPLAY", weston.socketPath().c_str(), 1);
  ::setenv("GDK_BACKEND", "wayland", 1);
  ::unsetenv("DISPLAY");
  TempDir shots;

  ChildProcess first;
  const std::string firstOut = box.root() + "/first.out";
  ASSERT_TRUE(first.start({box.launcherPath()}, firstOut));
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<pid_t> owners = box.windowOwners();
    return std::find(owners.begin(), owners.end(), first.pid()) != owners.end() || !first.running();
  }));
  ASSERT_TRUE(first.running()) << readFile(firstOut);
  // About a third of the launcher's picture is near black; the desktop has none.
  double share = -1;
  const auto shown = [&] {
    share = darkShareOfScreen(shots.path());
    return share > 0.15;
  };
  const auto gone = [&] {
    share = darkShareOfScreen(shots.path());
    return share >= 0 && share < 0.02;
  };
  ASSERT_TRUE(waitUntil(shown)) << share << "\n" << readFile(firstOut);

  // The main window hides itself into the tray, as for the game.
  const std::vector<BusPeer> peers = enumerateWindows(box.busFolder(), {}, "_QEV_LAUNCHER_CN");
  ASSERT_EQ(peers.size(), 1u);
  BusMessage hide;
  hide.message = 2027;
  ASSERT_TRUE(sendToWindow(peers.front(), hide));
  ASSERT_TRUE(waitUntil(gone)) << share;

  EXPECT_EQ(runCommand({box.launcherPath()}, kExitTimeoutMs), 0);
  EXPECT_TRUE(waitUntil(shown)) << share;
  EXPECT_TRUE(first.running());
  EXPECT_EQ(box.windowOwners(), std::vector<pid_t>{first.pid()});

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(kExitTimeoutMs), 0) << readFile(firstOut);
}

}  // namespace
}  // namespace arden::test
