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

// Protocols a transfer of url may use and be redirected to: a request that starts on https never
// follows a redirect to plain http, so a mirror cannot move it off TLS; a plain http address
// (allowed for files held to a manifest's MD5s) may still be redirected up to https.
void applyProtocolOptions(CURL* handle, const std::string& url);

// True when url names a plain (not TLS) http address.
bool isPlainHttp(const std::string& url);

// libcurl's text for a result code.
std::string curlText(CURLcode code);

// The text of a transfer that libcurl ended with code: a redirect refused by
// applyProtocolOptions is named as such; otherwise "" (refusedRedirectText) or curlText.
std::string refusedRedirectText(CURL* handle, CURLcode code);
std::string failureText(CURL* handle, CURLcode code);

// The value of a header of the last answer a transfer received, without surrounding blanks; empty
// when absent.
std::string answerHeader(CURL* handle, const char* name);
// Whether a Content-Encoding value leaves the bytes as they are (none, or "identity").
bool isIdentity(const std::string& encoding);

}  // namespace arden
