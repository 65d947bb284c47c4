#pragma once

// Readers of the remote configuration ("setting.json"), the extra configuration
// ("extra_config.txt") and the gate servers' answers. Outside input: every reader checks types
// and never throws.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

namespace arden {

struct RemoteConfig {
  std::string GateKey;
  std::vector<std::string> GateURLs;
  bool QaGate = false;
  bool DisableAutoEnterGame = false;
  std::vector<std::string> DlcURLs;
  std::string ActivityURL;
  int32_t RefreshInterval = 0;  // minutes
  int32_t UpdateInterval = 0;   // minutes
  std::string TrackURL;
};

// Applies the keys present and not null. False (nothing applied) when the text is not a JSON
// object.
bool parseRemoteConfig(std::string_view text, RemoteConfig& config);
// "install_package_type" when it is a string. False when the text is not a JSON object.
bool parseExtraConfig(std::string_view text, std::string& installPackageType);

// Empties out; a member that is an array contributes each element as a string, any other value
// contributes itself as a string. Objects and arrays nested inside contribute nothing.
void readMemberAsList(const Json::Value& object, const char* member, std::vector<std::string>& out);
// A JSON value as text the way the configuration reads it: strings as they are, numbers and
// booleans in their usual text, null as "".
std::string valueAsText(const Json::Value& value);

// Gate answer: "DlcAddr" as a list (false with "Get DlcAddr failed" when empty); with
// wantPreDownload, "PreDlcAddr" of the JSON document held in "Others".
bool parseDlcAddresses(std::string_view text,
                       std::vector<std::string>& content,
                       std::vector<std::string>& preDownload,
                       std::string& error,
                       bool wantPreDownload);
// Pre-download server answer: "CN_pc_addr" of the JSON document that is the first element of
// "info". True when that list is not empty.
bool parsePcAddresses(std::string_view text, std::vector<std::string>& out, std::string& error);

}  // namespace arden
