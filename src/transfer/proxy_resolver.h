#pragma once

// Which proxy a request to an address goes through. A proxy named in the launcher's own
// configuration wins; otherwise the desktop's choice as GLib's proxy resolver reads it (GNOME's
// settings, PAC files and the environment, through glib-networking), looked up once per origin.
// When neither names a proxy, libcurl's own reading of the proxy environment variables stays in
// force. Proxy addresses may carry credentials: they are never logged.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace arden {

// The configured value that sends every request directly, whatever the desktop says.
inline constexpr char kDirectProxy[] = "direct";

// A proxy URI as GLib gives it, in libcurl's terms: GLib's SOCKS5 proxies resolve host names
// themselves, which libcurl calls socks5h; "socks" (version unknown) is taken as SOCKS5 too.
// "direct://" and an empty text give "".
std::string curlProxyUri(const std::string& glibUri);

// "scheme://host:port" of a URL (the port filled in for http and https), or "" when it has none.
std::string originOf(const std::string& url);

class ProxyResolver {
 public:
  // configured: a proxy URI (http://, https://, socks5://, socks5h://, ...), kDirectProxy, or ""
  // to follow the desktop. Forgets the origins looked up so far.
  void configure(const std::string& configured);

  // What CURLOPT_PROXY is set to for url: nullopt leaves libcurl's default (the environment
  // variables), "" means no proxy at all.
  std::optional<std::string> proxyFor(const std::string& url);
  // Sets or clears CURLOPT_PROXY on a handle (pooled handles keep options between transfers).
  void apply(CURL* handle, const std::string& url);

 private:
  std::optional<std::string> lookUp(const std::string& url) const;

  std::mutex lock_;
  std::string configured_;
  std::map<std::string, std::optional<std::string>> byOrigin_;
};

}  // namespace arden
