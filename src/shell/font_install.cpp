#include "shell/font_install.h"

#include <fontconfig/fontconfig.h>
#include <json/json.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "manifest/file_util.h"
#include "shell/embedded_resources.h"
#include "shell/file_copy.h"
#include "ui/toolkit/paint/fonts.h"

namespace arden {
namespace {

std::atomic<bool> gTextAntiAlias{false};

// Font files this process's fontconfig already serves. The user font folder is one of its
// configured folders, read from fontconfig's cache, so from the second start on nothing needs
// adding (adding a large collection file by hand means parsing it, a tenth of a second each).
std::set<std::string> servedFontFiles() {
  std::set<std::string> files;
  FcConfig* config = FcConfigGetCurrent();
  for (FcSetName which : {FcSetSystem, FcSetApplication}) {
    FcFontSet* set = FcConfigGetFonts(config, which);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
        files.insert(reinterpret_cast<const char*>(file));
    }
  }
  return files;
}

// fontconfig scans a configured folder without a valid cache at every start (parsing the large
// CJK files), and writes its cache only then. Written here, right after the folder changed, the
// next start reads the cache instead.
void writeFontFolderCache(const std::string& folder) {
  const auto* dir = reinterpret_cast<const FcChar8*>(folder.c_str());
  if (FcDirCacheValid(dir))
    return;
  if (FcCache* cache = FcDirCacheRead(dir, FcTrue, FcConfigGetCurrent()))
    FcDirCacheUnload(cache);
}

}  // namespace

bool isLauncherFont(const std::string& name) {
  for (const LauncherFont& font : launcherFonts()) {
    if (name == font.fileName)
      return true;
  }
  return false;
}

const std::vector<LauncherFont>& launcherFonts() {
  static const std::vector<LauncherFont> fonts = {
      {"LomaN.ttf", 138, "Loma"},
      {"LomaB.ttf", 139, "Loma Bold"},
      {"SourceHanSansCNRegular.ttf", 143, "思源黑体 CN Regular"},
      {"SourceHanSansCNBold.ttf", 142, "思源黑体 CN Bold"},
  };
  return fonts;
}

bool installLauncherFonts(const std::string& fontFolder,
                          const std::string& updateFolder,
                          const std::string& launcherFolder,
                          const std::string& antiAliasOption,
                          std::string* error) {
  auto fail = [error](std::string message) {
    if (error)
      *error = std::move(message);
    return false;
  };
  if (fontFolder.empty())
    return fail("no user font folder (neither XDG_DATA_HOME nor HOME is set)");
  if (!createFolderChain(fontFolder))
    return fail(fontFolder + ": cannot create the font folder");
  std::set<std::string> served;
  for (const LauncherFont& font : launcherFonts()) {
    const std::string path = joinPath(fontFolder, font.fileName);
    if (!fileExists(path)) {
      const std::string_view data = findResource(ResourceType::Fonts, font.resourceId);
      if (data.empty())
        return fail(std::string(font.fileName) + ": not built into this launcher");
      std::string writeError;
      const bool written = writeFileAtomically(path, data, 0644, &writeError);
      ui::releaseEmbeddedPages(data);
      if (!written)
        return fail(writeError);
    }
    if (served.empty())
      served = servedFontFiles();
    if (!served.count(path) && !ui::registerFontFile(path))
      return fail(path + ": fontconfig refused the font");
  }
  applyFontUpdateList(updateFolder, launcherFolder, fontFolder);
  writeFontFolderCache(fontFolder);
  gTextAntiAlias = textAntiAliasFor(antiAliasOption);
  return true;
}

std::string uninstallLauncherFonts(const std::string& fontFolder) {
  std::string failures;
  if (fontFolder.empty())
    return failures;
  for (const LauncherFont& font : launcherFonts()) {
    const std::string path = joinPath(fontFolder, font.fileName);
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && ec)
      failures += " " + path + " (" + ec.message() + ")";
  }
  return failures;
}

void applyFontUpdateList(const std::string& updateFolder,
                         const std::string& launcherFolder,
                         const std::string& fontFolder) {
  const std::string listPath = joinPath(updateFolder, "font_update.txt");
  Json::Value list;
  std::string errors;
  if (!readJsonFile(listPath, list, errors) || !list.isArray())
    return;
  if (fontFolder.empty() || !createFolderChain(fontFolder))
    return;
  // The names still to do: fonts that did not reach the font folder and are still staged. The
  // ones done are gone from the update folder, so keeping them listed would fail every retry.
  Json::Value remaining(Json::arrayValue);
  for (const Json::Value& entry : list) {
    if (!entry.isString() || !isPlainRelativeName(entry.asString()))
      continue;
    const std::string name = entry.asString();
    const std::string staged = joinPath(updateFolder, name);
    if (!isLauncherFont(name)) {
      // The user's font folder serves every program they run: only the launcher's own four fonts
      // go there. Any other name a manifest brings stays beside the launcher.
      if (copyFileAtomically(staged, joinPath(launcherFolder, name), 0644, nullptr)) {
        std::error_code ec;
        std::filesystem::remove(staged, ec);
      } else if (fileExists(staged)) {
        remaining.append(name);
      }
      continue;
    }
    if (!copyFileAtomically(staged, joinPath(fontFolder, name), 0644, nullptr)) {
      if (fileExists(staged))
        remaining.append(name);
      continue;
    }
    if (copyFileAtomically(staged, joinPath(launcherFolder, name), 0644, nullptr)) {
      std::error_code ec;
      std::filesystem::remove(staged, ec);
    }
  }
  if (remaining.empty()) {
    std::error_code ec;
    std::filesystem::remove(listPath, ec);
  } else if (remaining.size() != list.size()) {
    writeFileAtomically(listPath, jsonFileText(remaining), 0644, nullptr);
  }
}

bool textAntiAliasFor(const std::string& option) {
  return option.empty() || option == "text_anti_alias" || option == "taa";
}

bool textAntiAliasEnabled() {
  return gTextAntiAlias.load();
}

}  // namespace arden
