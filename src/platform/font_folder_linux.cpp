/*
 * Returns the user's font folder from XDG_DATA_HOME, else HOME, accepting only absolute values.
 */
#include "platform/font_folder.h"

#include <cstdlib>

namespace arden {

std::string userFontFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/')
    return std::string(data) + "/fonts";
  const char* home = std::getenv("HOME");
  if (home && *home == '/')
    return std::string(home) + "/.local/share/fonts";
  return {};
}

}  // namespace arden
