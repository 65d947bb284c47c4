/*
 * Adapts the DownloadManager's simple requests to the TelemetryTransport interface. Most methods
 * forward as they are, while fetchUrl turns the engine's callback into a boolean result and a
 * filled body.
 */
#include "telemetry/engine_transport.h"

#include "transfer/download_manager.h"

namespace arden {

void EngineTransport::postJson(const std::string& body, const std::string& url) {
  engine_.postJson(body, url);
}

void EngineTransport::queuePost(const std::string& body, const std::string& url, bool now) {
  engine_.queuePost(body, url, now);
}

std::string EngineTransport::trackingUrl() {
  return engine_.trackingUrl();
}

std::string EngineTransport::attributionEndpoint() {
  return engine_.attributionEndpoint();
}

bool EngineTransport::fetchUrl(const std::string& url, std::string& body) {
  bool ok = false;
  body.clear();
  engine_.fetchUrl(
      url, "",
      [&](int, int code, std::string, const char* data, size_t length, std::string) {
        // Success means a callback code of 0, and any data that came back is kept in body even
        // when the code shows failure.
        ok = code == 0;
        if (data != nullptr) {
          body.assign(data, length);
        }
      },
      0);
  return ok;
}

}  // namespace arden
