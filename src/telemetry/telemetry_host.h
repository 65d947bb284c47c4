#pragma once

// What telemetry reads from the rest of the launcher, behind two narrow interfaces so that it
// depends neither on the launcher context's layout nor on the transfer engine's class. Every
// method is called on the worker thread.

#include <cstdint>
#include <optional>
#include <string>

#include "telemetry/telemetry_records.h"
#include "transfer/transfer_interfaces.h"

namespace arden {

// The running transfer figures kept in the download log.
struct DownloadLogFigures {
  int64_t downloadSize = 0;
  int64_t downloadSpeed = 0;
  int64_t downloadTime = 0;
};

class TelemetryHost {
 public:
  virtual ~TelemetryHost() = default;
  virtual SystemFacts systemFacts() = 0;
  virtual ContextFacts contextFacts() = 0;
  // The transfer engine's statistics at this moment.
  virtual TransferFigures transferFigures() = 0;
  virtual void setPublicIp(const std::string& address) = 0;
  virtual DownloadLogFigures downloadLog() = 0;
  virtual void setDownloadLog(const DownloadLogFigures& figures) = 0;
  // The IP-echo service's URL; empty when none is configured.
  virtual std::string ipEchoUrl() = 0;
};

// Delivery through the transfer engine's simple requests. All calls block at most for the
// requests' time-outs and never report failure to the caller, except fetchUrl's result.
class TelemetryTransport {
 public:
  virtual ~TelemetryTransport() = default;
  // Posts at once; a body for the attribution endpoint goes out as the query of a GET.
  virtual void postJson(const std::string& body, const std::string& url) = 0;
  // With now clear the body waits for the idle state's flush, one per tick.
  virtual void queuePost(const std::string& body, const std::string& url, bool now) = 0;
  virtual std::string trackingUrl() = 0;
  virtual std::string attributionEndpoint() = 0;
  // One GET; true with the body when the server answered 200.
  virtual bool fetchUrl(const std::string& url, std::string& body) = 0;
};

}  // namespace arden
