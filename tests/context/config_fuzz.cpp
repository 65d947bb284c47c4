// Every reader of a local configuration file on arbitrary bytes: none may crash, throw or leak.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "context/launcher_config.h"
#include "context/remote_config.h"
#include "context/settings.h"
#include "context/theme_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes are viewed in place, without a copy, and every reader below gets the same text.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  arden::UserSettings settings;
  arden::parseUserSettings(text, settings);
  arden::DownloadLog log;
  arden::parseDownloadLog(text, log);
  arden::RemoteConfig remote;
  arden::parseRemoteConfig(text, remote);
  std::string packageType;
  arden::parseExtraConfig(text, packageType);
  arden::LauncherConfig launcher;
  arden::parseLauncherConfig(text, launcher);
  arden::ThemeTexts theme;
  // The parity of the input size picks the language, so the fuzzer drives both the zh_CN and the
  // en path of the theme reader.
  arden::parseThemeConfig(text, size % 2 ? "zh_CN" : "en", theme);
  return 0;
}
