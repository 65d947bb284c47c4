/*
 * Starts a private Xvfb on a display number nothing else holds and stops it in bounded time, and
 * spins the GLib main loop until a condition holds or a deadline passes. start() skips numbers
 * that have a lock file or socket, spawns Xvfb, and polls for its socket. If Xvfb exits early or
 * times out, start() calls stop() and tries the next number.
 */
#include "xvfb.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace ui::testing {

bool Xvfb::start(const std::string& screen,
                 int firstDisplay,
                 const std::vector<std::string>& extraArgs) {
  // With firstDisplay 90 and pid 1234 the walk begins at 124, so runs that pass the same
  // firstDisplay start apart; numbers stay below 400.
  for (int n = firstDisplay + ::getpid() % 50; n < 400; ++n) {
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(lock) || std::filesystem::exists(sock))
      continue;
    display_ = ":" + std::to_string(n);
    std::vector<std::string> args = {"Xvfb", display_, "-nolisten", "tcp", "-screen", "0", screen};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0)
      return false;
    // Waits about 5 s in all: 100 polls, 50 ms apart.
    for (int i = 0; i < 100; ++i) {
      if (std::filesystem::exists(sock))
        return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;  // lost a race for this number; try the next
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
  }
  return false;
}

void Xvfb::stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  // SIGTERM gets about 3 s, 60 polls of 50 ms, before SIGKILL and a blocking wait reap the child.
  for (int i = 0; i < 60; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool spinUntil(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ui::testing
