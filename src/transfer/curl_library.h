#pragma once

// libcurl is loaded with dlopen the first time one of its functions is called, not when a program
// starts: the launcher's first frame and most `arden` commands never transfer anything, and
// libcurl brings some thirty shared libraries with it. curl_library.cpp defines the libcurl
// functions this project calls, under their own names, so callers include <curl/curl.h> and
// call them as usual. When libcurl cannot be loaded each of them fails as libcurl itself reports
// failure (an init returns null, the others CURLE_FAILED_INIT or CURLM_BAD_HANDLE).

#include <string>

namespace arden {

// The library's file name: ARDEN_CURL_LIBRARY when set to a bare file name (another build of
// libcurl with the same interface, such as libcurl-gnutls.so.4), else libcurl.so.4. A name with a
// "/" is refused, so the variable cannot load a file from an arbitrary folder.
std::string curlLibraryName();

// Loads libcurl if that was not tried yet; true when it is usable.
bool curlLibraryLoaded();

// Why libcurl could not be loaded, for the user; empty when it was loaded.
std::string curlLibraryError();

}  // namespace arden
