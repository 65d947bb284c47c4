// Entry of launcher.exe: fixes the working directory, acts on the command line, keeps to one
// launcher per user and runs the UI thread until the launcher closes.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "context/launcher_context.h"
#include "manifest/manifest_generator.h"
#include "platform/instance_lock.h"
#include "shell/command_line.h"
#include "shell/main_thread.h"
#include "shell/self_replace.h"
#include "shell/single_instance.h"
#include "shell/user_copy.h"
#include "ui/toolkit/hosts/gtk_host.h"

namespace {

// How long the replacement waits for the launcher that started it to end. The clean-up saves,
// stops the transfers and the worker; a launcher that takes longer than this is stuck.
constexpr auto kReplacementWait = std::chrono::seconds(30);

// Every relative path of the launcher is relative to its own folder.
void enterExecutableFolder() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0)
    return;
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && ::chdir(path.substr(0, slash + 1).c_str()) != 0)
    std::perror("launcher: cannot enter its own folder");
}

// The toolkit draws with cairo alone. GDK's search for GL visuals when it opens the display is of
// no use to it and costs half a second where GL is rendered in software, so it is skipped unless
// the user asked for something else; children (the game) do not inherit the setting.
bool openDisplay() {
  const bool userChoice = std::getenv("GDK_GL") != nullptr;
  if (!userChoice)
    ::setenv("GDK_GL", "disable", 1);
  const bool opened = ui::GtkHostFactory::initGtk();
  if (!userChoice)
    ::unsetenv("GDK_GL");
  return opened;
}

}  // namespace

int main(int argc, char** argv) {
  enterExecutableFolder();
  const arden::CommandLine line =
      arden::parseCommandLine(std::vector<std::string>(argv, argv + argc));
  switch (line.mode) {
    case arden::StartMode::MakeVersion:
      arden::makeLauncherManifest(line.modeArgument);
      return 0;
    case arden::StartMode::MakeDependenceVersion:
      arden::makeDependenceManifest(line.modeArgument);
      return 0;
    case arden::StartMode::Replace:
      return arden::runReplacement(line, kReplacementWait);
    case arden::StartMode::Normal:
      break;
  }
  if (!arden::runFromUserFolderIfNeeded(argv))
    return 1;

  // Held for the life of the process; the kernel lets go of it when the process ends.
  std::unique_ptr<arden::InstanceLock> instanceLock;
  if (arden::claimSingleInstance(instanceLock) != arden::InstanceRole::First)
    return 0;

  if (!openDisplay()) {
    std::fprintf(stderr,
                 "launcher: needs a graphical session, but no display could be opened "
                 "(DISPLAY or WAYLAND_DISPLAY)\n");
    return 1;
  }
  int exitCode = 0;
  {
    arden::MainThread mainThread(arden::LauncherContext::instance(), line);
    mainThread.runOnCurrentThread();
    exitCode = mainThread.exitCode();
  }
  return exitCode;
}
