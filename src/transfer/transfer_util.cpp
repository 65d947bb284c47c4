#include "transfer/transfer_util.h"

#include <sys/stat.h>

#include <chrono>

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
  return static_cast<int64_t>(ms % 2147483647);
}

int64_t tickDelta(int64_t from, int64_t to) {
  int64_t d = to - from;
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

std::string curlText(CURLcode code) {
  return curl_easy_strerror(code);
}

}  // namespace arden
