#include "ui/toolkit/paint/fonts.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include <sys/mman.h>
#include <unistd.h>

#include "base/embed_file.h"

#ifdef ARDEN_FONT_CJK_REGULAR
ARDEN_EMBED(arden_font_cjk_regular, ARDEN_FONT_CJK_REGULAR)
ARDEN_EMBED(arden_font_cjk_bold, ARDEN_FONT_CJK_BOLD)
ARDEN_EMBED(arden_font_loma_regular, ARDEN_FONT_LOMA_REGULAR)
ARDEN_EMBED(arden_font_loma_bold, ARDEN_FONT_LOMA_BOLD)
#endif

namespace ui {

std::vector<EmbeddedFont> embeddedFonts() {
#ifdef ARDEN_FONT_CJK_REGULAR
  auto view = [](const char* b, const char* e) {
    return std::string_view(b, static_cast<size_t>(e - b));
  };
  return {
      {"SourceHanSansCNRegular.ttf", view(arden_font_cjk_regular, arden_font_cjk_regular_end)},
      {"SourceHanSansCNBold.ttf", view(arden_font_cjk_bold, arden_font_cjk_bold_end)},
      {"LomaN.ttf", view(arden_font_loma_regular, arden_font_loma_regular_end)},
      {"LomaB.ttf", view(arden_font_loma_bold, arden_font_loma_bold_end)},
  };
#else
  return {{"SourceHanSansCNRegular.ttf", {}},
          {"SourceHanSansCNBold.ttf", {}},
          {"LomaN.ttf", {}},
          {"LomaB.ttf", {}}};
#endif
}

void releaseEmbeddedPages(std::string_view data) {
  // Only whole pages inside the data: the rest of the page on either side is other read-only
  // data, which this process may be using.
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(data.data());
  const uintptr_t begin = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + data.size()) & ~(page - 1);
  // Read-only pages of a file: dropping them loses nothing.
  if (end > begin)
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool registerFontFile(const std::string& path) {
  if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str())))
    return false;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map))
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return true;
}

std::string defaultFontFolder() {
  return std::string(g_get_user_cache_dir()) + "/ardenvale-launcher/fonts";
}

namespace {

bool sameContent(const std::string& path, std::string_view data) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != data.size() || ec)
    return false;
  std::ifstream in(path, std::ios::binary);
  std::string head(std::min<size_t>(data.size(), 4096), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in && head == data.substr(0, head.size());
}

}  // namespace

int registerLauncherFonts(const std::string& folder) {
  int count = 0;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const EmbeddedFont& f : embeddedFonts()) {
    if (f.data.empty())
      continue;
    std::string path = folder + "/" + f.fileName;
    if (!sameContent(path, f.data)) {
      // Through a temporary name, so a second launcher never reads half a font.
      std::string tmp = path + ".tmp" + std::to_string(::getpid());
      {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(f.data.data(), static_cast<std::streamsize>(f.data.size()));
        if (!out)
          continue;
      }
      releaseEmbeddedPages(f.data);
      std::filesystem::rename(tmp, path, ec);
      if (ec) {
        std::filesystem::remove(tmp, ec);
        continue;
      }
    }
    if (registerFontFile(path))
      ++count;
  }
  for (const char* fallback : {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
                               "/usr/share/fonts/truetype/noto/NotoSansArabic-Bold.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    if (std::filesystem::exists(fallback, ec) && registerFontFile(fallback))
      ++count;
  }
  return count;
}

}  // namespace ui

// Fonts added to fontconfig stay in its process-wide configuration until exit; the leak checker
// of sanitizer builds would report that cache. Weak, so a program's own list takes precedence.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
