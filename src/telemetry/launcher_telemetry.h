#pragma once

// Telemetry wired into the launcher: facts come from the LauncherContext, statistics from the
// DownloadManager, and records leave through the engine's simple requests (postJson, queuePost,
// fetchUrl). The shell creates one, installs it before the worker thread starts and destroys it
// after the worker has stopped.

#include <string>

#include "telemetry/telemetry.h"
#include "telemetry/telemetry_host.h"

namespace arden {

class DownloadManager;
class LauncherContext;

class LauncherTelemetry final : public TelemetryHost, public TelemetryTransport {
 public:
  LauncherTelemetry(LauncherContext& context, DownloadManager& engine);
  ~LauncherTelemetry() override;
  LauncherTelemetry(const LauncherTelemetry&) = delete;
  LauncherTelemetry& operator=(const LauncherTelemetry&) = delete;

  // Makes this the reporter of the free Track* functions and of the engine's statistics reports.
  // Call while the worker thread is not running, or on it.
  void install();
  void uninstall();
  Telemetry& telemetry() { return telemetry_; }

  // TelemetryHost (worker thread).
  SystemFacts systemFacts() override;
  ContextFacts contextFacts() override;
  TransferFigures transferFigures() override;
  void setPublicIp(const std::string& address) override;
  DownloadLogFigures downloadLog() override;
  void setDownloadLog(const DownloadLogFigures& figures) override;
  std::string ipEchoUrl() override;

  // TelemetryTransport (worker thread).
  void postJson(const std::string& body, const std::string& url) override;
  void queuePost(const std::string& body, const std::string& url, bool now) override;
  std::string trackingUrl() override;
  std::string attributionEndpoint() override;
  bool fetchUrl(const std::string& url, std::string& body) override;

 private:
  LauncherContext& context_;
  DownloadManager& engine_;
  Telemetry telemetry_;
};

// Free bytes available to the user on the filesystem that holds path (or its nearest existing
// parent, after making it absolute); -1 when that cannot be found.
int64_t freeBytesAt(const std::string& path);

}  // namespace arden
