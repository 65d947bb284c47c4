#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace arden {

bool ensurePrivateFolder(const std::string& folder) {
  if (folder.empty())
    return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if (st.st_uid != geteuid())
    return false;
  if ((st.st_mode & 0022) != 0 && chmod(folder.c_str(), 0700) != 0)
    return false;
  return true;
}

const std::string& runtimeFolder() {
  static const std::string folder = [] {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
      std::string candidate = std::string(runtime) + "/ardenvale";
      if (ensurePrivateFolder(candidate))
        return candidate;
    }
    std::string fallback = "/tmp/ardenvale-" + std::to_string(geteuid());
    return ensurePrivateFolder(fallback) ? fallback : std::string();
  }();
  return folder;
}

}  // namespace arden
