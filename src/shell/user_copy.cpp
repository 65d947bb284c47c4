/*
 * Places a user-writable copy of the launcher and runs that copy when the launcher's own folder
 * cannot be written. userLauncherFolder picks the target folder from XDG_DATA_HOME or HOME.
 * systemCopyIsNewer compares the versions read from each folder's launcher_version_map.txt.
 * copyLauncherFolder fills in missing files, or on a refresh the files the manifest lists, and
 * writes the executable and then the manifest last. runFromUserFolderIfNeeded ties these together
 * and replaces the process with the copy.
 */
#include "shell/user_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/working_folders.h"
#include "manifest/version_map.h"
#include "shell/file_copy.h"
#include "shell/self_replace.h"

namespace fs = std::filesystem;

namespace arden {

std::string userLauncherFolder() {
  // Only an absolute value counts; an unset, empty or relative XDG_DATA_HOME falls through to
  // HOME.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/')
    return std::string(data) + "/ardenvale-launcher";
  const char* home = std::getenv("HOME");
  if (home && *home == '/')
    return std::string(home) + "/.local/share/ardenvale-launcher";
  // An empty result makes runFromUserFolderIfNeeded give up, since there is nowhere to place the
  // copy.
  return {};
}

namespace {

constexpr const char* kLauncherVersionMap = "launcher_version_map.txt";

// False when the version that readManifestVersion returns for the folder cannot be split by
// splitVersion.
bool manifestVersion(const fs::path& folder, VersionParts& parts) {
  return splitVersion(readManifestVersion((folder / kLauncherVersionMap).string(), ""), parts);
}

// The files the system copy's manifest lists: the launcher's own files, which a newer system
// copy replaces. Anything else in the user's folder (settings, downloads) is the user's.
std::set<fs::path> manifestFiles(const fs::path& folder) {
  std::set<fs::path> files;
  VersionMap map;
  std::string error;
  // A manifest that fails to load yields an empty set, so a refresh then replaces no listed files
  // and only fills in missing ones.
  if (!loadVersionMap((folder / kLauncherVersionMap).string(), map, error))
    return files;
  for (const auto& [path, entry] : map) {
    // Entries that isSafeManifestPath rejects are skipped, and the rest are normalized so they
    // match the normalized relative paths looked up during the copy.
    if (isSafeManifestPath(path))
      files.insert(fs::path(path).lexically_normal());
  }
  return files;
}

}  // namespace

bool systemCopyIsNewer(const std::string& system, const std::string& user) {
  VersionParts systemVersion, userVersion;
  // A system copy without a readable version is never newer, whatever the user copy holds.
  if (!manifestVersion(system, systemVersion))
    return false;
  // A user copy without a readable version always counts as older, so a damaged user manifest
  // triggers a refresh.
  return !manifestVersion(user, userVersion) || !versionNotNewer(systemVersion, userVersion);
}

bool copyLauncherFolder(const std::string& from, const std::string& to, std::string* error) {
  // A newer system copy replaces the launcher's files; its manifest goes last, so a refresh cut
  // short is done again at the next start.
  const bool refresh = systemCopyIsNewer(from, to);
  // The manifest is read only on a refresh, because otherwise no existing file is overwritten.
  const std::set<fs::path> replaced = refresh ? manifestFiles(from) : std::set<fs::path>();
  const fs::path manifest = fs::path(from) / kLauncherVersionMap;
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) {
    if (error)
      *error = to + ": " + ec.message();
    return false;
  }
  const fs::path executable = fs::path(from) / kLauncherExecutable;
  // Unreadable subfolders are skipped, and any other error stops the loop through ec and is
  // reported below.
  fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(from);
    const fs::path target = fs::path(to) / relative;
    if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
    } else if (it->is_regular_file(ec) && it->path() != executable &&
               !(refresh && it->path() == manifest) &&
               (replaced.count(relative.lexically_normal()) || !fs::exists(target, ec))) {
      // Only the owner's execute bit is carried over, as mode 0755; every other file becomes 0644.
      const auto perms = it->status(ec).permissions();
      const bool runnable = (perms & fs::perms::owner_exec) != fs::perms::none;
      // The first failed copy aborts the whole run. Files already written stay, and because the
      // executable and manifest come last, the next start repeats the work.
      if (!copyFileAtomically(it->path(), target, runnable ? 0755 : 0644, error))
        return false;
    }
  }
  if (ec) {
    if (error)
      *error = from + ": " + ec.message();
    return false;
  }
  const std::string installed = (fs::path(to) / kLauncherExecutable).string();
  if (!refresh)
    return fs::exists(installed, ec) || copyFileAtomically(executable, installed, 0755, error);
  // The manifest is copied only after the executable succeeds, so a failure leaves the user copy
  // looking older and the refresh runs again.
  return copyFileAtomically(executable, installed, 0755, error) &&
         copyFileAtomically(manifest.string(), (fs::path(to) / kLauncherVersionMap).string(), 0644,
                            error);
}

bool runFromUserFolderIfNeeded(char** argv) {
  const std::string& own = executableFolder();
  // A writable own folder means the launcher can run where it is.
  if (::access(own.c_str(), W_OK) == 0)
    return true;
  const std::string target = userLauncherFolder();
  if (target.empty()) {
    std::fprintf(stderr,
                 "launcher: %s cannot be written and there is no user data folder (HOME unset)\n",
                 own.c_str());
    return false;
  }
  std::error_code ec;
  // If the target is this very folder, the launcher is already the user copy yet cannot write; on
  // error, such as a target that does not exist yet, equivalent yields false.
  if (fs::equivalent(own, target, ec)) {
    std::fprintf(stderr, "launcher: its own folder %s cannot be written\n", own.c_str());
    return false;
  }
  std::string error;
  if (!copyLauncherFolder(own, target, &error)) {
    std::fprintf(stderr, "launcher: cannot place the launcher in %s: %s\n", target.c_str(),
                 error.c_str());
    return false;
  }
  const std::string program = target + "/" + kLauncherExecutable;
  ::execv(program.c_str(), argv);
  // execv returns only on failure, leaving errno set.
  std::fprintf(stderr, "launcher: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return false;
}

}  // namespace arden
