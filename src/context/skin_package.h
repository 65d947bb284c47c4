#pragma once

// The skin package the UI toolkit draws from, and the theme configuration inside it. A
// "resources.zip" beside the launcher wins, read through its copy "tmp_resources.zip" in the
// update folder so an update may replace the original meanwhile; otherwise the package built
// into the executable. UI thread, except where noted.

#include <functional>
#include <string>
#include <string_view>

#include "context/ui_requests.h"

namespace arden {

class LauncherContext;

// Opens the package in the toolkit. builtIn: the package bytes carried by the executable. False
// with a message when neither could be opened (the toolkit then reads loose files, if any).
bool openSkinPackage(LauncherContext& context, std::string_view builtIn, std::string* error);

// Reads "common_config_CHANNEL_CN.json" of the open package, else "common_config.json", into the
// context's theme texts for its language. False when neither can be read or the text is not a
// JSON object.
bool loadThemeConfig(LauncherContext& context);

// The language table as the context and the workflow read it, from any thread: the toolkit's
// current table, which carries the theme's "OverwriteStrings". Unknown ids read as themselves.
class ThemedLanguageTexts final : public LanguageTexts {
 public:
  std::string text(const std::string& id) const override;
};

// Opens the package again, has the toolkit reload its skin, clears the context's skin-reload
// marker and reads the theme configuration; when that worked, tells the main window with message
// 2225. Then runs onDone on the calling (UI) thread.
void reloadSkinNow(LauncherContext& context,
                   std::string_view builtIn,
                   const std::function<void()>& onDone);

// Any thread: queues reloadSkinNow on the UI thread, whose onDone is then queued on the worker.
void reloadSkin(LauncherContext& context, std::string_view builtIn, std::function<void()> onDone);

}  // namespace arden
