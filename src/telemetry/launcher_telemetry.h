#pragma once

// Telemetry wired into the launcher: facts come from the LauncherContext, statistics from the
// DownloadManager, and records leave through the engine's simple requests (postJson, queuePost,
// fetchUrl). The shell creates one, installs it before the worker thread starts and destroys it
// after the worker has stopped.

#include <string>

#include "telemetry/engine_transport.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_host.h"

namespace arden {

class DownloadManager;
class LauncherContext;

class LauncherTelemetry final : public TelemetryHost {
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

 private:
  LauncherContext& context_;
  DownloadManager& engine_;
  EngineTransport transport_;
  Telemetry telemetry_;
};

}  // namespace arden
