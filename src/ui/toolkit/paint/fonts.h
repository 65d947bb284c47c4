#pragma once

// The launcher's own fonts: Source Han Sans CN Regular/Bold and Loma Regular/Bold, embedded in the
// executable under their file names and added to the process's fontconfig so pango finds them.
// A Debian face for Arabic is added when present. UI thread, before the first text is drawn.

#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct EmbeddedFont {
  const char* fileName;  // "SourceHanSansCNRegular.ttf", ...
  std::string_view data;
};

// The embedded fonts (empty data when the build machine lacked the font package).
std::vector<EmbeddedFont> embeddedFonts();

// After the embedded bytes were copied into a file: their pages of the executable leave this
// process's resident memory (the kernel reads them from the executable again if ever needed).
void releaseEmbeddedPages(std::string_view data);

// Adds one font file to this process's fontconfig and tells pango. False when fontconfig refuses.
bool registerFontFile(const std::string& path);

// Writes the embedded fonts into folder (unless an identical copy is there) and registers them,
// then registers the Arabic fallback. Returns the number of fonts registered.
int registerLauncherFonts(const std::string& folder);
// The default folder: the user's cache folder + "/ardenvale-launcher/fonts".
std::string defaultFontFolder();

}  // namespace ui
