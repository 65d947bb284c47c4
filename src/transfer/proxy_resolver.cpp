/*
 * Chooses the value libcurl's CURLOPT_PROXY gets for a request. proxyFor checks the configured
 * value first, then reduces the URL to its origin and asks GLib's default resolver once per
 * origin. It caches each answer in byOrigin_, a nullopt answer too, until configure replaces the
 * configured value and empties the cache. configure and proxyFor take the same lock_, so a
 * reconfiguration never interleaves with a lookup; apply writes the result onto a handle.
 */
#include "transfer/proxy_resolver.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace arden {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string curlProxyUri(const std::string& glibUri) {
  const size_t colon = glibUri.find("://");
  if (glibUri.empty() || colon == std::string::npos)
    return "";
  const std::string scheme = lower(glibUri.substr(0, colon));
  const std::string rest = glibUri.substr(colon);
  if (scheme == "direct")
    return "";
  if (scheme == "socks" || scheme == "socks5")
    return "socks5h" + rest;
  if (scheme == "socks4a")
    return "socks4a" + rest;
  return scheme + rest;
}

std::string originOf(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos)
    return "";
  const std::string scheme = lower(url.substr(0, colon));
  size_t hostStart = colon + 3;
  // The authority ends at the first path, query or fragment character, or at the end of the URL
  // when there is none.
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  std::string authority =
      url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (const size_t at = authority.rfind('@'); at != std::string::npos)
    authority = authority.substr(at + 1);
  if (authority.empty())
    return "";
  // A colon before ']' belongs to an IPv6 literal: "[::1]" counts as having no port and gets the
  // default, while "[::1]:8080" keeps its own.
  const size_t bracket = authority.rfind(']');
  const size_t portColon = authority.rfind(':');
  const bool hasPort =
      portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket);
  // Schemes other than http and https stay without a port.
  if (!hasPort) {
    if (scheme == "https")
      authority += ":443";
    else if (scheme == "http")
      authority += ":80";
  }
  return scheme + "://" + lower(authority);
}

void ProxyResolver::configure(const std::string& configured) {
  std::lock_guard<std::mutex> guard(lock_);
  configured_ = configured;
  byOrigin_.clear();
}

std::optional<std::string> ProxyResolver::lookUp(const std::string& url) const {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver)
    return std::nullopt;
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  // The error's text is dropped; a failed lookup also shows up as a null list just below.
  if (error)
    g_error_free(error);
  if (!proxies)
    return std::nullopt;
  // The first entry GLib would try; one libcurl cannot speak is passed over.
  std::optional<std::string> chosen;
  for (gchar** p = proxies; *p && !chosen; ++p) {
    const std::string uri = curlProxyUri(*p);
    // curlProxyUri also gives "" for an entry without "://", which ends the search the same way.
    if (uri.empty())
      break;  // direct: the environment may still name a proxy for libcurl
    const std::string scheme = uri.substr(0, uri.find("://"));
    if (scheme == "http" || scheme == "https" || scheme == "socks5h" || scheme == "socks4a" ||
        scheme == "socks4")
      chosen = uri;
  }
  g_strfreev(proxies);
  return chosen;
}

std::optional<std::string> ProxyResolver::proxyFor(const std::string& url) {
  std::lock_guard<std::mutex> guard(lock_);
  if (configured_ == kDirectProxy)
    return std::string();
  if (!configured_.empty())
    return configured_;
  const std::string origin = originOf(url);
  if (origin.empty())
    return std::nullopt;
  auto it = byOrigin_.find(origin);
  if (it == byOrigin_.end())
    it = byOrigin_.emplace(origin, lookUp(origin + "/")).first;
  return it->second;
}

void ProxyResolver::apply(CURL* handle, const std::string& url) {
  const std::optional<std::string> proxy = proxyFor(url);
  // NULL restores libcurl's default, which reads the environment variables.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
}

}  // namespace arden
