#pragma once

// The four tracking records and the attribution query, built as pure functions of the facts
// gathered on the worker thread when a report runs. Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "telemetry/telemetry_format.h"

namespace arden {

inline constexpr char kLogTypeUiClick[] = "vmrolepcstarteruiclick";
inline constexpr char kLogTypeDetail[] = "vmrolepclauncherdetail";
inline constexpr char kLogTypeStep[] = "vmrolepclauncher";
inline constexpr char kLogTypeSettings[] = "vmrolepcstartersetting";

// Facts about the machine; read once per process.
struct SystemFacts {
  std::string machineId;  // "pc_id", derived from the machine-id like machineGuid
  std::string machineGuid;
  std::string processorName;
  std::string osVersion;  // "major.minor.build"
  std::string productName;
  std::optional<std::string> country;  // nullopt when the locale has none
};

// Facts about the launcher; read each time a record is built.
struct ContextFacts {
  std::string installPackageType;
  std::string gid;
  std::string gameVersion;
  std::string targetGameVersion;
  std::string fetchedManifestVersion;
  std::string preDownloadVersion;
  std::string language;        // the user's language code
  std::string systemLanguage;  // code of the language table the UI loaded
  std::string gamePath;
  std::string launcherPath;
  // The user's home folder; paths in records show it as "~", so they carry no user name.
  std::string homeFolder;
  int64_t limitSpeed = 0;  // KiB per second, whether or not the limit is on
  std::string publicIp;
  // Asked only where a record needs the answer: it probes the game's instance lock, and the
  // game may be taking that lock at the very moment. Empty counts as not running.
  std::function<bool()> gameRunning;
  int64_t freeBytes = -1;  // on the game folder's filesystem; negative when unknown
};

// Everything a record or query may read, taken at the moment it is built.
struct RecordFacts {
  UtcTime now;
  SystemFacts system;
  ContextFacts context;
  // The transfer engine's statistics.
  int64_t minSpeed = 100000000000;
  int64_t maxSpeed = 0;
  std::string minSpeedFile;
};

std::string buildUiClickRecord(const RecordFacts& facts,
                               const std::string& uitype,
                               const std::string& action);
std::string buildLauncherDetailRecord(const RecordFacts& facts,
                                      const std::string& actionId,
                                      const std::string& speed,
                                      const std::string& size,
                                      const std::string& downloadTime);
std::string buildLauncherStepRecord(const RecordFacts& facts,
                                    const std::string& printInfo,
                                    const std::string& speed,
                                    const std::string& size,
                                    const std::string& actionType,
                                    const std::string& step);
std::string buildSettingsRecord(const RecordFacts& facts,
                                const std::string& autostart,
                                const std::string& closeSet,
                                int64_t downloadLimit,
                                int64_t preDownloadLimit);

// The query string of an attribution call (no leading "?").
std::string buildAttributionQuery(const RecordFacts& facts,
                                  const std::string& eventName,
                                  const std::string& value1,
                                  const std::string& value2,
                                  const std::string& value3);

// The ui click action of a jump link: its key without a leading "Forum_" (the record lower-cases
// it).
std::string jumpLinkAction(const std::string& key);

// text with every path that starts at home (the folder itself or anything below it) shown as
// starting at "~". home "" or "/" changes nothing.
std::string hideHomeFolder(const std::string& text, std::string home);

// The "if_install_play" value of a "pre_install" step; clears printInfo when it is "rungame".
std::string installPlayValue(const RecordFacts& facts, std::string& printInfo);

}  // namespace arden
