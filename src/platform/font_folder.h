#pragma once

#include <string>

namespace arden {

// The user's own font folder: $XDG_DATA_HOME/fonts, else $HOME/.local/share/fonts. Empty when
// neither is known. Not created here.
std::string userFontFolder();

}  // namespace arden
