// The libcurl functions this project calls, defined here under libcurl's own names and
// forwarded to the library loaded on first use (see curl_library.h).

// The definitions below must not be rewritten by curl.h's type-checking macros.
#define CURL_DISABLE_TYPECHECK 1

#include "transfer/curl_library.h"

#include <dlfcn.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace arden {
namespace {

constexpr const char* kDefaultLibrary = "libcurl.so.4";

using GenericFunction = void (*)();

struct CurlApi {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLHcode (*easyHeader)(CURL*, const char*, size_t, unsigned int, int, curl_header**) = nullptr;
  CURLcode (*easyPause)(CURL*, int) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  time_t (*getdate)(const char*, const time_t*) = nullptr;
  CURLM* (*multiInit)() = nullptr;
  CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiCleanup)(CURLM*) = nullptr;
  CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
  CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
  CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...) = nullptr;
  CURLMcode (*multiWait)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
};

// What loading gave: the table when libcurl is usable, else why not. Written once, under
// std::call_once, and only read afterwards.
struct CurlLoad {
  const CurlApi* api = nullptr;
  std::string error;
};

template <typename F>
bool bind(void* library, F& slot, const char* symbol, std::string& missing) {
  slot = reinterpret_cast<F>(dlsym(library, symbol));
  if (!slot && missing.empty())
    missing = symbol;
  return slot != nullptr;
}

CurlLoad loadCurl() {
  CurlLoad load;
  const std::string name = curlLibraryName();
  if (name.empty()) {
    load.error = "ARDEN_CURL_LIBRARY must name a library file, not a path";
  } else if (void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    auto api = std::make_unique<CurlApi>();
    std::string missing;
    bind(library, api->globalInit, "curl_global_init", missing);
    bind(library, api->easyInit, "curl_easy_init", missing);
    bind(library, api->easySetopt, "curl_easy_setopt", missing);
    bind(library, api->easyPerform, "curl_easy_perform", missing);
    bind(library, api->easyCleanup, "curl_easy_cleanup", missing);
    bind(library, api->easyGetinfo, "curl_easy_getinfo", missing);
    bind(library, api->easyHeader, "curl_easy_header", missing);
    bind(library, api->easyPause, "curl_easy_pause", missing);
    bind(library, api->easyStrerror, "curl_easy_strerror", missing);
    bind(library, api->getdate, "curl_getdate", missing);
    bind(library, api->multiInit, "curl_multi_init", missing);
    bind(library, api->multiAddHandle, "curl_multi_add_handle", missing);
    bind(library, api->multiRemoveHandle, "curl_multi_remove_handle", missing);
    bind(library, api->multiCleanup, "curl_multi_cleanup", missing);
    bind(library, api->multiInfoRead, "curl_multi_info_read", missing);
    bind(library, api->multiPerform, "curl_multi_perform", missing);
    bind(library, api->multiSetopt, "curl_multi_setopt", missing);
    bind(library, api->multiWait, "curl_multi_wait", missing);
    bind(library, api->slistAppend, "curl_slist_append", missing);
    bind(library, api->slistFreeAll, "curl_slist_free_all", missing);
    if (!missing.empty()) {
      load.error = name + " is too old: it lacks " + missing;
      dlclose(library);
    } else if (api->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      // Done here, once and before any handle exists: libcurl's own lazy set-up is not
      // thread-safe. The library stays loaded to process exit.
      load.error = name + " could not be initialised";
    } else {
      load.api = api.release();
    }
  } else {
    const char* why = dlerror();
    load.error = name + " could not be loaded" + (why ? std::string(": ") + why : std::string());
  }
  if (!load.api) {
    load.error = "the network library is missing, nothing can be downloaded (" + load.error + ")";
    std::fprintf(stderr, "%s\n", load.error.c_str());
  }
  return load;
}

// The outcome of loading, published once it is known (null before).
std::atomic<const CurlLoad*>& loadOutcome() {
  static std::atomic<const CurlLoad*> outcome{nullptr};
  return outcome;
}

const CurlLoad& curlLoad() {
  static std::once_flag once;
  std::call_once(once, [] {
    loadOutcome().store(new CurlLoad(loadCurl()));  // lives to process exit, like the library
  });
  return *loadOutcome().load();
}

const CurlApi* curl() {
  return curlLoad().api;
}

// Passes the one argument after option on with the type its option's range gives it. The multi
// options share the easy options' ranges (none of them takes a blob).
template <typename Code, typename Option>
Code forwardOption(Code (*set)(void*, Option, ...),
                   void* handle,
                   Option option,
                   std::va_list args) {
  if (option < CURLOPTTYPE_OBJECTPOINT)
    return set(handle, option, va_arg(args, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT)
    return set(handle, option, va_arg(args, void*));
  if (option < CURLOPTTYPE_OFF_T)
    return set(handle, option, va_arg(args, GenericFunction));
  if (option < CURLOPTTYPE_BLOB)
    return set(handle, option, va_arg(args, curl_off_t));
  return set(handle, option, va_arg(args, curl_blob*));
}

}  // namespace

std::string curlLibraryName() {
  const char* chosen = std::getenv("ARDEN_CURL_LIBRARY");
  if (!chosen || !*chosen)
    return kDefaultLibrary;
  const std::string name = chosen;
  return name.find('/') == std::string::npos ? name : std::string();
}

bool curlLibraryLoaded() {
  return curl() != nullptr;
}

std::string curlLibraryError() {
  return curlLoad().error;
}

}  // namespace arden

using arden::curl;

// curl.h gives the parameter before each "..." an enum type, which clang warns about in va_start;
// va_start needs only that parameter's position.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

// Loading initialises libcurl once and thread-safely, so a program's own set-up at start does
// not load it: before the first use this succeeds without loading anything.
CURLcode curl_global_init(long flags) {
  const arden::CurlLoad* load = arden::loadOutcome().load();
  if (!load)
    return CURLE_OK;
  return load->api ? load->api->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const arden::CurlApi* api = curl();
  return api ? api->easyInit() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const arden::CurlApi* api = curl();
  if (!api)
    return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, option);
  const CURLcode rc = arden::forwardOption(api->easySetopt, handle, option, args);
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
  const arden::CurlApi* api = curl();
  return api ? api->easyPerform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (const arden::CurlApi* api = curl())
    api->easyCleanup(handle);
}

// Every kind of information is answered through a pointer to the caller's variable.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const arden::CurlApi* api = curl();
  if (!api)
    return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return api->easyGetinfo(handle, info, out);
}

CURLHcode curl_easy_header(CURL* handle,
                           const char* name,
                           size_t index,
                           unsigned int origin,
                           int request,
                           curl_header** header) {
  const arden::CurlApi* api = curl();
  return api ? api->easyHeader(handle, name, index, origin, request, header) : CURLHE_NOT_BUILT_IN;
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  const arden::CurlApi* api = curl();
  return api ? api->easyPause(handle, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  const arden::CurlLoad& load = arden::curlLoad();
  return load.api ? load.api->easyStrerror(code) : load.error.c_str();
}

time_t curl_getdate(const char* text, const time_t* unused) {
  const arden::CurlApi* api = curl();
  return api ? api->getdate(text, unused) : -1;
}

CURLM* curl_multi_init() {
  const arden::CurlApi* api = curl();
  return api ? api->multiInit() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  const arden::CurlApi* api = curl();
  return api ? api->multiAddHandle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  const arden::CurlApi* api = curl();
  return api ? api->multiRemoveHandle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  const arden::CurlApi* api = curl();
  return api ? api->multiCleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  if (const arden::CurlApi* api = curl())
    return api->multiInfoRead(multi, left);
  if (left)
    *left = 0;
  return nullptr;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  if (const arden::CurlApi* api = curl())
    return api->multiPerform(multi, running);
  if (running)
    *running = 0;
  return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  const arden::CurlApi* api = curl();
  if (!api)
    return CURLM_BAD_HANDLE;
  std::va_list args;
  va_start(args, option);
  const CURLMcode rc = arden::forwardOption(api->multiSetopt, multi, option, args);
  va_end(args);
  return rc;
}

CURLMcode curl_multi_wait(CURLM* multi,
                          curl_waitfd* extra,
                          unsigned int extraCount,
                          int timeoutMs,
                          int* ready) {
  if (const arden::CurlApi* api = curl())
    return api->multiWait(multi, extra, extraCount, timeoutMs, ready);
  if (ready)
    *ready = 0;
  return CURLM_BAD_HANDLE;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const arden::CurlApi* api = curl();
  return api ? api->slistAppend(list, text) : nullptr;
}

// A list exists only when libcurl made it, so there is nothing to free without the library.
void curl_slist_free_all(curl_slist* list) {
  if (const arden::CurlApi* api = curl())
    api->slistFreeAll(list);
}

}  // extern "C"

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
