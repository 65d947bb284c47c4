#pragma once

// Opens a web address in the user's browser. Only http and https addresses are opened, and the
// address is handed to the opener as one argument, never through a shell.

#include <string>

namespace arden {

// True for an "http://" or "https://" address (scheme in any case) with a host and no control
// characters or blanks.
bool isOpenableLink(const std::string& url);
// Starts opener (default "xdg-open", looked up in PATH) with the address. False for a refused
// address or when the opener cannot be started. Does not wait for it.
bool openLink(const std::string& url, const std::string& opener = "xdg-open");

}  // namespace arden
