// Entry of launcher.exe: fixes the working directory, then acts on the command line.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "manifest/manifest_generator.h"
#include "shell/command_line.h"

namespace {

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
    case arden::StartMode::Normal:
      break;
  }
  std::fprintf(stderr, "launcher: the launcher window is not built yet\n");
  return 0;
}
