#pragma once

// Telemetry delivery through the transfer engine's simple requests. Worker thread only, like the
// engine itself.

#include <string>

#include "telemetry/telemetry_host.h"

namespace arden {

class DownloadManager;

class EngineTransport final : public TelemetryTransport {
 public:
  explicit EngineTransport(DownloadManager& engine) : engine_(engine) {}

  void postJson(const std::string& body, const std::string& url) override;
  void queuePost(const std::string& body, const std::string& url, bool now) override;
  std::string trackingUrl() override;
  std::string attributionEndpoint() override;
  bool fetchUrl(const std::string& url, std::string& body) override;

 private:
  DownloadManager& engine_;
};

}  // namespace arden
