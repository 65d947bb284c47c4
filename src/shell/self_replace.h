#pragma once

// Replacing the launcher's own files after it has exited. The launcher copies itself to
// "launcher_temp.exe" and starts that copy in the "replace" mode; the copy waits for the launcher
// to end, puts the staged executable, web-runtime files and fonts in place, starts the program it
// was given (the new launcher) and deletes itself.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace arden {

struct CommandLine;

inline constexpr const char* kLauncherExecutable = "launcher.exe";
inline constexpr const char* kReplacementExecutable = "launcher_temp.exe";

// What the launcher's exit leaves to the replacement process.
struct ReplacementPlan {
  bool start = false;              // any replacement at all
  std::string program;             // what it starts when done
  bool replaceExecutable = false;  // put the staged launcher.exe in place
  bool uninstallFonts = false;     // remove the fonts before the font update
  bool operator==(const ReplacementPlan&) const = default;
};
struct PendingUpdates {
  bool restartRequested = false;  // the update prompt asked for a restart
  bool restartReplacesExecutable = false;
  bool launcherReplacePending = false;
  bool webRuntimeUpdatePending = false;
  bool fontUpdatePending = false;
};
ReplacementPlan planReplacement(const PendingUpdates& pending);

// Launcher side, from its own folder (the current directory). program: what the replacement
// starts when it is done ("" for nothing). replaceExecutable: put the update folder's
// "launcher.exe" in place of the launcher's. Does not wait; pid receives the child when given.
bool startReplacementProcess(const std::string& program,
                             bool replaceExecutable,
                             pid_t* pid,
                             std::string* error);

// Replacement side: the whole "replace" mode. Waits until no launcher holds the instance lock
// (at most launcherExitLimit), puts the files in place, starts the program (telling the player
// when it cannot be started) and, when this process runs as "launcher_temp.exe", deletes its
// executable. Returns the exit code (0).
int runReplacement(const CommandLine& line, std::chrono::milliseconds launcherExitLimit);

// Polls until no process holds the launcher's instance lock (in lockFolder, empty: the runtime
// folder); false when one still does after limit.
bool waitForLauncherExit(std::chrono::milliseconds limit, const std::string& lockFolder = {});

// Whether path names the temporary copy that runs the replacement.
bool isReplacementExecutable(const std::string& path);

// Copies the web-runtime files named in the update folder's "cef_update.txt" into the launcher
// folder, deleting each staged file that was copied; the list is deleted afterwards in any case.
void applyWebRuntimeList(const std::string& updateFolder, const std::string& launcherFolder);

}  // namespace arden
