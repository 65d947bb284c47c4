/*
 * Runs a headless Weston compositor as a child process for tests. start() makes a private runtime
 * folder, spawns the compositor with its output going to a log file in that folder, and polls
 * until the socket appears. useInThisProcess() then points this process's environment at the
 * compositor. stop() ends the child, escalating from SIGTERM to SIGKILL after three seconds, and
 * removes the folder; the destructor calls it, so a started instance cleans up when it goes out of
 * scope.
 */
#include "weston.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace ui::testing {

namespace {

// Polls without blocking every 50 ms and returns true once the child has been reaped. There are
// ms/50 + 1 checks in all: 61 for 3000 ms.
bool waitForExit(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
    if (waitpid(pid, nullptr, WNOHANG) == pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

bool Weston::start(const std::vector<std::string>& extraArgs) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is passed.
  std::string dir = std::filesystem::temp_directory_path().string() + "/arden-wayland-XXXXXX";
  if (!::mkdtemp(dir.data()))  // mode 0700, as Wayland requires of the runtime folder
    return false;
  runtimeDir_ = dir;
  // The socket is named by pid; its full path is the new runtime folder plus this name.
  socket_ = "arden-" + std::to_string(::getpid());
  std::vector<std::string> args = {"weston",
                                   "--backend=headless-backend.so",
                                   "--socket=" + socket_,
                                   "--no-config",
                                   "--idle-time=0",
                                   "--width=1024",
                                   "--height=768"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // argv and env point into the strings of args and envText, so those vectors must stay alive and
  // unchanged until posix_spawnp returns.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The compositor gets the runtime folder and no display of its own to nest in.
  std::vector<std::string> envText = {"XDG_RUNTIME_DIR=" + runtimeDir_, "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : envText)
    env.push_back(e.data());
  env.push_back(nullptr);
  const std::string log = runtimeDir_ + "/weston.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout is opened on the log file and stderr is duplicated from it, so both streams
  // land in weston.log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  const std::string sock = runtimeDir_ + "/" + socket_;
  // Waits up to 200 × 50 ms, about 10 s, for the socket to appear. A child that exits first is
  // reaped and start fails, leaving the folder for stop or the destructor. On timeout, stop()
  // kills the child and deletes the folder.
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(sock))
      return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  return false;
}

void Weston::useInThisProcess() const {
  ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
  ::setenv("GDK_BACKEND", "wayland", 1);
  ::unsetenv("DISPLAY");
}

void Weston::stop() {
  // Each part is guarded, so calling stop twice, or on an instance that never started, does
  // nothing more.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!waitForExit(pid_, 3000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (!runtimeDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runtimeDir_, ec);
    runtimeDir_.clear();
  }
}

Weston::~Weston() {
  stop();
}

}  // namespace ui::testing
