/*
 * Picks and creates the per-user runtime folder. chooseRuntimeFolder tries the candidates in order
 * and stops at the first one ensurePrivateFolder accepts. runtimeFolder reads the environment and
 * host name once and keeps the result for the life of the process, so later changes to these
 * variables have no effect.
 */
#include "platform/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system_info.h"

namespace arden {

namespace {

bool absolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

// Host names are letters, digits, "-" and "."; anything else must not reach a file name.
std::string hostTag(const std::string& host) {
  std::string tag;
  for (char c : host.substr(0, 64)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    tag += ok ? c : '_';
  }
  return tag.empty() || tag == "." || tag == ".." ? "localhost" : tag;
}

std::string homeFolder() {
  // A relative HOME is ignored in favour of the password entry.
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return home;
  if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir)
    return entry->pw_dir;
  return {};
}

}  // namespace

bool ensurePrivateFolder(const std::string& folder) {
  if (folder.empty())
    return false;
  // An existing path passes this step and is checked below. mkdir creates only the last component,
  // so a missing parent makes the call fail.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  // lstat reports a symbolic link as a link, not a folder, so a link planted at the path is
  // refused rather than followed.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if (st.st_uid != geteuid())
    return false;
  // A folder this user owns that is group- or world-writable is tightened to 0700; if chmod fails,
  // the folder is refused.
  if ((st.st_mode & 0022) != 0 && chmod(folder.c_str(), 0700) != 0)
    return false;
  return true;
}

std::string chooseRuntimeFolder(const RuntimeFolderPlaces& places) {
  if (absolute(places.runtimeDir)) {
    std::string candidate = places.runtimeDir + "/ardenvale";
    if (ensurePrivateFolder(candidate))
      return candidate;
  }
  if (absolute(places.tmpDir)) {
    std::string candidate = places.tmpDir + "/ardenvale-" + std::to_string(geteuid());
    if (ensurePrivateFolder(candidate))
      return candidate;
  }
  // Someone else may own the /tmp name; the user's own home cannot be taken from them.
  std::string cache = places.cacheHome;
  if (!absolute(cache)) {
    if (!absolute(places.home))
      return {};
    cache = places.home + "/.cache";
  }
  // Only the cache folder itself is created; if its parent is missing, there is no candidate.
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
    return {};
  std::string candidate = cache + "/ardenvale-runtime-" + hostTag(places.hostName);
  return ensurePrivateFolder(candidate) ? candidate : std::string();
}

const std::string& runtimeFolder() {
  static const std::string folder = [] {
    RuntimeFolderPlaces places;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
      places.runtimeDir = runtime;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"))
      places.cacheHome = cache;
    places.home = homeFolder();
    places.hostName = hostName();
    return chooseRuntimeFolder(places);
  }();
  return folder;
}

}  // namespace arden
