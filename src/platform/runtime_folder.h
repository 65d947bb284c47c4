#pragma once

// The per-user folder for instance locks and message-bus sockets: "$XDG_RUNTIME_DIR/ardenvale"
// when the runtime directory is set, else "/tmp/ardenvale-<uid>". Created 0700 and checked to be
// a real folder owned by the user, so another user cannot plant sockets or locks in it.

#include <string>

namespace arden {

// Empty when no safe folder can be made.
const std::string& runtimeFolder();
// Creates folder (and missing parents are not made) with mode 0700, or accepts it when it exists
// as a folder owned by this user and not writable by others. False otherwise.
bool ensurePrivateFolder(const std::string& folder);

}  // namespace arden
