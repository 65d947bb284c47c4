// DownloadManager's small blocking requests: probes, documents, texts and telemetry posts.

#include <algorithm>
#include <chrono>

#include "manifest/file_util.h"
#include "transfer/clock_check.h"
#include "transfer/download_manager.h"
#include "transfer/network_failure.h"
#include "transfer/transfer_util.h"

namespace arden {

namespace {

constexpr const char* kUserAgent = "libcurl-agent/1.0";

struct RequestContext {
  std::string* buffer = nullptr;
  const std::atomic<bool>* running = nullptr;
  size_t limit = 0;          // largest body kept in buffer
  bool tooLarge = false;     // the answer went past limit
  bool outOfMemory = false;  // the buffer could not grow
  char errors[CURL_ERROR_SIZE] = {};
};

// Runs inside libcurl's C frames: nothing may throw from here.
size_t memoryWrite(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<RequestContext*>(user);
  if (!ctx->running->load())
    return 0;
  const size_t n = size * count;
  if (!ctx->buffer)
    return n;
  if (n > ctx->limit - std::min(ctx->limit, ctx->buffer->size())) {
    ctx->tooLarge = true;
    return 0;
  }
  try {
    ctx->buffer->append(data, n);
  } catch (...) {
    ctx->outOfMemory = true;
    return 0;
  }
  return n;
}

// The failure of an answer the buffer could not hold, or "" when it was held.
std::string bufferFailure(const RequestContext& ctx) {
  if (ctx.tooLarge)
    return "answer larger than " + std::to_string(ctx.limit) + " bytes";
  if (ctx.outOfMemory)
    return "out of memory for the answer";
  return "";
}

// The failure of a transfer libcurl ended, with its kind in front. A certificate refused for its
// dates is asked about once more, to tell a wrong clock from an expired certificate.
std::string transferFailure(CURL* handle,
                            CURLcode code,
                            const RequestContext& ctx,
                            const std::string& url,
                            const std::string& caBundle) {
  std::string text = failureText(handle, code);
  if (ctx.errors[0] != '\0' && text.find(ctx.errors) == std::string::npos)
    text += std::string(" (") + ctx.errors + ")";
  const NetworkFailure kind = transferFailureKind(handle, code, ctx.errors, url, caBundle, text);
  return taggedFailure(kind, text);
}

// The failure of an answer that came with a status other than the one asked for.
std::string answerFailure(CURL* handle, long status, const std::string& body) {
  char* type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
  return taggedFailure(classifyAnswer(status, type ? type : "", body), std::to_string(status));
}

// The Content-Encoding of the last answer when it is one that was not asked for (only identity
// is), or "". Compressed bytes are not the document, whatever a parser would make of them.
std::string unaskedEncoding(CURL* handle) {
  const std::string encoding = answerHeader(handle, "Content-Encoding");
  return isIdentity(encoding) ? "" : encoding;
}

std::string encodingFailure(long status, const std::string& encoding) {
  return taggedFailure(NetworkFailure::kServerError,
                       std::to_string(status) + ", the server sent the answer encoded as " +
                           encoding + ", which was not asked for");
}

std::string requestLabel(const std::string& path, const std::string& body) {
  return body.empty() ? path + "/" : joinUrl(path, body);
}

}  // namespace

DownloadManager::EasyPtr DownloadManager::newRequest(const std::string& url,
                                                     const std::string& body,
                                                     long connectTimeout,
                                                     long timeout) {
  EasyPtr h(curl_easy_init());
  if (!h)
    return h;
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  applyTlsOptions(e, caBundle_);
  applyProtocolOptions(e, url);
  proxies_.apply(e, url);
  curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, connectTimeout);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 20L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &memoryWrite);
  // Answers are used as they come: any other encoding is refused, never decoded or kept.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "identity");
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (!body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  return h;
}

CURLcode DownloadManager::performRequest(CURL* handle) {
  requests_.push_back(handle);
  CURLcode rc = curl_easy_perform(handle);
  std::erase(requests_, handle);
  return rc;
}

bool DownloadManager::probeFile(const std::string& path,
                                const std::string& body,
                                ProbeCallback onProbe,
                                int userData) {
  if (activeAddresses_.empty())
    return false;
  const std::string label = requestLabel(path, body);
  int code = -2;
  bool present = false;
  std::string message;
  int retries = 0;
  for (size_t index = 0; index < activeAddresses_.size() && running_;) {
    RequestContext ctx{nullptr, &running_};
    const std::string url = joinUrl(activeAddresses_[index], path);
    EasyPtr h = newRequest(url, body, 10, 60);
    if (!h)
      break;
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, ctx.errors);
    curl_easy_setopt(h.get(), CURLOPT_RANGE, "0-0");
    CURLcode rc = performRequest(h.get());
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_REMOTE_FILE_NOT_FOUND || (rc == CURLE_OK && status == 404)) {
      code = 0, present = false, message.clear();
      break;
    }
    if (rc == CURLE_OK && (status == 200 || status == 206)) {
      code = 0, present = true, message.clear();
      break;
    }
    code = -2;
    present = false;
    message = rc != CURLE_OK ? transferFailure(h.get(), rc, ctx, url, caBundle_)
                             : answerFailure(h.get(), status, "");
    if (++retries >= retriesPerAddress_) {
      retries = 0;
      ++index;
    }
  }
  if (running_ && onProbe)
    onProbe(userData, code, label, present, message);
  return true;
}

bool DownloadManager::fetchUrl(const std::string& url,
                               const std::string& body,
                               DataCallback onData,
                               int userData) {
  const std::string label = requestLabel(url, body);
  std::string buffer;
  RequestContext ctx{&buffer, &running_, requestBodyLimit()};
  int code = -2;
  std::string message = "failed to create a request";
  if (EasyPtr h = newRequest(url, body, 5, 8)) {
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, ctx.errors);
    CURLcode rc = performRequest(h.get());
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    if (std::string failure = bufferFailure(ctx); !failure.empty()) {
      // A cut answer is never handed on as if it were the document.
      buffer.clear();
      message = failure;
    } else if (const std::string encoding =
                   rc == CURLE_OK && status == 200 ? unaskedEncoding(h.get()) : "";
               !encoding.empty()) {
      buffer.clear();
      message = encodingFailure(status, encoding);
    } else if (rc == CURLE_OK && status == 200) {
      code = 0;
      message.clear();
    } else {
      message = rc != CURLE_OK ? transferFailure(h.get(), rc, ctx, url, caBundle_)
                               : answerFailure(h.get(), status, buffer);
    }
  }
  if (running_ && onData)
    onData(userData, code, label, buffer.c_str(), buffer.size(), message);
  return true;
}

bool DownloadManager::downloadMemory(const std::string& path,
                                     const std::string& body,
                                     DataCallback onData,
                                     int userData) {
  const std::string label = requestLabel(path, body);
  if (activeAddresses_.empty()) {
    if (running_ && onData)
      onData(userData, -1, label, nullptr, 0, "DownloadMemory URL is empty");
    return false;
  }
  std::string buffer;
  int code = -2;
  std::string message;
  int retries = 0;
  // A gate that takes the connection and never answers must not hold the run for minutes: its
  // request has one deadline over every address and retry.
  using Clock = std::chrono::steady_clock;
  const bool gate = activeAddresses_ == gateAddresses_;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kGateTimeoutSeconds);
  for (size_t index = 0; index < activeAddresses_.size() && running_;) {
    long connectTimeout = 10, timeout = 60;
    if (gate) {
      const auto left =
          std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        if (message.empty())
          message = taggedFailure(NetworkFailure::kTimedOut, "no answer in time");
        break;
      }
      connectTimeout = std::min<long>(connectTimeout, left);
      timeout = std::min<long>(timeout, left);
    }
    buffer.clear();
    RequestContext ctx{&buffer, &running_, requestBodyLimit()};
    const std::string url = joinUrl(activeAddresses_[index], path);
    EasyPtr h = newRequest(url, body, connectTimeout, timeout);
    if (!h)
      break;
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, ctx.errors);
    CURLcode rc = performRequest(h.get());
    fetchedBytes_ += static_cast<int64_t>(buffer.size());
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    if (std::string failure = bufferFailure(ctx); !failure.empty()) {
      // The document is too large wherever it comes from; no retry.
      buffer.clear();
      code = -2;
      message = failure;
      break;
    }
    if (const std::string encoding =
            rc == CURLE_OK && status == 200 ? unaskedEncoding(h.get()) : "";
        !encoding.empty()) {
      // That address's fault: the next one may send the document itself.
      buffer.clear();
      code = -2;
      message = encodingFailure(status, encoding);
      retries = 0;
      ++index;
      continue;
    }
    if (rc == CURLE_OK && status == 200) {
      char* type = nullptr;
      curl_easy_getinfo(h.get(), CURLINFO_CONTENT_TYPE, &type);
      if (looksLikeWebPage(type ? type : "", buffer)) {
        // A network that sends its login page for every address sends it for the next as well.
        code = -2;
        message = taggedFailure(NetworkFailure::kLoginPage,
                                "a web page answered instead of the document (" +
                                    std::string(type ? type : "no content type") + ")");
        break;
      }
      Json::Value doc;
      std::string errors;
      code = 0;
      message = parseJson(buffer, doc, errors) ? "" : (errors.empty() ? "empty document" : errors);
      break;
    }
    code = -2;
    message = rc != CURLE_OK ? transferFailure(h.get(), rc, ctx, url, caBundle_)
                             : answerFailure(h.get(), status, buffer);
    if (++retries >= retriesPerAddress_) {
      retries = 0;
      ++index;
    }
  }
  // The player reads a sentence; the trace keeps what happened.
  if (code != 0)
    appendTrace("request " + label + " failed: " + message);
  if (running_ && onData)
    onData(userData, code, label, buffer.c_str(), buffer.size(), message);
  return true;
}

void DownloadManager::postJson(const std::string& body, const std::string& url) {
  const bool attribution = !attributionUrl_.empty() && url == attributionUrl_;
  EasyPtr h = newRequest(attribution ? url + "?" + body : url, attribution ? "" : body, 6, 6);
  if (!h)
    return;
  RequestContext ctx{nullptr, &running_};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json; charset=UTF-8");
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h.get(), CURLOPT_HEADER, 0L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, nullptr);
  if (attribution) {
    curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
    if (body.empty()) {
      curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(h.get(), CURLOPT_COPYPOSTFIELDS, "");
    }
  }
  performRequest(h.get());
  curl_slist_free_all(headers);
}

void DownloadManager::queuePost(const std::string& body, const std::string& url, bool now) {
  if (now) {
    postJson(body, url);
  } else {
    std::deque<std::string>& bodies = deferredPosts_[url];
    // Posts leave one per tick; when they pile up faster, the newest say the most.
    if (bodies.size() >= kMaxDeferredPostsPerUrl)
      bodies.pop_front();
    bodies.push_back(body);
  }
}

void DownloadManager::flushOnePost() {
  for (auto& [url, bodies] : deferredPosts_) {
    if (bodies.empty())
      continue;
    std::string body = std::move(bodies.front());
    bodies.pop_front();
    std::string target = url;
    postJson(body, target);
    return;
  }
}

size_t DownloadManager::deferredPostCount() const {
  size_t n = 0;
  for (const auto& [url, bodies] : deferredPosts_)
    n += bodies.size();
  return n;
}

}  // namespace arden
