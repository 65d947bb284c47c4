#pragma once

// Small helpers shared by the range engine and the simple requests.

#include <cstdint>
#include <string>

#include <curl/curl.h>

namespace arden {

// base + path with exactly one "/" between them; the path alone when base is empty.
std::string joinUrl(const std::string& base, const std::string& path);

// The system's millisecond tick count modulo 2147483647.
int64_t transferTick();
// Milliseconds from an earlier tick to a later one, across the wrap.
int64_t tickDelta(int64_t from, int64_t to);

// Certificate and host verification on; extraCaBundle (when non-empty) is trusted in addition to
// the system's certificate store.
void applyTlsOptions(CURL* handle, const std::string& extraCaBundle);

// libcurl's text for a result code.
std::string curlText(CURLcode code);

}  // namespace arden
