#pragma once

// The launcher's tracking records and attribution calls. The reporting operations may be called
// from any thread: they copy their arguments and post a task to the worker thread (id 1), which
// gathers the facts, builds the record and delivers it. Nothing is reported back, and a failure
// anywhere costs at most a lost record. Records are never logged.
//
// The Telemetry object borrows its host and transport; it and they must outlive the worker
// thread's queued tasks (the shell stops the worker before tearing them down).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "telemetry/telemetry_host.h"
#include "telemetry/telemetry_records.h"
#include "transfer/transfer_interfaces.h"

namespace arden {

// The figures of a statistics report: whole seconds since the statistics were reset, bytes moved
// since the last milestone report, and the speed over that stretch (bytes per second).
struct TransferReport {
  int64_t seconds = 0;
  int64_t size = 0;
  int64_t speed = 0;
};
TransferReport computeTransferReport(const TransferFigures& figures, int64_t loggedSize);

class Telemetry final : public TransferTelemetry {
 public:
  Telemetry(TelemetryHost& host, TelemetryTransport& transport);
  ~Telemetry() override;
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Any thread.
  void TrackUiClick(std::string uitype, std::string action);
  void TrackLauncherDetail(std::string actionId,
                           std::string speed,
                           std::string size,
                           std::string downloadTime);
  void TrackAttribution(std::string eventName,
                        std::string value1,
                        std::string value2,
                        std::string value3);
  void TrackLauncherStep(std::string printInfo,
                         std::string speed,
                         std::string size,
                         std::string actionType,
                         std::string step,
                         bool sendNow);
  void TrackSettingsChange(std::string autostart,
                           std::string closeSet,
                           int64_t downloadLimit,
                           int64_t preDownloadLimit);

  // Worker thread. Learns the public address when it is still unknown (the IP-echo service,
  // else the local host's own IPv4 address), then reports the start of the run (detail "13"
  // and "click_launch_start_open"). Blocks for the echo request.
  void discoverPublicAddress();

  // TransferTelemetry; called by the transfer engine on the worker thread.
  void trackTransferStep(const std::string& actionType, const TransferFigures& f) override;
  void trackTransferMilestone(const std::string& actionId,
                              const std::string& eventName,
                              bool onlyWhileMoving,
                              const TransferFigures& f) override;
  void trackTransferResumed() override;

  // Worker thread: the facts a record would carry now.
  RecordFacts gatherFacts();

 private:
  void post(std::function<void()> work);
  void deliver(const std::string& body, bool now);

  TelemetryHost& host_;
  TelemetryTransport& transport_;
  // Read on the worker thread only, the first time a record needs them, so the machine
  // identifier is computed once per process.
  std::optional<SystemFacts> system_;
};

// The process-wide instance the free functions below report through; null (the default) makes
// them do nothing. Set before the threads start and cleared after they stop.
void setTelemetry(Telemetry* telemetry);
Telemetry* telemetry();

void TrackUiClick(std::string uitype, std::string action);
void TrackLauncherDetail(std::string actionId,
                         std::string speed,
                         std::string size,
                         std::string downloadTime);
void TrackAttribution(std::string eventName,
                      std::string value1,
                      std::string value2,
                      std::string value3);
void TrackLauncherStep(std::string printInfo,
                       std::string speed,
                       std::string size,
                       std::string actionType,
                       std::string step,
                       bool sendNow);
void TrackSettingsChange(std::string autostart,
                         std::string closeSet,
                         int64_t downloadLimit,
                         int64_t preDownloadLimit);

}  // namespace arden
