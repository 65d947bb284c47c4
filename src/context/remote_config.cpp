/*
 * Turns outside JSON text into launcher settings and server address lists. Every reader checks its
 * input and returns false or an empty result instead of throwing. readMemberAsList is the shared
 * step: it flattens a member that may be a single value or an array into strings, using looseText
 * on each one. parseRemoteConfig overwrites only fields whose keys are present and not null, so
 * defaults and earlier values survive. The two gate-answer readers put the reason for a failure
 * into their error text.
 */
#include "context/remote_config.h"

#include "context/json_read.h"
#include "manifest/file_util.h"

namespace arden {

std::string valueAsText(const Json::Value& value) {
  // A value that looseText cannot render yields an empty string, not an absent value.
  return looseText(value).value_or(std::string());
}

void readMemberAsList(const Json::Value& object,
                      const char* member,
                      std::vector<std::string>& out) {
  // out is cleared even when the member is missing, so the caller never keeps an earlier list.
  out.clear();
  if (!object.isObject() || !object.isMember(member))
    return;
  const Json::Value& v = object[member];
  // Elements that looseText rejects are skipped, so ["a", {}, 3] gives the texts of "a" and 3 and
  // nothing for the object.
  if (v.isArray()) {
    for (const Json::Value& element : v)
      if (auto text = looseText(element))
        out.push_back(*text);
  } else if (auto text = looseText(v)) {
    out.push_back(*text);
  }
}

namespace {

// A configured address list; empty entries would only produce failing requests.
void readAddressList(const Json::Value& root, const char* key, std::vector<std::string>& field) {
  std::vector<std::string> list;
  readMemberAsList(root, key, list);
  for (const std::string& address : list)
    if (!address.empty())
      field.push_back(address);
}

}  // namespace

bool parseRemoteConfig(std::string_view text, RemoteConfig& config) {
  Json::Value root;
  if (!parseJsonObject(text, root))
    return false;
  // A key set to null counts as absent, so "GateKey": null keeps the previous value.
  auto present = [&](const char* key) { return root.isMember(key) && !root[key].isNull(); };
  auto text_ = [&](const char* key, std::string& field) {
    if (present(key))
      if (auto v = looseText(root[key]))
        field = *v;
  };
  auto flag = [&](const char* key, bool& field) {
    if (present(key))
      if (auto v = looseBool(root[key]))
        field = *v;
  };
  auto number = [&](const char* key, int32_t& field) {
    if (present(key))
      if (auto v = looseInt32(root[key]))
        field = *v;
  };
  text_("GateKey", config.GateKey);
  // readAddressList appends, so addresses already in the config stay ahead of the new ones.
  if (present("GateURLs"))
    readAddressList(root, "GateURLs", config.GateURLs);
  flag("QaGate", config.QaGate);
  flag("DisableAutoEnterGame", config.DisableAutoEnterGame);
  if (present("DlcURLs"))
    readAddressList(root, "DlcURLs", config.DlcURLs);
  text_("ActivityURL", config.ActivityURL);
  number("RefreshInterval", config.RefreshInterval);
  number("UpdateInterval", config.UpdateInterval);
  text_("TrackURL", config.TrackURL);
  return true;
}

bool parseExtraConfig(std::string_view text, std::string& installPackageType) {
  Json::Value root;
  if (!parseJsonObject(text, root))
    return false;
  if (root["install_package_type"].isString())
    installPackageType = root["install_package_type"].asString();
  return true;
}

bool parseDlcAddresses(std::string_view text,
                       std::vector<std::string>& content,
                       std::vector<std::string>& preDownload,
                       std::string& error,
                       bool wantPreDownload) {
  content.clear();
  preDownload.clear();
  Json::Value root;
  std::string parseErrors;
  // Text that is not JSON becomes a null root and ends in the same "Get DlcAddr failed" as a
  // missing member.
  if (!parseJson(text, root, parseErrors))
    root = Json::Value();
  readMemberAsList(root, "DlcAddr", content);
  if (content.empty()) {
    error = "Get DlcAddr failed";
    return false;
  }
  // "Others" carries a JSON document inside a string. If that inner text does not parse,
  // preDownload stays empty and the call still succeeds.
  if (wantPreDownload && root["Others"].isString()) {
    Json::Value others;
    if (parseJson(root["Others"].asString(), others, parseErrors))
      readMemberAsList(others, "PreDlcAddr", preDownload);
  }
  return true;
}

bool parsePcAddresses(std::string_view text, std::vector<std::string>& out, std::string& error) {
  out.clear();
  Json::Value root;
  std::string parseErrors;
  if (!parseJson(text, root, parseErrors)) {
    error = "pre-download answer is not JSON: " + parseErrors;
    return false;
  }
  std::vector<std::string> info;
  readMemberAsList(root, "info", info);
  if (info.empty()) {
    error = "pre-download answer has no \"info\"";
    return false;
  }
  Json::Value first;
  // Only the first element of "info" is used, and it must itself be JSON text.
  if (!parseJson(info.front(), first, parseErrors)) {
    error = "pre-download answer: \"info\" does not hold JSON: " + parseErrors;
    return false;
  }
  readMemberAsList(first, "CN_pc_addr", out);
  if (out.empty()) {
    error = "pre-download answer has no \"CN_pc_addr\"";
    return false;
  }
  return true;
}

}  // namespace arden
