#pragma once

// The launcher's four fonts: written into the user's font folder when missing, added to this
// process's fontconfig so text draws with them at once, removed before a font update, and the
// pending font list of an update applied. UI thread (or the replacement process).

#include <string>
#include <vector>

namespace arden {

struct LauncherFont {
  const char* fileName;
  int resourceId;  // type "FONTS"
  const char* faceName;
};

// The fixed table, in installation order.
const std::vector<LauncherFont>& launcherFonts();
// True for the file name of one of the four fonts; only those are written to the font folder.
bool isLauncherFont(const std::string& name);

// Writes each missing font into fontFolder and adds every one to fontconfig; then applies the
// pending font list of updateFolder and sets the text anti-alias switch from the option (see
// textAntiAliasFor). Stops at the first font that cannot be written or added and returns false
// with a message, leaving the switch as it was; the launcher then draws with fallback fonts.
bool installLauncherFonts(const std::string& fontFolder,
                          const std::string& updateFolder,
                          const std::string& launcherFolder,
                          const std::string& antiAliasOption,
                          std::string* error);

// Deletes the four font files from fontFolder. Files that cannot be deleted are named in the
// returned text (empty when all went).
std::string uninstallLauncherFonts(const std::string& fontFolder);

// Applies "font_update.txt" of updateFolder: each listed font of the launcher's four is copied
// into fontFolder and then into launcherFolder, and its staged copy deleted; any other listed
// name is only copied into launcherFolder. The list is rewritten with the staged fonts
// that did not reach the font folder, so the next start tries those again, and deleted when none
// is left. No list, or one that is not a JSON array of names: nothing happens.
void applyFontUpdateList(const std::string& updateFolder,
                         const std::string& launcherFolder,
                         const std::string& fontFolder);

// The switch for an anti-alias option of the command line: on without an option, and for
// "text_anti_alias" or "taa"; off for any other option.
bool textAntiAliasFor(const std::string& option);
// The process-wide text anti-alias switch; off until the fonts are installed.
bool textAntiAliasEnabled();

}  // namespace arden
