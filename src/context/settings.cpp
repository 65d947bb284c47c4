/*
 * Reads and writes the two save-folder JSON files field by field. The parsers take only keys of
 * the expected type and leave every other field as it was, so a partial or damaged file falls back
 * to the current values instead of failing. They fail only when the text is not a JSON object. The
 * writers emit every stored field; languageCode is not written and is rebuilt on reading.
 */
#include "context/settings.h"

#include <json/value.h>

#include "context/json_read.h"
#include "context/language_table.h"
#include "manifest/file_util.h"

namespace arden {

namespace {

void readBool(const Json::Value& root, const char* key, bool& field) {
  // Only a real JSON boolean is taken; the string "true" or the number 1 leaves the field
  // unchanged.
  const Json::Value& v = root[key];
  if (v.isBool())
    field = v.asBool();
}

void readInt(const Json::Value& root, const char* key, int32_t& field) {
  // strictInt32 decides which values count; a value it refuses leaves the field as it was.
  if (auto value = strictInt32(root[key]))
    field = *value;
}

// A non-negative integral number (an integral real such as 12.0 counts, as the reader allows).
void readCounter(const Json::Value& root, const char* key, int64_t& field) {
  const Json::Value& v = root[key];
  // isInt64 rejects values outside the int64 range and the sign check rejects negatives, so -5 or
  // 1e30 leave the counter unchanged.
  if (v.isNumeric() && v.isIntegral() && v.isInt64() && v.asInt64() >= 0)
    field = v.asInt64();
}

}  // namespace

bool parseUserSettings(std::string_view text, UserSettings& settings) {
  Json::Value root;
  if (!parseJsonObject(text, root))
    return false;
  readInt(root, "languageType", settings.languageType);
  readInt(root, "downloadSpeed", settings.downloadSpeed);
  readInt(root, "predlcSpeed", settings.predlcSpeed);
  readBool(root, "closeToHide", settings.closeToHide);
  readBool(root, "autoUpdate", settings.autoUpdate);
  readBool(root, "downloadLimit", settings.downloadLimit);
  readBool(root, "predlcLimit", settings.predlcLimit);
  readBool(root, "automaticStart", settings.automaticStart);
  if (root["gamePath"].isString())
    settings.gamePath = root["gamePath"].asString();
  // languageCode is recomputed even when languageType is absent, so it always matches the type the
  // settings now hold.
  settings.languageCode = languageCode(settings.languageType);
  return true;
}

bool parseDownloadLog(std::string_view text, DownloadLog& log) {
  Json::Value root;
  if (!parseJsonObject(text, root))
    return false;
  readBool(root, "firstInstall", log.firstInstall);
  readCounter(root, "downloadSize", log.downloadSize);
  readCounter(root, "downloadSpeed", log.downloadSpeed);
  readCounter(root, "downloadTime", log.downloadTime);
  if (root["downloadVersion"].isString())
    log.downloadVersion = root["downloadVersion"].asString();
  return true;
}

std::string userSettingsText(const UserSettings& s) {
  Json::Value root(Json::objectValue);
  root["languageType"] = s.languageType;
  root["gamePath"] = s.gamePath;
  root["closeToHide"] = s.closeToHide;
  root["autoUpdate"] = s.autoUpdate;
  root["downloadLimit"] = s.downloadLimit;
  root["downloadSpeed"] = s.downloadSpeed;
  root["predlcLimit"] = s.predlcLimit;
  root["predlcSpeed"] = s.predlcSpeed;
  root["automaticStart"] = s.automaticStart;
  return jsonFileText(root);
}

std::string downloadLogText(const DownloadLog& log) {
  Json::Value root(Json::objectValue);
  root["firstInstall"] = log.firstInstall;
  // Json::Int64 selects the 64-bit constructor, so sizes above 2^31 are written without narrowing.
  root["downloadSize"] = Json::Int64(log.downloadSize);
  root["downloadSpeed"] = Json::Int64(log.downloadSpeed);
  root["downloadTime"] = Json::Int64(log.downloadTime);
  root["downloadVersion"] = log.downloadVersion;
  return jsonFileText(root);
}

}  // namespace arden
