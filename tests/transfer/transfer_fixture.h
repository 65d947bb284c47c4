/*
 * Provides recording doubles for the transfer engine's settings, notifier and telemetry ports, a
 * helper that starts a Python forward proxy, and the TransferTest fixture. A test builds its
 * engine through engine(), which wires it to the fixture's settings, notifier and telemetry. It
 * then drives the engine with runUntilIdle or pumpFor and inspects notifier.sent, telemetry.calls,
 * done and the trace file. SetUp fills settings before any engine exists, so a test that changes
 * settings must do so before calling engine().
 */
#pragma once

// Shared pieces of the transfer tests: settings, notifier and telemetry that record what the
// engine asks and sends, and a fixture with a temporary folder, the test CA and helpers to run the
// engine until it is idle.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "manifest/file_util.h"
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_service.h"
#include "transfer/download_manager.h"
#include "transfer/transfer_interfaces.h"

namespace arden::test {

// Answers every settings query from public fields that tests set directly, so a test shapes the
// engine's configuration by assigning these fields before engine().
class TestSettings : public TransferSettings {
 public:
  // A mode with no entry in limits reports 0; with limits = {{1, 512}}, mode 1 gives 512 and mode
  // 2 gives 0.
  int64_t speedLimitKiB(int mode) const override {
    return limits.count(mode) ? limits.at(mode) : 0;
  }
  bool useWebExtraParam() const override { return webExtraParam; }
  std::string traceLogPath() const override { return tracePath; }
  std::string extraCaBundle() const override { return caBundle; }
  TransferTuning tuning() const override { return tune; }
  std::vector<std::string> gateAddresses() const override { return gates; }
  std::vector<std::string> configuredContentAddresses() const override { return contents; }
  std::string trackingUrl() const override { return tracking; }
  std::string attributionUrl() const override { return attribution; }

  std::string proxy() const override { return proxyUri; }

  std::map<int, int64_t> limits;
  std::string proxyUri;
  bool webExtraParam = false;
  std::string tracePath, caBundle, tracking, attribution;
  TransferTuning tune;
  std::vector<std::string> gates, contents;
};

// One posted message as recorded; at is taken from the steady clock at posting, not from any clock
// the engine was given.
struct SentMessage {
  int message;
  int64_t wParam, lParam;
  std::chrono::steady_clock::time_point at;
};

class RecordingNotifier : public TransferNotifier {
 public:
  // Appends in arrival order, so the last entry of a kind is the latest message of that kind.
  void postToMainWindow(int message, int64_t wParam, int64_t lParam) override {
    sent.push_back({message, wParam, lParam, std::chrono::steady_clock::now()});
  }
  // Returns copies of the matching messages in posting order, so a caller comparing sizes before
  // and after a call sees how many that call added.
  std::vector<SentMessage> of(int message) const {
    std::vector<SentMessage> out;
    for (const SentMessage& m : sent) {
      if (m.message == message)
        out.push_back(m);
    }
    return out;
  }
  std::vector<SentMessage> sent;
};

class RecordingTelemetry : public TransferTelemetry {
 public:
  // Keeps only the action type; the figures are dropped, so tests can check which steps happened
  // but not their numbers.
  void trackTransferStep(const std::string& actionType, const TransferFigures&) override {
    calls.push_back("step:" + actionType);
  }
  void trackTransferMilestone(const std::string& actionId,
                              const std::string& eventName,
                              bool onlyWhileMoving,
                              const TransferFigures&) override {
    // Entries read milestone:id:event, with :moving appended only when onlyWhileMoving is set,
    // e.g. milestone:a:b:moving.
    calls.push_back("milestone:" + actionId + ":" + eventName + (onlyWhileMoving ? ":moving" : ""));
  }
  void trackTransferResumed() override { calls.push_back("resumed"); }
  std::vector<std::string> calls;
};

// Our forward proxy (HTTP CONNECT and SOCKS5 on one port), which logs every tunnel it opens.
class ForwardProxy {
 public:
  // Launches the proxy script with its log and port file in workDir, then polls the port file
  // every 20 ms for up to 10 seconds until it holds a positive number, stopping early if the
  // process exits; the port counts only once waitForPort(port, 5000) also succeeds.
  bool start(const std::string& workDir) {
    log_ = workDir + "/tunnels.log";
    const std::string portFile = workDir + "/port";
    std::filesystem::create_directories(workDir);
    if (!process_.start(
            {"python3", std::string(ARDEN_SOURCE_DIR) + "/tools/testservers/forward_proxy.py",
             "--log", log_, "--port-file", portFile},
            workDir + "/proxy.out"))
      return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_ <= 0 && process_.running() && std::chrono::steady_clock::now() < deadline) {
      // atoi gives 0 for a missing, empty or not yet written file, which keeps the loop waiting.
      port_ = std::atoi(readFile(portFile).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return port_ > 0 && waitForPort(port_, 5000);
  }
  int port() const { return port_; }
  std::string tunnels() const { return readFile(log_); }
  // Empties the log so that a later tunnels() shows only tunnels opened after this call.
  void clear() const { writeFile(log_, ""); }

 private:
  ChildProcess process_;
  std::string log_;
  int port_ = 0;
};

// The arguments of one call to the callback that recorder() returns, in call order within done.
struct DoneCall {
  int userData, code;
  std::string path, message;
};

class TransferTest : public ::testing::Test {
 protected:
  // The CA must exist before anything else, so its failure ends the test here; the engine is
  // pointed at its bundle and at a trace log below the temporary folder, with 256 KiB ranges and a
  // 10-second stall timeout.
  void SetUp() override {
    ASSERT_TRUE(ca.ok()) << ca.error();
    settings.caBundle = ca.caPath();
    settings.tracePath = dir.sub("save/dltrace.log");
    settings.tune.rangeSize = 256 * 1024;
    settings.tune.stallTimeoutSeconds = 10;
  }
  void TearDown() override { manager.reset(); }

  // A fresh engine with the current settings; clock, when given, replaces the system's tick.
  DownloadManager& engine(DownloadManager::Clock clock = {}) {
    // Any earlier engine is destroyed when the new one is assigned; initialise gets pointers to
    // fixture members, which stay in place for the whole test.
    manager = std::make_unique<DownloadManager>(std::move(clock));
    manager->initialise(&settings, &notifier, &telemetry);
    return *manager;
  }

  // A callback that records into done.
  DownloadDoneCallback recorder() {
    return [this](int userData, int code, const std::string& path, const std::string& message) {
      done.push_back({userData, code, path, message});
    };
  }

  // Pumps until the engine is idle or timeoutMs passed; true when idle.
  bool runUntilIdle(int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Pumps back to back without sleeping; the deadline is checked only between pumps, so a single
    // long pump can run past it.
    while (!manager->idle()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      manager->pump();
    }
    return true;
  }

  // Pumps for a while whatever happens.
  void pumpFor(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Unlike runUntilIdle, sleeps 1 ms between pumps and keeps going even after the engine is
    // idle.
    while (std::chrono::steady_clock::now() < until) {
      manager->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Writes a file of size random bytes below the folder and returns its MD5.
  std::string makeFile(const std::string& root,
                       const std::string& name,
                       size_t size,
                       unsigned seed) {
    std::string bytes = randomBytes(size, seed);
    // A failed write marks the test failed but still returns the MD5 of the intended bytes.
    EXPECT_TRUE(writeFile(root + "/" + name, bytes));
    return md5Hex(bytes);
  }

  std::string trace() const { return readFile(settings.tracePath); }

  TempDir dir;
  // Built from dir, so dir must stay declared before ca.
  TestCa ca{dir.sub("ca")};
  TestSettings settings;
  RecordingNotifier notifier;
  RecordingTelemetry telemetry;
  // Created by engine() and reset in TearDown.
  std::unique_ptr<DownloadManager> manager;
  std::vector<DoneCall> done;
};

}  // namespace arden::test
