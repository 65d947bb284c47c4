/*
 * Turns the facts gathered for one report into the four tracking records, each as compact JSON
 * text, and into the query string of an attribution call. Every record builder starts from
 * commonFields and then adds its own keys; the detail and step records also take the speed
 * statistics. Paths and error texts pass through hideHomeFolder, so the home folder shows as "~".
 * installPlayValue decides the pre-install field and also clears a consumed "rungame" text, so
 * buildLauncherStepRecord hands it a local copy.
 */
#include "telemetry/telemetry_records.h"

#include <cctype>

#include <json/json.h>

#include "manifest/file_util.h"
#include "manifest/version_map.h"

namespace arden {
namespace {

constexpr char kGameId[] = "10043";
constexpr char kPackageName[] = "com.velmorgames.qev.pc.cn";

Json::Value commonFields(const RecordFacts& facts, const char* logType) {
  Json::Value record(Json::objectValue);
  record["log_type"] = logType;
  record["game_id"] = kGameId;
  record["install_package_type"] = facts.context.installPackageType;
  record["event_date"] = eventDate(facts.now);
  record["event_time"] = eventTime(facts.now);
  return record;
}

// Speeds come in bytes per second. With RecordFacts' defaults (min 100000000000, max 0), an
// untouched minimum reads "95367.430" and the maximum reads "0.000".
void speedStatistics(const RecordFacts& facts, Json::Value& record) {
  record["lowest_speed"] = formatMegabytesPerSecond(facts.minSpeed);
  record["highest_speed"] = formatMegabytesPerSecond(facts.maxSpeed);
  record["lowest_speed_location"] = hideHomeFolder(facts.minSpeedFile, facts.context.homeFolder);
}

// A character that may continue a file or folder name.
bool namePart(char c) {
  // Bytes at 0x80 and above count as name characters. A home folder followed by a UTF-8 letter is
  // then treated as part of a longer name and left alone.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Only milestones that close a stretch of transfer carry its figures.
bool carriesTransferFigures(const std::string& actionId) {
  return actionId == "15" || actionId == "17" || actionId == "22";
}

// Only these events carry their three values in the query.
bool carriesEventValues(const std::string& eventName) {
  return eventName == "click_launch_pause_game" || eventName == "download_game_finish" ||
         eventName == "update_game_finish";
}

}  // namespace

std::string buildUiClickRecord(const RecordFacts& facts,
                               const std::string& uitype,
                               const std::string& action) {
  Json::Value record = commonFields(facts, kLogTypeUiClick);
  record["pc_id"] = facts.system.machineId;
  record["uitype"] = uitype;
  record["action"] = asciiLower(action);
  return compactJsonText(record);
}

// The prefix is removed only when its case matches exactly: "Forum_News" gives "News", while
// "forum_News" stays whole.
std::string jumpLinkAction(const std::string& key) {
  constexpr std::string_view kForumPrefix = "Forum_";
  if (key.starts_with(kForumPrefix)) {
    return key.substr(kForumPrefix.size());
  }
  return key;
}

std::string buildLauncherDetailRecord(const RecordFacts& facts,
                                      const std::string& actionId,
                                      const std::string& speed,
                                      const std::string& size,
                                      const std::string& downloadTime) {
  Json::Value record = commonFields(facts, kLogTypeDetail);
  record["idfa"] = facts.system.machineGuid;
  record["machine_guid"] = facts.system.machineGuid;
  record["channel"] = facts.context.gid;
  record["game_version"] = facts.context.gameVersion;
  record["download_game_version"] = facts.context.targetGameVersion;
  record["language"] = facts.context.language;
  record["cpu"] = facts.system.processorName;
  record["system_type"] = "win";
  record["system_ver"] = facts.system.osVersion;
  record["action_id"] = actionId;
  record["pkg"] = kPackageName;
  record["ip"] = facts.context.publicIp;
  // When the locale gave no country, the key is left out rather than written empty.
  if (facts.system.country) {
    record["country"] = *facts.system.country;
  }
  // For any other action id, the speed, size and downloadTime arguments are ignored and no speed
  // statistics are written.
  if (carriesTransferFigures(actionId)) {
    record["speed"] = speed;
    record["size"] = size;
    record["download_time"] = downloadTime;
    speedStatistics(facts, record);
  }
  return compactJsonText(record);
}

// home is taken by value so that trailing slashes can be trimmed: "/home/alice/" becomes
// "/home/alice". "" or "/" trims to at most one character, and then text comes back unchanged.
std::string hideHomeFolder(const std::string& text, std::string home) {
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  if (home.size() <= 1)
    return text;
  std::string out;
  size_t from = 0;
  // Each search restarts one byte after the last match, so a match rejected as part of a longer
  // name does not hide a later one. With home "/home/al", the text "/home/al/x /home/alice" gives
  // "~/x /home/alice".
  for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1)) {
    const size_t end = at + home.size();
    // Only the whole folder: not "/home/al" inside "/home/alice" or "/srv/home/al".
    const bool starts = at == 0 || !(namePart(text[at - 1]) || text[at - 1] == '/');
    const bool ends = end == text.size() || !namePart(text[end]);
    // at < from happens only when a match overlaps one already replaced, as with home "/a/a" in
    // "/a/a/a". Skipping it keeps text from being copied twice.
    if (at < from || !starts || !ends)
      continue;
    out.append(text, from, at - from);
    out += '~';
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

// Returns "-1" when no pre-download version is set, or when compareVersions against the current
// and target versions does not give 1. Otherwise it returns "1" if the game was started (printInfo
// "rungame") or is running now, and "0" if not.
std::string installPlayValue(const RecordFacts& facts, std::string& printInfo) {
  bool started = false;
  // The "rungame" text is cleared before the version test, so it is dropped from print_info even
  // when the answer is "-1".
  if (printInfo == "rungame") {
    printInfo.clear();
    started = true;
  }
  if (facts.context.preDownloadVersion.empty() ||
      compareVersions(facts.context.preDownloadVersion, facts.context.gameVersion,
                      facts.context.targetGameVersion) != 1) {
    return "-1";
  }
  if (started)
    return "1";
  // gameRunning is asked last, only when the answer depends on it, so the instance lock is probed
  // as rarely as possible.
  return facts.context.gameRunning && facts.context.gameRunning() ? "1" : "0";
}

std::string buildLauncherStepRecord(const RecordFacts& facts,
                                    const std::string& printInfo,
                                    const std::string& speed,
                                    const std::string& size,
                                    const std::string& actionType,
                                    const std::string& step) {
  Json::Value record = commonFields(facts, kLogTypeStep);
  const std::string lowerStep = asciiLower(step);
  // This is a local copy because installPlayValue may clear it, while the caller's text is const.
  std::string info = printInfo;
  // The step is compared lower-cased, so "Pre_Install" also gets if_install_play.
  if (lowerStep == "pre_install") {
    record["if_install_play"] = installPlayValue(facts, info);
  }
  record["machine_guid"] = facts.system.machineGuid;
  record["pc_id"] = facts.system.machineId;
  record["language"] = facts.context.language;
  record["action_type"] = asciiLower(actionType);
  record["step"] = lowerStep;
  record["install_game_path"] = hideHomeFolder(facts.context.gamePath, facts.context.homeFolder);
  record["install_launcher_path"] =
      hideHomeFolder(facts.context.launcherPath, facts.context.homeFolder);
  record["speed"] = speed;
  record["size"] = size;
  record["limit_speed"] = std::to_string(facts.context.limitSpeed);
  record["ip"] = facts.context.publicIp;
  record["system_language"] = facts.context.systemLanguage;
  record["system"] = facts.system.productName;
  speedStatistics(facts, record);
  record["game_version"] = facts.context.gameVersion;
  record["download_game_version"] = facts.context.fetchedManifestVersion;
  // An unknown free size, given as a negative number, is written as "0.000" rather than as a
  // negative figure.
  record["left_capacity"] =
      facts.context.freeBytes >= 0 ? formatGigabytes(facts.context.freeBytes) : "0.000";
  // Error texts name files, often below the home folder.
  record["print_info"] = hideHomeFolder(info, facts.context.homeFolder);
  return compactJsonText(record);
}

std::string buildSettingsRecord(const RecordFacts& facts,
                                const std::string& autostart,
                                const std::string& closeSet,
                                int64_t downloadLimit,
                                int64_t preDownloadLimit) {
  Json::Value record = commonFields(facts, kLogTypeSettings);
  record["pc_id"] = facts.system.machineId;
  record["language"] = facts.context.language;
  record["machine_guid"] = facts.system.machineGuid;
  // An empty string means the setting is not reported, so its key is omitted.
  if (!autostart.empty()) {
    record["if_autostart"] = autostart;
  }
  if (!closeSet.empty()) {
    record["close_set"] = closeSet;
  }
  record["install_speed_limit"] = std::to_string(downloadLimit);
  record["pre_install_speed_limit"] = std::to_string(preDownloadLimit);
  return compactJsonText(record);
}

std::string buildAttributionQuery(const RecordFacts& facts,
                                  const std::string& eventName,
                                  const std::string& value1,
                                  const std::string& value2,
                                  const std::string& value3) {
  std::string query;
  // Each pair is written as name=value, with "&" between pairs. Only the value is percent-encoded,
  // so names must need no encoding. For example, language "zh CN" adds "&language=zh%20CN".
  auto add = [&query](const char* name, const std::string& value) {
    if (!query.empty()) {
      query += '&';
    }
    query += name;
    query += '=';
    query += percentEncode(value);
  };
  add("activity_kind", "pc_starter");
  add("install_package_type", facts.context.installPackageType);
  add("uuid", facts.system.machineGuid);
  add("gid", facts.context.gid);
  add("app_version", facts.context.gameVersion);
  add("app_id", kPackageName);
  add("app_name", kPackageName);
  add("package_name", kPackageName);
  // Whole seconds since the epoch, at the moment the facts were taken.
  add("created_at", std::to_string(facts.now.epochSeconds));
  add("store", "pc");
  add("game_id", "_QEV_GAME_CN");
  add("ip_address", facts.context.publicIp);
  add("language", facts.context.language);
  add("os_version", facts.system.osVersion);
  add("event_name", eventName);
  // Other events send no event_value keys at all, not even empty ones.
  if (carriesEventValues(eventName)) {
    add("event_value1", value1);
    add("event_value2", value2);
    add("event_value3", value3);
  }
  add("cpu_type", facts.system.processorName);
  return query;
}

}  // namespace arden
