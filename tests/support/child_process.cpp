/*
 * Starts test programs with posix_spawnp and tracks them through pid_ and status_, where status_
 * stays -1 while a started child has not been reaped. running() is the only place that reaps, with
 * a non-blocking waitpid, and it caches the exit code; wait() polls it every 10 ms, stop()
 * escalates from SIGTERM to SIGKILL, and the destructor kills whatever is left. runCommand,
 * freeLoopbackPort and waitForPort are the helpers the servers and tests build on.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace arden::test {

ChildProcess::~ChildProcess() {
  // Kills only a started child that running() has not reaped yet; the waitpid keeps it from
  // staying a zombie.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty())
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in order: the output file becomes descriptor 1, descriptor 2 is
  // duplicated from it so stderr shares the file, and stdin reads /dev/null.
  const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call; the trailing null ends the
  // list.
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return false;
  pid_ = pid;
  // Reset so an object reused for a second start tracks the new child.
  status_ = -1;
  return true;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_ >= 0)
    return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Exit 3 gives 3; a child ended by SIGKILL (9) gives 137, one ended by SIGTERM (15) gives 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

void ChildProcess::signal(int sig) {
  // After reaping, the pid may belong to another process, so nothing is sent then.
  if (pid_ > 0 && status_ < 0)
    ::kill(pid_, sig);
}

int ChildProcess::wait(int timeoutMs) {
  if (pid_ <= 0)
    return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    // A timeoutMs of 0 still checks the child once before giving up.
    if (std::chrono::steady_clock::now() >= deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::stop(int graceMs) {
  if (!running())
    return;
  signal(SIGTERM);
  // wait() returns -1 only when the child outlived the grace period.
  if (wait(graceMs) >= 0)
    return;
  signal(SIGKILL);
  wait(5000);
}

int runCommand(const std::vector<std::string>& argv, int timeoutMs, const std::string& outputPath) {
  ChildProcess p;
  if (!p.start(argv, outputPath))
    return -1;
  int rc = p.wait(timeoutMs);
  // A command still running at the time-out is killed and -1 returned.
  if (rc < 0)
    p.stop(500);
  return rc;
}

int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port and getsockname reads which one; the socket is closed
  // before returning, so another process can take the port meanwhile.
  addr.sin_port = 0;
  int port = -1;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

bool waitForPort(int port, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // A fresh socket for every attempt, retried every 20 ms until the deadline.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    if (ok)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace arden::test
