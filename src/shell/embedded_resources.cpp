#include "shell/embedded_resources.h"

#include <cstring>

#include "base/embed_file.h"
#include "shell/font_install.h"
#include "ui/toolkit/fonts.h"

#ifdef ARDEN_SKIN_PACKAGE_FILE
ARDEN_EMBED(arden_skin_package, ARDEN_SKIN_PACKAGE_FILE)
#endif
#ifdef ARDEN_ICON_FILE
ARDEN_EMBED(arden_icon, ARDEN_ICON_FILE)
#endif

namespace arden {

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
#ifdef ARDEN_ICON_FILE
      if (id == kIconResource)
        return {arden_icon, static_cast<size_t>(arden_icon_end - arden_icon)};
#endif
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
