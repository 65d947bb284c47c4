/*
 * Turns launcher events into tracking records and attribution calls. Each Track* member copies its
 * arguments into a task posted to the worker thread. There, gatherFacts combines cached system
 * facts with fresh context and transfer figures, a build function formats the record, and deliver
 * or postJson sends it. The atomic gTelemetry pointer lets the free Track* functions forward to
 * whichever instance is installed. The transfer engine's callbacks work out report figures from
 * the engine's counters and the download log held by the host.
 */
#include "telemetry/telemetry.h"

#include <atomic>
#include <exception>
#include <utility>

#include "base/framework_thread.h"
#include "telemetry/public_address.h"

namespace arden {
namespace {

// Atomic so the free functions can read it from any thread without a lock.
std::atomic<Telemetry*> gTelemetry{nullptr};

}  // namespace

TransferReport computeTransferReport(const TransferFigures& figures, int64_t loggedSize) {
  TransferReport report;
  // Whole seconds, truncated: for example, elapsedMs 2500 gives 2.
  report.seconds = figures.elapsedMs > 0 ? static_cast<int64_t>(figures.elapsedMs * 0.001) : 0;
  // A new download set restarts the engine's byte count below the logged one; report nothing
  // moved rather than a negative amount.
  report.size = figures.snapshotBytes > loggedSize ? figures.snapshotBytes - loggedSize : 0;
  // Example: 10485760 bytes over 4 seconds gives 2621440 bytes per second; with 0 seconds, the
  // engine's own speed is used.
  report.speed = report.seconds > 0 ? report.size / report.seconds : figures.speed;
  return report;
}

Telemetry::Telemetry(TelemetryHost& host, TelemetryTransport& transport)
    : host_(host), transport_(transport) {}

Telemetry::~Telemetry() {
  Telemetry* self = this;
  // The pointer is cleared only if it still points to this instance, so another instance's
  // registration is left alone.
  gTelemetry.compare_exchange_strong(self, nullptr);
}

void Telemetry::post(std::function<void()> work) {
  // Telemetry must never take the launcher down: whatever a record build throws is dropped with
  // the record. A post to a worker that is not running drops the record too.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [work = std::move(work)] {
    try {
      work();
    } catch (const std::exception&) {
    }
  });
}

RecordFacts Telemetry::gatherFacts() {
  if (!system_) {
    // System facts are gathered once and then reused for every later record.
    system_ = host_.systemFacts();
  }
  RecordFacts facts;
  facts.now = utcNow();
  facts.system = *system_;
  facts.context = host_.contextFacts();
  const TransferFigures figures = host_.transferFigures();
  facts.minSpeed = figures.minSpeed;
  facts.maxSpeed = figures.maxSpeed;
  facts.minSpeedFile = figures.minSpeedFile;
  return facts;
}

void Telemetry::deliver(const std::string& body, bool now) {
  const std::string url = transport_.trackingUrl();
  // With no tracking URL configured, the record is dropped without a word.
  if (url.empty()) {
    return;
  }
  transport_.queuePost(body, url, now);
}

void Telemetry::TrackUiClick(std::string uitype, std::string action) {
  post([this, uitype = std::move(uitype), action = std::move(action)] {
    // UI clicks and settings changes are queued with now false, details with true, and steps as
    // sendNow says.
    deliver(buildUiClickRecord(gatherFacts(), uitype, action), false);
  });
}

void Telemetry::TrackLauncherDetail(std::string actionId,
                                    std::string speed,
                                    std::string size,
                                    std::string downloadTime) {
  post([this, actionId = std::move(actionId), speed = std::move(speed), size = std::move(size),
        downloadTime = std::move(downloadTime)] {
    deliver(buildLauncherDetailRecord(gatherFacts(), actionId, speed, size, downloadTime), true);
  });
}

void Telemetry::TrackAttribution(std::string eventName,
                                 std::string value1,
                                 std::string value2,
                                 std::string value3) {
  post([this, eventName = std::move(eventName), value1 = std::move(value1),
        value2 = std::move(value2), value3 = std::move(value3)] {
    // Attribution uses its own endpoint and postJson directly instead of the tracking queue.
    const std::string url = transport_.attributionEndpoint();
    if (url.empty()) {
      return;
    }
    transport_.postJson(buildAttributionQuery(gatherFacts(), eventName, value1, value2, value3),
                        url);
  });
}

void Telemetry::TrackLauncherStep(std::string printInfo,
                                  std::string speed,
                                  std::string size,
                                  std::string actionType,
                                  std::string step,
                                  bool sendNow) {
  post([this, printInfo = std::move(printInfo), speed = std::move(speed), size = std::move(size),
        actionType = std::move(actionType), step = std::move(step), sendNow] {
    deliver(buildLauncherStepRecord(gatherFacts(), printInfo, speed, size, actionType, step),
            sendNow);
  });
}

void Telemetry::TrackSettingsChange(std::string autostart,
                                    std::string closeSet,
                                    int64_t downloadLimit,
                                    int64_t preDownloadLimit) {
  post([this, autostart = std::move(autostart), closeSet = std::move(closeSet), downloadLimit,
        preDownloadLimit] {
    deliver(
        buildSettingsRecord(gatherFacts(), autostart, closeSet, downloadLimit, preDownloadLimit),
        false);
  });
}

void Telemetry::discoverPublicAddress() {
  // A known public address returns early, which also skips the start-of-run reports below.
  if (!host_.contextFacts().publicIp.empty()) {
    return;
  }
  std::string address;
  const std::string echoUrl = host_.ipEchoUrl();
  std::string body;
  if (!echoUrl.empty() && transport_.fetchUrl(echoUrl, body)) {
    address = parseEchoAnswer(body);
  }
  if (address.empty()) {
    // The fallback may be empty too, and the empty value is stored all the same.
    address = localIpv4Address();
  }
  host_.setPublicIp(address);
  // These post further worker tasks, which run after the current one.
  TrackLauncherDetail("13", "0", "0", "0");
  TrackAttribution("click_launch_start_open", "0", "0", "0");
}

void Telemetry::trackTransferStep(const std::string& actionType, const TransferFigures& f) {
  // Nothing is reported while the transfer is stalled.
  if (f.speed <= 0) {
    return;
  }
  // Steps only read the download log; milestones are what advance it.
  const TransferReport report = computeTransferReport(f, host_.downloadLog().downloadSize);
  TrackLauncherStep("", formatMegabytesPerSecond(report.speed), formatGigabytes(report.size),
                    actionType, "", true);
}

void Telemetry::trackTransferMilestone(const std::string& actionId,
                                       const std::string& eventName,
                                       bool onlyWhileMoving,
                                       const TransferFigures& f) {
  if (onlyWhileMoving && f.speed <= 0) {
    return;
  }
  DownloadLogFigures log = host_.downloadLog();
  const TransferReport report = computeTransferReport(f, log.downloadSize);
  log.downloadSpeed = report.speed;
  // Storing the engine's absolute count makes the next report measure from this point. Example:
  // logged 100 MB and snapshot 300 MB over 10 s give size 200 MB and speed 20 MB/s, the stored
  // size becomes 300 MB, and 10 s is added to the time.
  log.downloadSize = f.snapshotBytes;
  log.downloadTime += report.seconds;
  host_.setDownloadLog(log);

  const std::string speed = formatMegabytesPerSecond(report.speed);
  const std::string size = formatGigabytes(report.size);
  const std::string seconds = std::to_string(report.seconds);
  TrackLauncherDetail(actionId, speed, size, seconds);
  TrackAttribution(eventName, speed, size, seconds);
}

void Telemetry::trackTransferResumed() {
  // Resumption carries no figures, so every field is empty.
  TrackLauncherDetail("16", "", "", "");
  TrackAttribution("click_launch_continue_download_game", "", "", "");
}

void setTelemetry(Telemetry* t) {
  // Only the pointer is stored; the caller keeps ownership and must clear it before destroying the
  // instance.
  gTelemetry.store(t);
}

Telemetry* telemetry() {
  return gTelemetry.load();
}

void TrackUiClick(std::string uitype, std::string action) {
  // With no instance installed, the call does nothing.
  if (Telemetry* t = telemetry()) {
    t->TrackUiClick(std::move(uitype), std::move(action));
  }
}

void TrackLauncherDetail(std::string actionId,
                         std::string speed,
                         std::string size,
                         std::string downloadTime) {
  if (Telemetry* t = telemetry()) {
    t->TrackLauncherDetail(std::move(actionId), std::move(speed), std::move(size),
                           std::move(downloadTime));
  }
}

void TrackAttribution(std::string eventName,
                      std::string value1,
                      std::string value2,
                      std::string value3) {
  if (Telemetry* t = telemetry()) {
    t->TrackAttribution(std::move(eventName), std::move(value1), std::move(value2),
                        std::move(value3));
  }
}

void TrackLauncherStep(std::string printInfo,
                       std::string speed,
                       std::string size,
                       std::string actionType,
                       std::string step,
                       bool sendNow) {
  if (Telemetry* t = telemetry()) {
    t->TrackLauncherStep(std::move(printInfo), std::move(speed), std::move(size),
                         std::move(actionType), std::move(step), sendNow);
  }
}

void TrackSettingsChange(std::string autostart,
                         std::string closeSet,
                         int64_t downloadLimit,
                         int64_t preDownloadLimit) {
  if (Telemetry* t = telemetry()) {
    t->TrackSettingsChange(std::move(autostart), std::move(closeSet), downloadLimit,
                           preDownloadLimit);
  }
}

}  // namespace arden
