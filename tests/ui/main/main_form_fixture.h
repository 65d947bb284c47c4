#pragma once

// The main window on the offscreen host over a real launcher context in a private folder: the UI
// thread (0) runs the test body, a worker thread (1) runs the context's queued work, dialog
// requests and the windows opened through MainFormWindows are recorded, and telemetry delivers
// its records to a recording transport.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "telemetry/telemetry.h"
#include "ui/main/main_form.h"
#include "ui/toolkit/hosts/offscreen_host.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/hosts/test_driver.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace arden::testing {

class WorkerThread : public nbase::FrameworkThread {
 public:
  WorkerThread() : FrameworkThread("MiscThread", nbase::kThreadWorker) {}
  ~WorkerThread() override { stop(); }
};

// A workflow state of a chosen type, installed in the context's real slot.
class FixedState : public State {
 public:
  FixedState(int type, int32_t phase, int32_t publishedStep = 0) : State(phase), type_(type) {
    step = publishedStep;
  }
  int type() const override { return type_; }

 private:
  int type_;
};

class RecordingDialogs : public DialogHost {
 public:
  void showMessageBox(const MessageBoxRequest& request) override { boxes.push_back(request); }
  void showOptionsBox(const OptionsBoxRequest& request) override { options.push_back(request); }
  std::vector<MessageBoxRequest> boxes;
  std::vector<OptionsBoxRequest> options;
};

class RecordingPopup : public PreDlcPopup {
 public:
  struct Log {
    int opened = 0;
    int closed = 0;
    std::string bytes, time, speed;
  };
  explicit RecordingPopup(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void setBytesText(const std::string& text) override { log_->bytes = text; }
  void setTimeAndSpeed(const std::string& time, const std::string& speed) override {
    log_->time = time;
    log_->speed = speed;
  }
  void close(int) override { ++log_->closed; }

 private:
  std::shared_ptr<Log> log_;
};

// Stands in for the dialogs module, which builds these windows: records each request and keeps
// its completion so the test can answer as the user would.
class RecordingWindows : public MainFormWindows {
 public:
  bool openSettings(ui::WindowImplBase* owner, Done done) override {
    return open(owner, "settings", done);
  }
  bool openSetupPath(ui::WindowImplBase* owner, Done done) override {
    return open(owner, "setup", done);
  }
  bool openPreDlc(ui::WindowImplBase* owner, Done done) override {
    return open(owner, "predlc", done);
  }
  std::unique_ptr<PreDlcPopup> openPreDlcPopup(ui::WindowImplBase*,
                                               const ui::UiRect&,
                                               const std::string& bytes,
                                               const std::string& time,
                                               const std::string& speed) override {
    ++popup->opened;
    popup->bytes = bytes;
    popup->time = time;
    popup->speed = speed;
    return std::make_unique<RecordingPopup>(popup);
  }
  void refreshSettingsPages() override { ++settingsRefreshes; }
  // Answers the last request of a kind.
  bool answer(const std::string& kind, int result);

  bool creatable = true;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, Done>> pending;
  std::shared_ptr<RecordingPopup::Log> popup = std::make_shared<RecordingPopup::Log>();
  int settingsRefreshes = 0;

 private:
  bool open(ui::WindowImplBase* owner, const std::string& kind, Done done);
  ui::WindowImplBase* owner_ = nullptr;
};

class RecordingTransport : public TelemetryTransport {
 public:
  void postJson(const std::string& body, const std::string&) override { add(body); }
  void queuePost(const std::string& body, const std::string&, bool) override { add(body); }
  std::string trackingUrl() override { return "https://127.0.0.1/track"; }
  std::string attributionEndpoint() override { return "https://127.0.0.1/attribution"; }
  bool fetchUrl(const std::string&, std::string&) override { return false; }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  void add(const std::string& body) {
    std::lock_guard lock(mutex_);
    bodies_.push_back(body);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

class FixedHost : public TelemetryHost {
 public:
  SystemFacts systemFacts() override { return {}; }
  ContextFacts contextFacts() override { return {}; }
  TransferFigures transferFigures() override { return {}; }
  void setPublicIp(const std::string&) override {}
  DownloadLogFigures downloadLog() override { return {}; }
  void setDownloadLog(const DownloadLogFigures&) override {}
  std::string ipEchoUrl() override { return {}; }
};

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs body as the UI thread (thread 0 registered), then closes what is left open.
  void runUi(const std::function<void()>& body);
  // Opens the main window of the test skin; inside runUi only.
  MainForm* openForm(MainFormWindows* windows = nullptr);
  ui::TestDriver driver() { return ui::TestDriver(form_, factory_); }
  // Waits for the worker's queued tasks, then runs the UI tasks they queued.
  void settle();
  // Installs a current state in the context's slot (on the worker thread).
  void setState(int type, int32_t phase);
  void resetEnginePause();
  // A pre-download state in the slot, at the given published step (transferring by default).
  void setPreDownloadState(bool present, int32_t step = kPreDownloadTransferStep);
  void send(int message, int64_t wParam = 0, int64_t lParam = 0);
  // Starts requested through the context: "game:autoEnter" or "launcher".
  std::vector<std::string> starts();
  std::vector<std::string> trackedActions();
  void writeFile(const std::filesystem::path& path, const std::string& text = "x");
  std::string text(const char* name) { return driver().text(name); }
  std::string gameButtonId();
  void setSettings(const std::function<void(UserSettings&)>& change);

  std::filesystem::path root_;
  std::filesystem::path previous_;
  std::filesystem::path game_;
  std::unique_ptr<LauncherContext> context_;
  RecordingDialogs dialogs_;
  RecordingWindows windows_;
  ui::OffscreenHostFactory factory_;
  std::shared_ptr<ui::RecordingTrayIcon::Log> tray_ =
      std::make_shared<ui::RecordingTrayIcon::Log>();
  std::unique_ptr<WorkerThread> worker_;
  FixedHost telemetryHost_;
  RecordingTransport transport_;
  std::unique_ptr<Telemetry> telemetry_;
  MainForm* form_ = nullptr;
  std::mutex startsMutex_;
  std::vector<std::string> starts_;
};

}  // namespace arden::testing
