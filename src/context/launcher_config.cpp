/*
 * Builds the launcher's endpoint settings from compiled-in defaults, then overlays a JSON file.
 * loadLauncherConfig starts from builtInLauncherConfig and lets parseLauncherConfig replace
 * whatever members the file supplies. It then resolves relative file paths against the file's
 * folder. A missing or unparsable file leaves the defaults untouched.
 */
#include "context/launcher_config.h"

#include <json/value.h>

#include "context/json_read.h"
#include "context/launcher_config_defaults.h"
#include "manifest/file_util.h"

namespace arden {

std::string LauncherConfig::trackingUrl() const {
  return trackingBase + "/track/json_track?token=" + trackingToken;
}

std::string LauncherConfig::attributionUrl() const {
  return attributionBase + "/v1/adjust";
}

LauncherConfig builtInLauncherConfig() {
  LauncherConfig config;
  std::vector<std::string> urls;
  // The built-in gate list is one ';'-separated string; any empty piece it splits into is skipped.
  splitString(build_defaults::kGateUrls, ";", urls);
  for (const std::string& url : urls)
    if (!url.empty())
      config.gateAddresses.push_back(url);
  config.trackingBase = build_defaults::kTrackingBase;
  config.trackingToken = build_defaults::kTrackingToken;
  config.attributionBase = build_defaults::kAttributionBase;
  config.ipEchoUrl = build_defaults::kIpEchoUrl;
  return config;
}

bool parseLauncherConfig(std::string_view text, LauncherConfig& config) {
  Json::Value root;
  if (!parseJsonObject(text, root))
    return false;
  const Json::Value& gates = root["gate_urls"];
  if (gates.isArray()) {
    std::vector<std::string> list;
    for (const Json::Value& url : gates)
      if (url.isString() && !url.asString().empty())
        list.push_back(url.asString());
    // An array with no usable string, such as [] or ["", 3], keeps the built-in gates instead of
    // leaving none.
    if (!list.empty())
      config.gateAddresses = std::move(list);
  }
  // A member of another type is ignored, but an empty string does replace the default.
  auto text_ = [&](const char* key, std::string& field) {
    if (root[key].isString())
      field = root[key].asString();
  };
  text_("tracking_base", config.trackingBase);
  text_("tracking_token", config.trackingToken);
  text_("attribution_base", config.attributionBase);
  text_("ip_echo_url", config.ipEchoUrl);
  text_("extra_ca_bundle", config.extraCaBundle);
  text_("content_public_key", config.contentPublicKey);
  text_("ui_language", config.uiLanguage);
  text_("proxy", config.proxy);
  return true;
}

LauncherConfig loadLauncherConfig(const std::string& path) {
  LauncherConfig config = builtInLauncherConfig();
  std::string text;
  // Either failure returns the defaults unchanged, so path resolution below only ever touches
  // values that came from the file.
  if (!readSmallFile(path, text) || !parseLauncherConfig(text, config))
    return config;
  std::string folder, name;
  const bool hasFolder = splitPath(path, folder, name);
  if (hasFolder && !config.extraCaBundle.empty() && config.extraCaBundle.front() != '/')
    config.extraCaBundle = joinPath(folder, config.extraCaBundle);
  // A key given inline is PEM text; anything else names a file.
  std::string& key = config.contentPublicKey;
  // Without a folder in the path (hasFolder false) a relative value is kept exactly as written.
  if (hasFolder && !key.empty() && key.front() != '/' &&
      key.find("-----BEGIN") == std::string::npos)
    key = joinPath(folder, key);
  return config;
}

}  // namespace arden
