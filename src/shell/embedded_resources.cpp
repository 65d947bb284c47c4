/*
 * Serves files built into the executable as views over their embedded bytes. The skin package and
 * six icon pictures are embedded here only when the build defines their paths. Fonts are taken
 * instead from the toolkit's own embedded set, matched by file name. Each view's length is the
 * distance from a blob's start symbol to its end symbol.
 */
#include "shell/embedded_resources.h"

#include <cstring>

#include "base/embed_file.h"
#include "shell/font_install.h"
#include "ui/toolkit/paint/fonts.h"

#ifdef ARDEN_SKIN_PACKAGE_FILE
ARDEN_EMBED(arden_skin_package, ARDEN_SKIN_PACKAGE_FILE)
#endif
#ifdef ARDEN_ICON_DIR
ARDEN_EMBED(arden_icon_16, ARDEN_ICON_DIR "/icon_16.png")
ARDEN_EMBED(arden_icon_32, ARDEN_ICON_DIR "/icon_32.png")
ARDEN_EMBED(arden_icon_48, ARDEN_ICON_DIR "/icon_48.png")
ARDEN_EMBED(arden_icon_64, ARDEN_ICON_DIR "/icon_64.png")
ARDEN_EMBED(arden_icon_128, ARDEN_ICON_DIR "/icon_128.png")
ARDEN_EMBED(arden_icon_256, ARDEN_ICON_DIR "/icon_256.png")
#endif

namespace arden {

const std::vector<std::string_view>& iconPictures() {
  // This function-local static is built once, on the first call. Without ARDEN_ICON_DIR the list
  // stays empty, and the icon lookup then gives an empty view.
  static const std::vector<std::string_view> pictures = {
#ifdef ARDEN_ICON_DIR
      {arden_icon_16, static_cast<size_t>(arden_icon_16_end - arden_icon_16)},
      {arden_icon_32, static_cast<size_t>(arden_icon_32_end - arden_icon_32)},
      {arden_icon_48, static_cast<size_t>(arden_icon_48_end - arden_icon_48)},
      {arden_icon_64, static_cast<size_t>(arden_icon_64_end - arden_icon_64)},
      {arden_icon_128, static_cast<size_t>(arden_icon_128_end - arden_icon_128)},
      {arden_icon_256, static_cast<size_t>(arden_icon_256_end - arden_icon_256)},
#endif
  };
  return pictures;
}

std::string_view findResource(ResourceType type, int id) {
  switch (type) {
    case ResourceType::Resources:
#ifdef ARDEN_SKIN_PACKAGE_FILE
      if (id == kSkinPackageResource)
        return {arden_skin_package,
                static_cast<size_t>(arden_skin_package_end - arden_skin_package)};
#endif
      return {};
    case ResourceType::Icon:
      // The largest picture stands for the resource; iconPictures() has every size.
      if (id == kIconResource && !iconPictures().empty())
        return iconPictures().back();
      return {};
    case ResourceType::Fonts:
      // The toolkit already carries the font files; one copy in the executable is enough.
      for (const LauncherFont& font : launcherFonts()) {
        if (font.resourceId != id)
          continue;
        for (const ui::EmbeddedFont& embedded : ui::embeddedFonts()) {
          if (std::strcmp(embedded.fileName, font.fileName) == 0)
            return embedded.data;
        }
      }
      return {};
  }
  return {};
}

}  // namespace arden
