/*
 * Returns the launcher's fixed working folders as function-local statics, each built on first call
 * and reused after. All but the executable's folder are fixed relative texts. That folder is read
 * once from the process's /proc link, and defaultGameFolder builds on it.
 */
#include "base/working_folders.h"

#include <unistd.h>

#include <climits>

namespace arden {

namespace {

std::string readExecutableFolder() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminator, so the text is built from the returned length n. On failure or
  // an empty result, the current folder "./" stands in.
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0)
    return "./";
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return "./";
  // Keeps the trailing slash: "/opt/ar/launcher" gives "/opt/ar/", so callers can append a name
  // directly.
  return path.substr(0, slash + 1);
}

}  // namespace

const std::string& launcherFolder() {
  static const std::string folder = ".";
  return folder;
}

const std::string& saveFolder() {
  static const std::string folder = "./save";
  return folder;
}

const std::string& updateFolder() {
  static const std::string folder = "./update";
  return folder;
}

const std::string& exceptionFolder() {
  static const std::string folder = "./exception";
  return folder;
}

const std::string& preDownloadFolder() {
  static const std::string folder = "./update/predownload";
  return folder;
}

const std::string& executableFolder() {
  static const std::string folder = readExecutableFolder();
  return folder;
}

const std::string& defaultGameFolder() {
  // Joined with no separator, relying on that trailing slash: "/opt/ar/" gives "/opt/ar/Ardenvale
  // Game".
  static const std::string folder = executableFolder() + "Ardenvale Game";
  return folder;
}

}  // namespace arden
