/*
 * Connects the launcher context to the UI toolkit's skin. It chooses which package to open, loads
 * the theme configuration from it and reloads both. openSkinPackage must succeed or fall back
 * before loadThemeConfig reads from the package. reloadSkin moves the whole sequence onto the UI
 * thread and hands completion back to the worker.
 */
#include "context/skin_package.h"

#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "ui/toolkit/layout/global_manager.h"

namespace arden {

bool openSkinPackage(LauncherContext& context, std::string_view builtIn, std::string* error) {
  // An empty copy means there is no package beside the launcher. If opening the copy fails, the
  // built-in package is tried.
  const std::string copy = context.selectSkinPackage();
  if (!copy.empty() && ui::GlobalManager::openPackageFile(copy, error))
    return true;
  if (builtIn.empty()) {
    // Closing the package leaves the toolkit reading loose files instead of a package opened
    // earlier.
    ui::GlobalManager::closePackage();
    if (error)
      *error = "no skin package beside the launcher and none built in";
    return false;
  }
  return ui::GlobalManager::openPackageMemory(std::string(builtIn), error);
}

bool loadThemeConfig(LauncherContext& context) {
  std::string text;
  if (!ui::GlobalManager::readSkinFile("", "common_config_CHANNEL_CN.json", text, false) &&
      !ui::GlobalManager::readSkinFile("", "common_config.json", text, false)) {
    return false;
  }
  if (!context.applyThemeConfig(text))
    return false;
  ui::GlobalManager::setLangOverwrites(context.theme.overwriteStrings);
  return true;
}

// The toolkit's table already carries the theme's texts and is swapped, never changed, so a
// snapshot is safe to read on any thread.
std::string ThemedLanguageTexts::text(const std::string& id) const {
  const std::shared_ptr<const ui::LangTable> table = ui::GlobalManager::langSnapshot();
  return table->contains(id) ? table->lookup(id) : id;
}

void reloadSkinNow(LauncherContext& context,
                   std::string_view builtIn,
                   const std::function<void()>& onDone) {
  std::string error;
  openSkinPackage(context, builtIn, &error);
  ui::GlobalManager::reloadSkin();
  context.skinReloadMarker = 0;
  // The main window is refreshed only when the theme configuration loaded; onDone runs either way.
  if (loadThemeConfig(context)) {
    if (WindowMessageHandler* window = context.mainWindow())
      window->handleWindowMessage(kMsgFullRefresh, 0, 0, {});
  }
  if (onDone)
    onDone();
}

void reloadSkin(LauncherContext& context, std::string_view builtIn, std::function<void()> onDone) {
  nbase::FrameworkThread::postTask(
      nbase::kThreadUI, [&context, builtIn, onDone = std::move(onDone)] {
        reloadSkinNow(context, builtIn, [onDone] {
          if (onDone)
            nbase::FrameworkThread::postTask(nbase::kThreadWorker, onDone);
        });
      });
}

}  // namespace arden
