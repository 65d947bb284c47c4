/*
 * Helpers for building request addresses, timing on a wrapping millisecond tick, and setting up
 * and reading libcurl transfers. applyProtocolOptions and failureText work as a pair: a redirect
 * the protocol limit refuses is later reported by name instead of as libcurl's generic text.
 */
#include "transfer/transfer_util.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <string_view>

namespace arden {

std::string joinUrl(const std::string& base, const std::string& path) {
  if (base.empty())
    return path;
  if (base.back() == '/')
    return base + path;
  return base + "/" + path;
}

int64_t transferTick() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  // Ticks always lie in 0..2147483646, so a difference of two ticks can be corrected by a single
  // addition.
  return static_cast<int64_t>(ms % 2147483647);
}

int64_t tickDelta(int64_t from, int64_t to) {
  int64_t d = to - from;
  // A negative difference means the tick wrapped: from 2147483600 to 50 gives -2147483550, and
  // adding 2147483647 makes 97.
  return d < 0 ? d + 2147483647 : d;
}

void applyTlsOptions(CURL* handle, const std::string& extraCaBundle) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extraCaBundle.empty()) {
    // CAINFO replaces the built-in bundle, so the system's folder of CAs is named as well.
    curl_easy_setopt(handle, CURLOPT_CAINFO, extraCaBundle.c_str());
    struct stat st {};
    if (::stat("/etc/ssl/certs", &st) == 0 && S_ISDIR(st.st_mode))
      curl_easy_setopt(handle, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

namespace {

bool startsWithNoCase(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

}  // namespace

void applyProtocolOptions(CURL* handle, const std::string& url) {
  // An https address may use, and be redirected to, https only; any other address, including an
  // unknown scheme, is allowed both.
  const char* allowed = startsWithNoCase(url, "https://") ? "https" : "https,http";
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, allowed);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowed);
}

bool isPlainHttp(const std::string& url) {
  return startsWithNoCase(url, "http://");
}

std::string curlText(CURLcode code) {
  return curl_easy_strerror(code);
}

std::string refusedRedirectText(CURL* handle, CURLcode code) {
  if (code != CURLE_UNSUPPORTED_PROTOCOL)
    return "";
  // After a refused follow, the effective address is the one the server pointed to.
  char* target = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &target) != CURLE_OK || !target ||
      !isPlainHttp(target)) {
    return "";
  }
  return std::string("refused a redirect from https to plain http (") + target + ")";
}

std::string failureText(CURL* handle, CURLcode code) {
  std::string refused = refusedRedirectText(handle, code);
  return refused.empty() ? curlText(code) : refused;
}

std::string answerHeader(CURL* handle, const char* name) {
  struct curl_header* header = nullptr;
  // Index 0 and request -1 ask for the first such header of the last answer, so after redirects
  // the final server's header is read.
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
      !header->value)
    return "";
  std::string value = header->value;
  const size_t first = value.find_first_not_of(" \t");
  // Leading blanks are cut, and trailing blanks and CR/LF as well: "  gzip\r\n" gives "gzip"; an
  // all-blank value gives "".
  const size_t last = value.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

bool isIdentity(const std::string& encoding) {
  return encoding.empty() || strcasecmp(encoding.c_str(), "identity") == 0;
}

}  // namespace arden
