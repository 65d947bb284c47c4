#pragma once

// A launcher context stand-in for telemetry tests: fixed facts, recorded changes, and the thread
// each call ran on. Safe to read from the test thread after the worker has drained.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <json/json.h>

#include "base/framework_thread.h"
#include "manifest/file_util.h"
#include "telemetry/telemetry_host.h"

namespace arden::test {

class FakeTelemetryHost : public TelemetryHost {
 public:
  FakeTelemetryHost() {
    system.machineId = "ARDEN-PC2701234660";
    system.machineGuid = "0f1e2d3c";
    system.processorName = "Intel(R) Core(TM) i7 CPU @ 2.80GHz";
    system.osVersion = "6.1.0";
    system.productName = "Debian GNU/Linux 12 (bookworm)";
    system.country = "CN";
    context.gid = "store_7";
    context.gameVersion = "1_2_3";
    context.targetGameVersion = "1_2_4";
    context.language = "zh_CN";
    context.systemLanguage = "zh_CN";
    context.gamePath = "/games/Ardenvale Game";
    context.launcherPath = "/opt/ardenvale/";
    figures.minSpeed = 100000000000;
  }

  SystemFacts systemFacts() override {
    std::lock_guard lock(mutex);
    ++systemReads;
    noteThread();
    return system;
  }
  ContextFacts contextFacts() override {
    std::lock_guard lock(mutex);
    noteThread();
    return context;
  }
  TransferFigures transferFigures() override {
    std::lock_guard lock(mutex);
    return figures;
  }
  void setPublicIp(const std::string& address) override {
    std::lock_guard lock(mutex);
    noteThread();
    context.publicIp = address;
    ++publicIpWrites;
  }
  DownloadLogFigures downloadLog() override {
    std::lock_guard lock(mutex);
    return log;
  }
  void setDownloadLog(const DownloadLogFigures& f) override {
    std::lock_guard lock(mutex);
    log = f;
  }
  std::string ipEchoUrl() override {
    std::lock_guard lock(mutex);
    return echoUrl;
  }

  std::mutex mutex;
  SystemFacts system;
  ContextFacts context;
  TransferFigures figures;
  DownloadLogFigures log;
  std::string echoUrl;
  int systemReads = 0;
  int publicIpWrites = 0;
  // True while every call that gathers facts ran on the worker thread.
  bool onWorkerOnly = true;

 private:
  void noteThread() {
    if (nbase::FrameworkThread::currentThreadId() != nbase::kThreadWorker) {
      onWorkerOnly = false;
    }
  }
};

// A record body as JSON; fails the test when it is not.
inline Json::Value parseRecord(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(parseJson(text, root, errors)) << errors << text;
  return root;
}

// Blocks until the worker has run every task posted before this call.
inline void drainWorker() {
  std::promise<void> done;
  ASSERT_TRUE(nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Runs f on the worker and waits for it.
template <typename F>
void onWorker(F f) {
  std::promise<void> done;
  ASSERT_TRUE(nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] {
    f();
    done.set_value();
  }));
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace arden::test
