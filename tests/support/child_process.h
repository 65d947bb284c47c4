#pragma once

// A child process started from an argument vector (never through a shell), with its output sent
// to a file. The destructor kills (SIGKILL) and reaps a child that is still running.

#include <sys/types.h>

#include <string>
#include <vector>

namespace arden::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program (looked up in PATH when it has no "/"). stdout and stderr go to
  // outputPath when it is non-empty, else to /dev/null. False when the process could not start.
  bool start(const std::vector<std::string>& argv, const std::string& outputPath = "");
  bool running();
  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Waits up to timeoutMs for the child to end; returns its exit code, 128 + signal number when a
  // signal ended it, or -1 when it is still running after the time-out (or never started).
  int wait(int timeoutMs);
  // SIGTERM, then SIGKILL after graceMs; always reaps.
  void stop(int graceMs = 3000);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a command to completion (bounded by timeoutMs, then killed); returns its exit code as
// ChildProcess::wait does. Output goes to outputPath when given.
int runCommand(const std::vector<std::string>& argv,
               int timeoutMs,
               const std::string& outputPath = "");

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();
// True once something accepts connections on 127.0.0.1:port, polling until timeoutMs.
bool waitForPort(int port, int timeoutMs);

}  // namespace arden::test
