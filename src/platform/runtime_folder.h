#pragma once

// The per-user folder for instance locks and message-bus sockets, the first of these that can be
// made private to the user: "$XDG_RUNTIME_DIR/ardenvale", "/tmp/ardenvale-<uid>", then
// "<cache>/ardenvale-runtime-<host>" where <cache> is $XDG_CACHE_HOME or "$HOME/.cache". Each is
// created 0700 and checked to be a real folder owned by the user, so another user cannot plant
// sockets or locks in it; the host name keeps machines sharing one home apart.

#include <string>

namespace arden {

// Where the candidates come from; runtimeFolder() fills it from the environment.
struct RuntimeFolderPlaces {
  std::string runtimeDir;  // $XDG_RUNTIME_DIR
  std::string tmpDir = "/tmp";
  std::string cacheHome;  // $XDG_CACHE_HOME
  std::string home;       // $HOME, else the password entry's home
  std::string hostName;
};

// Empty when no safe folder can be made.
const std::string& runtimeFolder();
// The first candidate of places that is or can be made a private folder; empty when none.
std::string chooseRuntimeFolder(const RuntimeFolderPlaces& places);
// Creates folder (and missing parents are not made) with mode 0700, or accepts it when it exists
// as a folder owned by this user and not writable by others. False otherwise.
bool ensurePrivateFolder(const std::string& folder);

}  // namespace arden
