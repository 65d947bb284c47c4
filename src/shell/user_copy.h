#pragma once

// A launcher writes beside itself, so it must run from a folder the user owns. One installed
// system-wide (a folder the user cannot write) places a copy of itself and the files beside it in
// "$XDG_DATA_HOME/ardenvale-launcher/" on first start and runs that copy from then on.

#include <string>

namespace arden {

// "$XDG_DATA_HOME/ardenvale-launcher", else "$HOME/.local/share/ardenvale-launcher"; empty when
// neither variable is set.
std::string userLauncherFolder();

// Whether the system copy's "launcher_version_map.txt" gives a newer version than the user
// copy's (or the user copy has none).
bool systemCopyIsNewer(const std::string& system, const std::string& user);

// Copies every file and folder of from into to (creating it), leaving files that already exist
// there alone; the executable is copied last, so its presence marks a finished copy. When from is
// newer (systemCopyIsNewer), the files its manifest lists and the executable are replaced too,
// and its manifest is copied last. False with a message when something could not be copied.
bool copyLauncherFolder(const std::string& from, const std::string& to, std::string* error);

// When the current folder (the executable's) cannot be written: makes sure the user's copy
// exists and replaces this process with it, passing argv on. Returns only when no move is needed
// (true) or it failed (false, message on stderr).
bool runFromUserFolderIfNeeded(char** argv);

}  // namespace arden
