/*
 * Opens a URL, or with lookUp the theme link stored under that key, through the configured opener
 * (xdg-open when none is set). It fails when there is no main window.
 */
#include "context/launcher_context.h"
#include "platform/open_link.h"

namespace arden {

bool LauncherContext::openLink(const std::string& key, bool lookUp) {
  if (key.empty() || !mainWindow())
    return false;
  std::string url = key;
  if (lookUp) {
    auto it = theme.links.find(key);
    if (it == theme.links.end())
      return false;
    url = it->second;
  }
  return arden::openLink(url, options_.linkOpener.empty() ? "xdg-open" : options_.linkOpener);
}

}  // namespace arden
