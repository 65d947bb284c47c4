#include "context/skin_package.h"

#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "ui/toolkit/global_manager.h"

namespace arden {

bool openSkinPackage(LauncherContext& context, std::string_view builtIn, std::string* error) {
  const std::string copy = context.selectSkinPackage();
  if (!copy.empty() && ui::GlobalManager::openPackageFile(copy, error))
    return true;
  if (builtIn.empty()) {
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

void ThemedLanguageTexts::refresh(const LauncherContext& context) {
  std::map<std::string, std::string, std::less<>> texts;
  const ui::LangTable& table = ui::GlobalManager::langTable();
  for (const auto& [id, raw] : table.entries())
    texts[id] = table.lookup(id);
  for (const auto& [id, value] : context.theme.overwriteStrings)
    texts[id] = value;
  std::lock_guard<std::mutex> lock(mutex_);
  texts_ = std::move(texts);
}

std::string ThemedLanguageTexts::text(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = texts_.find(id);
  return it == texts_.end() ? id : it->second;
}

void reloadSkinNow(LauncherContext& context,
                   std::string_view builtIn,
                   ThemedLanguageTexts* texts,
                   const std::function<void()>& onDone) {
  std::string error;
  openSkinPackage(context, builtIn, &error);
  ui::GlobalManager::reloadSkin();
  context.skinReloadMarker = 0;
  if (loadThemeConfig(context)) {
    if (texts)
      texts->refresh(context);
    if (WindowMessageHandler* window = context.mainWindow())
      window->handleWindowMessage(kMsgFullRefresh, 0, 0, {});
  }
  if (onDone)
    onDone();
}

void reloadSkin(LauncherContext& context,
                std::string_view builtIn,
                ThemedLanguageTexts* texts,
                std::function<void()> onDone) {
  nbase::FrameworkThread::postTask(
      nbase::kThreadUI, [&context, builtIn, texts, onDone = std::move(onDone)] {
        reloadSkinNow(context, builtIn, texts, [onDone] {
          if (onDone)
            nbase::FrameworkThread::postTask(nbase::kThreadWorker, onDone);
        });
      });
}

}  // namespace arden
