#pragma once

// What the transfer engine needs from the rest of the launcher, kept behind three small
// interfaces so the engine does not depend on the launcher context or on telemetry. The launcher
// context implements TransferSettings and TransferNotifier, telemetry implements TransferTelemetry,
// and tests implement all three. The engine calls every method on the worker thread; an
// implementation that hands work to another thread must copy what it needs.

#include <cstdint>
#include <string>
#include <vector>

namespace arden {

// Window messages the engine sends to the main window.
inline constexpr int kMsgDownloadSpeed = 2128;     // wParam seconds left, lParam bytes per second
inline constexpr int kMsgDownloadProgress = 2129;  // wParam total bytes, lParam bytes done
inline constexpr int kMsgDownloadPaused = 2130;    // wParam 0, lParam 1 paused / 0 resumed

// Modes of the engine; each selects its own speed limit.
inline constexpr int kModeUpdate = 0;
inline constexpr int kModePreDownload = 1;

// Seconds without a byte after which a range transfer is ended and its range handed to the next
// base address.
inline constexpr int64_t kStallTimeoutSeconds = 30;

// Seconds a gate request may take in all, over every gate address and retry; past it the run
// reports that the servers cannot be reached.
inline constexpr int64_t kGateTimeoutSeconds = 20;

// Time-outs and sizes with the launcher's defaults; tests shrink them.
struct TransferTuning {
  int64_t connectTimeoutSeconds = 10;
  // A range transfer that receives nothing for this long is aborted and retried. There is no cap
  // on a whole range's duration, so slow or speed-limited lines still finish their ranges.
  int64_t stallTimeoutSeconds = kStallTimeoutSeconds;
  int64_t rangeSize = 33554432;  // bytes per range task (32 MiB)
  // Largest answer body a simple request keeps in memory (64 MiB); a longer answer fails the
  // request instead of growing the buffer without bound.
  int64_t maxRequestBodyBytes = int64_t{64} << 20;
  // A downloading file is flushed to disk each time this many more of its bytes are written, so
  // the install step's final sync has little left to wait for.
  int64_t flushStep = int64_t{64} << 20;
};

class TransferSettings {
 public:
  virtual ~TransferSettings() = default;

  // The user's limit in KiB per second for a mode (kModeUpdate or kModePreDownload), or 0 when
  // that limit is switched off. Read each time a transfer starts and by reapplyLimit.
  virtual int64_t speedLimitKiB(int mode) const = 0;
  // Cache busting: every range request carries "?t=<tick>".
  virtual bool useWebExtraParam() const = 0;
  // Path of the trace file, normally "dltrace.log" in the save folder.
  virtual std::string traceLogPath() const = 0;
  // PEM bundle of extra trusted CAs, used in addition to the system store; empty for none.
  // Certificate and host verification are always on.
  virtual std::string extraCaBundle() const = 0;
  virtual TransferTuning tuning() const { return {}; }
  // A proxy every request goes through ("http://host:port", "socks5h://host:port", ...), "direct"
  // for none, or "" to follow the desktop's proxy settings and the environment.
  virtual std::string proxy() const { return ""; }

  // Endpoints, read once by DownloadManager::initialise.
  // Gate server base addresses: the configured ones, or the built-in list when none are set.
  virtual std::vector<std::string> gateAddresses() const = 0;
  // Content server base addresses configured by the remote configuration (may be empty).
  virtual std::vector<std::string> configuredContentAddresses() const = 0;
  virtual std::string trackingUrl() const = 0;
  virtual std::string attributionUrl() const = 0;
};

class TransferNotifier {
 public:
  virtual ~TransferNotifier() = default;
  // Queues a window message for the main window; must return at once.
  virtual void postToMainWindow(int message, int64_t wParam, int64_t lParam) = 0;
};

// Transfer statistics handed to the telemetry reports.
struct TransferFigures {
  int64_t speed = 0;          // last estimate, bytes per second
  int64_t snapshotBytes = 0;  // downloaded bytes at the last estimate
  int64_t elapsedMs = 0;      // milliseconds since the statistics were last reset
  int64_t minSpeed = 0;
  int64_t maxSpeed = 0;
  std::string minSpeedFile;
};

class TransferTelemetry {
 public:
  virtual ~TransferTelemetry() = default;
  // The launcher step record for a transfer action ("pause", "done").
  virtual void trackTransferStep(const std::string& actionType, const TransferFigures& f) = 0;
  // The detail + attribution pair carrying the transfer figures; with onlyWhileMoving it is
  // skipped unless f.speed > 0.
  virtual void trackTransferMilestone(const std::string& actionId,
                                      const std::string& eventName,
                                      bool onlyWhileMoving,
                                      const TransferFigures& f) = 0;
  // The detail "16" + attribution "click_launch_continue_download_game" pair with empty figures,
  // sent when a paused download is resumed.
  virtual void trackTransferResumed() = 0;
};

}  // namespace arden
