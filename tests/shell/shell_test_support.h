#pragma once

// Helpers for the shell's process tests: a private X server, a launcher folder with its own
// runtime, data and home folders, and bounded waits for conditions.

#include <sys/types.h>

#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace arden::test {

// Polls until done() holds or timeoutMs passed; the result of the last poll.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// An Xvfb server on a free display number, stopped on destruction.
class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool start();
  void stop();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A folder holding a copy of the built launcher.exe, and the per-user folders it runs with
// (runtime, data, home), set in this process's environment so children inherit them.
class LauncherSandbox {
 public:
  LauncherSandbox();
  const std::string& root() const { return dir_.path(); }
  std::string launcherFolder() const { return dir_.sub("launcher"); }
  std::string launcherPath() const { return launcherFolder() + "/launcher.exe"; }
  std::string runtimeFolder() const { return dir_.sub("run"); }
  std::string busFolder() const { return dir_.sub("run/ardenvale/bus"); }
  std::string dataFolder() const { return dir_.sub("data"); }

  // Process ids of the launcher windows now on the bus.
  std::vector<pid_t> windowOwners() const;

 private:
  TempDir dir_;
};

}  // namespace arden::test

namespace arden::test {

// Makes folder the current directory until destroyed (the launcher's paths are relative to it).
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::string previous_;
};

// Whether the launcher's main window ("Launcher") is mapped and viewable on the X display now.
bool mainWindowViewable();

// Waits up to timeoutMs for a child of this process to end; its exit code, or -1.
int waitForChild(pid_t pid, int timeoutMs);

// Packs folder/resources into a ZIP file with CMake's archiver; false when that failed.
bool packResources(const std::string& folder, const std::string& zipPath);

}  // namespace arden::test
