/*
 * Covers both ends of the self-update. On the launcher side, the pending flags become a plan, and
 * a copy of the launcher's own executable is started with the "replace" arguments. On the
 * replacement side, run from that copy, it waits on the instance lock, verifies and installs the
 * staged executable, copies the web-runtime and font files, starts the given program and unlinks
 * itself. The two sides share only the source, target and program arguments and the files in the
 * update folder.
 */
#include "shell/self_replace.h"

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/working_folders.h"
#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "platform/font_folder.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "shell/command_line.h"
#include "shell/file_copy.h"
#include "shell/font_install.h"
#include "shell/replacement_notice.h"

namespace arden {
namespace {

// Owner read, write and execute, others read and execute. It is used for both the helper copy and
// the installed launcher.
constexpr mode_t kExecutableMode = 0755;

std::string ownExecutablePath() {
  char buffer[4096];
  // readlink writes no terminator, so the string is built from the returned length. An empty
  // string means the link could not be read.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The staged executable is checked again right before it replaces the running one: whatever
// changed it after the update step verified it is not installed. The manifest beside it comes
// first, then the launcher's own.
bool stagedExecutableMatches(const std::string& staged, std::string* error) {
  std::string stagedFolder, name;
  splitPath(staged, stagedFolder, name);
  for (const std::string& folder : {stagedFolder, launcherFolder()}) {
    const std::string manifest = joinPath(folder, "launcher_version_map.txt");
    VersionMap map;
    std::string loadError;
    // A folder is skipped when it has no readable manifest or its manifest does not name the
    // executable. The first folder whose manifest names it decides the result, and a mismatch
    // there fails without trying the next folder.
    if (folder.empty() || !fileExists(manifest) || !loadVersionMap(manifest, map, loadError))
      continue;
    const auto entry = map.find(kLauncherExecutable);
    if (entry == map.end())
      continue;
    FileDigest digest;
    if (fileMatchesMd5(staged, entry->second.md5, digest))
      return true;
    *error = staged + ": its MD5 is not the one " + manifest + " names; the launcher is kept";
    return false;
  }
  *error = staged + ": no launcher manifest names launcher.exe; the launcher is kept";
  return false;
}

}  // namespace

ReplacementPlan planReplacement(const PendingUpdates& pending) {
  ReplacementPlan plan;
  // Example: with only fontUpdatePending set, start is true, program is empty, replaceExecutable
  // is false and uninstallFonts is true. The copy then installs the fonts and starts nothing.
  plan.replaceExecutable = pending.launcherReplacePending || pending.restartReplacesExecutable;
  plan.start = pending.restartRequested || plan.replaceExecutable ||
               pending.webRuntimeUpdatePending || pending.fontUpdatePending;
  // With nothing pending, the default plan is returned, so replaceExecutable set above does not
  // leak out.
  if (!plan.start)
    return {};
  if (pending.restartRequested)
    plan.program = kLauncherExecutable;
  plan.uninstallFonts = pending.fontUpdatePending;
  return plan;
}

bool startReplacementProcess(const std::string& program,
                             bool replaceExecutable,
                             pid_t* pid,
                             std::string* error) {
  const std::string self = joinPath(launcherFolder(), kLauncherExecutable);
  const std::string helper = joinPath(launcherFolder(), kReplacementExecutable);
  // The helper is copied again on every start, so it always comes from the executable now in the
  // launcher folder.
  if (!copyFileAtomically(self, helper, kExecutableMode, error))
    return false;
  std::string source, target;
  // Without an executable replacement, source and target stay empty, and runReplacement then
  // copies nothing.
  if (replaceExecutable) {
    source = joinPath(updateFolder(), kLauncherExecutable);
    target = self;
  }
  pid_t child = 0;
  if (!startProcess(helper, {"replace", source, target, program}, {}, &child, error))
    return false;
  if (pid)
    *pid = child;
  return true;
}

void applyWebRuntimeList(const std::string& updateFolder, const std::string& launcherFolder) {
  const std::string listPath = joinPath(updateFolder, "cef_update.txt");
  Json::Value list;
  std::string errors;
  // A list that cannot be read, or that is not a JSON array, ends the call here and stays in the
  // update folder.
  if (!readJsonFile(listPath, list, errors) || !list.isArray())
    return;
  for (const Json::Value& entry : list) {
    if (!entry.isString() || !isPlainRelativeName(entry.asString()))
      continue;
    const std::string name = normalisePath(entry.asString(), false);
    const std::string target = joinPath(launcherFolder, name);
    std::string folder, leaf;
    if (splitPath(target, folder, leaf) && !folder.empty())
      createFolderChain(folder);
    const std::string staged = joinPath(updateFolder, name);
    struct stat info {};
    // Any execute bit on the staged file makes the installed file 0755, otherwise 0644. A staged
    // file that cannot be stat'ed counts as not executable.
    const mode_t mode = ::stat(staged.c_str(), &info) == 0 && (info.st_mode & 0111) ? 0755 : 0644;
    // A staged file is deleted only after its copy succeeded, so a file that failed to copy stays
    // in the update folder.
    if (copyFileAtomically(staged, target, mode, nullptr)) {
      std::error_code ec;
      std::filesystem::remove(staged, ec);
    }
  }
  std::error_code ec;
  std::filesystem::remove(listPath, ec);
}

bool waitForLauncherExit(std::chrono::milliseconds limit, const std::string& lockFolder) {
  constexpr auto kPoll = std::chrono::milliseconds(100);
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls every 100 ms. With a 3000 ms limit, the lock is checked about 30 times before giving up.
  // A zero limit checks once and returns false if the lock is held.
  while (InstanceLock::isHeld(kLauncherInstanceName, lockFolder)) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

bool isReplacementExecutable(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Only the last path component counts: "/games/launcher_temp.exe" and a bare "launcher_temp.exe"
  // both match, while "/games/launcher.exe" does not.
  return path.substr(slash == std::string::npos ? 0 : slash + 1) == kReplacementExecutable;
}

int runReplacement(const CommandLine& line, std::chrono::milliseconds launcherExitLimit) {
  // The launcher that started us holds its instance lock until its process has ended; a new
  // launcher started before that would find the lock taken and quietly hand over to it.
  if (!waitForLauncherExit(launcherExitLimit)) {
    // A timeout only logs; the files are put in place regardless.
    std::fprintf(stderr, "launcher: the old launcher is still running after %lld s; going on\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::seconds>(launcherExitLimit).count()));
  }
  if (!line.replaceSource.empty() && !line.replaceTarget.empty()) {
    std::string error;
    // Verification runs before the copy. Either failure is only logged, and the web-runtime and
    // font steps still run.
    if (!stagedExecutableMatches(line.replaceSource, &error) ||
        !copyFileAtomically(line.replaceSource, line.replaceTarget, kExecutableMode, &error))
      std::fprintf(stderr, "launcher: %s\n", error.c_str());
  }
  applyWebRuntimeList(updateFolder(), launcherFolder());
  applyFontUpdateList(updateFolder(), launcherFolder(), userFontFolder());
  std::string startError;
  if (!line.replaceProgram.empty()) {
    pid_t child = 0;
    // A failure that came back without a message still gets one, because a non-empty startError is
    // what later tells the player.
    if (!startProcess(line.replaceProgram, {}, {}, &child, &startError) && startError.empty())
      startError = "it could not be started";
  }
  // Only the temporary copy removes itself: "launcher.exe replace ..." run by hand must not
  // delete the launcher. A running executable may be unlinked; the inode goes when we end.
  const std::string self = ownExecutablePath();
  if (!self.empty() && isReplacementExecutable(self))
    ::unlink(self.c_str());
  // The notice comes after the self-unlink and blocks until the player closes it; the exit code
  // stays 0 either way.
  if (!startError.empty())
    tellPlayerStartFailed(line.replaceProgram, startError);
  return 0;
}

}  // namespace arden
