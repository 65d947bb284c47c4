#pragma once

// The user's settings ("EnvConfig.json") and the download statistics ("Log.json"), both in the
// save folder. Values only; the launcher context decides when to read and write them.

#include <cstdint>
#include <string>
#include <string_view>

namespace arden {

struct UserSettings {
  int32_t languageType = 0;
  std::string gamePath;  // UTF-8
  bool closeToHide = false;
  bool autoUpdate = true;
  bool downloadLimit = false;
  int32_t downloadSpeed = 4096;  // KiB per second
  bool predlcLimit = false;
  int32_t predlcSpeed = 4096;  // KiB per second
  bool automaticStart = false;
  std::string languageCode = "en";  // derived from languageType, not stored
  bool operator==(const UserSettings&) const = default;
};

struct DownloadLog {
  bool firstInstall = true;
  int64_t downloadSize = 0;   // bytes
  int64_t downloadSpeed = 0;  // bytes per second
  int64_t downloadTime = 0;   // seconds
  std::string downloadVersion;
  bool operator==(const DownloadLog&) const = default;
};

// Applies each key of the text that is present with the right type; other fields keep their
// values. False, with nothing applied, when the text is not a JSON object.
bool parseUserSettings(std::string_view text, UserSettings& settings);
bool parseDownloadLog(std::string_view text, DownloadLog& log);
// The files' text: tab indentation, sorted keys.
std::string userSettingsText(const UserSettings& settings);
std::string downloadLogText(const DownloadLog& log);

}  // namespace arden
