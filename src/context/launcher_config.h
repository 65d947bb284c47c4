#pragma once

// Built-in endpoints and the tracking token. Defaults are chosen when the launcher is built; a
// "launcher_config.json" beside the executable may replace any of them.

#include <string>
#include <string_view>
#include <vector>

namespace arden {

struct LauncherConfig {
  // Gate base addresses ending in "/": the channel's gate host twice, then the backup host.
  std::vector<std::string> gateAddresses;
  std::string trackingBase;     // "https://host", the path and token are appended
  std::string trackingToken;    // 24 hexadecimal characters
  std::string attributionBase;  // "https://host"
  std::string ipEchoUrl;        // answers with the caller's IPv4 address as plain text
  std::string extraCaBundle;    // PEM file of extra trusted CAs; empty for none
  // Ed25519 public key that published manifests must be signed with: PEM text, or the path of a
  // PEM file. Empty: manifests are taken unsigned.
  std::string contentPublicKey;
  // "ui_language": empty keeps the channel's language, "auto" follows the settings and the
  // locale, a language code forces it (see chooseUiLanguage).
  std::string uiLanguage;
  // "proxy": every request goes through this proxy ("http://host:port", "socks5h://host:port")
  // or, given "direct", through none; empty follows the desktop's settings and the environment.
  std::string proxy;

  // trackingBase + "/track/json_track?token=" + trackingToken
  std::string trackingUrl() const;
  // attributionBase + "/v1/adjust"
  std::string attributionUrl() const;
};

LauncherConfig builtInLauncherConfig();
// Members present with the right type replace the defaults: "gate_urls" (array of strings),
// "tracking_base", "tracking_token", "attribution_base", "ip_echo_url", "extra_ca_bundle",
// "content_public_key", "ui_language", "proxy".
// False when the text is not a JSON object (config left as it was).
bool parseLauncherConfig(std::string_view text, LauncherConfig& config);
// The defaults, then the file when it exists and parses. A relative extra_ca_bundle or
// content_public_key path is taken relative to the file's folder.
LauncherConfig loadLauncherConfig(const std::string& path);

}  // namespace arden
