#pragma once

// The replacement process runs without the launcher's windows; when the new launcher cannot be
// started the player must still learn of it, or they are left with no launcher at all.

#include <string>

namespace arden {

// Writes the failure to stderr and, when a display can be opened, shows it in a message dialog
// and waits until the player closes it.
void tellPlayerStartFailed(const std::string& program, const std::string& reason);

// The text both show.
std::string startFailedText(const std::string& program, const std::string& reason);

}  // namespace arden
