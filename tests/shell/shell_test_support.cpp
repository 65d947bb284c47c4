/*
 * Gives the shell process tests their surroundings. waitUntil is the polling step that
 * Xvfb::start, Xvfb::stop and waitForChild are built on. Xvfb searches for an unused display
 * number and owns the server process it spawns. LauncherSandbox builds a throwaway launcher folder
 * and points this process's XDG and HOME variables at it, so it must exist before any launcher
 * process is spawned for those children to inherit the settings.
 */
#include "shell_test_support.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/message_bus.h"

// environ is passed to posix_spawnp so Xvfb inherits this process's environment, including the
// variables LauncherSandbox sets.
extern char** environ;

namespace arden::test {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // After the deadline done() is polled once more, so a condition that became true during the
    // last 20 ms sleep still counts. With a timeout of 0, done() is called twice.
    if (std::chrono::steady_clock::now() >= end)
      return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Xvfb::start() {
  // The starting number spreads parallel test processes apart. For example, pid 1234 gives 1234 %
  // 200 = 34, so the search starts at :154 and goes up to :599.
  for (int n = 120 + ::getpid() % 200; n < 600; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(lock) || std::filesystem::exists(socket))
      continue;
    display_ = ":" + std::to_string(n);
    // -noreset: a server that resets when its last client leaves turns the next client away
    // for a moment, as a desktop session never does.
    std::vector<std::string> args = {"Xvfb",     display_,  "-nolisten", "tcp",
                                     "-noreset", "-screen", "0",         "1600x900x24"};
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0)
      return false;
    bool lost = false;
    const bool up = waitUntil(
        [&] {
          int status = 0;
          // If Xvfb exits before its socket appears, it has been reaped here. pid_ is cleared so
          // stop() does nothing, and the loop moves on to the next number.
          if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            lost = true;  // another server took this number meanwhile
            return true;
          }
          return std::filesystem::exists(socket);
        },
        10000);
    if (up && !lost)
      return true;
    // This stops a server whose socket did not appear within 10 s before the next number is tried.
    stop();
  }
  return false;
}

void Xvfb::stop() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  // SIGTERM gets up to 5 s to take effect. After that, SIGKILL and a blocking waitpid make sure
  // the child is reaped.
  if (!waitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

LauncherSandbox::LauncherSandbox() {
  namespace fs = std::filesystem;
  // The runtime folder is created and then limited to its owner (0700), and each folder is set in
  // the environment only after it exists.
  fs::create_directories(launcherFolder());
  fs::copy_file(ARDEN_LAUNCHER_EXE, launcherPath());
  fs::create_directories(runtimeFolder());
  ::chmod(runtimeFolder().c_str(), 0700);
  fs::create_directories(dataFolder());
  fs::create_directories(dir_.sub("home"));
  ::setenv("XDG_RUNTIME_DIR", runtimeFolder().c_str(), 1);
  ::setenv("XDG_DATA_HOME", dataFolder().c_str(), 1);
  ::setenv("HOME", dir_.sub("home").c_str(), 1);
  // In the sanitizer build the launcher processes keep every other check, but not the leak
  // report at exit: GTK, GLib and fontconfig keep process-wide caches until then, and the exit
  // code these tests check would be the leak checker's.
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan && *asan)
    ::setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
}

std::vector<pid_t> LauncherSandbox::windowOwners() const {
  std::vector<pid_t> owners;
  // A missing bus folder yields an empty list without calling enumerateWindows.
  if (!std::filesystem::exists(busFolder()))
    return owners;
  for (const BusPeer& peer : enumerateWindows(busFolder(), {}, "_QEV_LAUNCHER_CN"))
    owners.push_back(peer.pid);
  return owners;
}

}  // namespace arden::test

#include <unistd.h>

#include "support/child_process.h"

namespace arden::test {

// previous_ is captured in the initializer, before the constructor body changes the directory.
ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  // The error_code overload keeps the destructor from throwing when the previous folder can no
  // longer be entered.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

bool mainWindowViewable() {
  TempDir dir;
  const std::string out = dir.sub("xwininfo.txt");
  return runCommand({"xwininfo", "-name", "Launcher"}, 30000, out) == 0 &&
         readFile(out).find("Map State: IsViewable") != std::string::npos;
}

int waitForChild(pid_t pid, int timeoutMs) {
  int code = -1;
  waitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid)
          return false;
        // A child ended by a signal reports 128 plus the signal number, so SIGKILL gives 137. The
        // code stays -1 if the child is not reaped before the timeout.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeoutMs);
  return code;
}

bool packResources(const std::string& folder, const std::string& zipPath) {
  // The archive is made from inside folder, so its entries are stored under the relative path
  // resources/.
  return runCommand({ARDEN_CMAKE, "-E", "chdir", folder, ARDEN_CMAKE, "-E", "tar", "cf", zipPath,
                     "--format=zip", "resources"},
                    60000) == 0;
}

}  // namespace arden::test
