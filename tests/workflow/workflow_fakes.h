/*
 * Test doubles for the five ports a Workflow is built on, with a harness that drives it. Each fake
 * records the calls it gets in public fields that tests read directly. The window and transfer
 * fakes also keep callbacks, dialog answers and queued files for the test to complete by hand.
 * FakeWorkflow owns one of each fake, fills the workflow's folder values below a root, builds the
 * Workflow over them and steps it with tick. Before ticking, tests set the fakes' public flags
 * (held skin reloads, free space, frame drawn, probe result, metered connection) to choose which
 * branch the workflow meets.
 */
#pragma once

// Recorders and scripted stand-ins for the ports around the workflow, for tests that drive the
// state machine without servers. End-to-end tests use the real engine instead.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "workflow/workflow.h"

namespace arden::workflow::test {

// One posted message with its two parameters; the defaulted equality lets a test compare a
// recorded vector with an expected one.
struct Message {
  int message;
  int64_t wParam;
  int64_t lParam;
  bool operator==(const Message&) const = default;
};

// Posted messages go to two lists, one for the main window and one for the game. Each dialog
// request is kept in dialogs, and its callback waits in pendingAnswers until answer runs it.
class RecordingWindows : public WindowPort {
 public:
  void postToMainWindow(int message, int64_t wParam, int64_t lParam) override {
    messages.push_back({message, wParam, lParam});
  }
  void postToGame(int message, int64_t wParam, int64_t lParam) override {
    gameMessages.push_back({message, wParam, lParam});
  }
  void showMessageBox(const DialogRequest& request,
                      std::function<void(bool confirmed)> onAnswer) override {
    dialogs.push_back(request);
    pendingAnswers.push_back(std::move(onAnswer));
  }
  // Every call is counted. The continuation runs at once unless holdSkinReloads is set; in that
  // case it waits in heldSkinReloads until the test runs it.
  void reloadSkin(std::function<void()> continuation) override {
    ++skinReloads;
    if (holdSkinReloads)
      heldSkinReloads.push_back(std::move(continuation));
    else
      continuation();
  }
  void restartLauncher(bool replaceExecutable) override { restarts.push_back(replaceExecutable); }
  // Wraps the id in angle brackets, so "retry" comes back as "<retry>" and a test can see which
  // text id the workflow asked for.
  std::string languageText(const std::string& id) override { return "<" + id + ">"; }
  // Every size is recorded. With spaceEnough the answer is an immediate true; otherwise the
  // callback is kept in spaceAnswer, replacing any earlier one, and false leaves the caller
  // waiting for the test to call it.
  bool checkSpaceForUpdate(int64_t downloadBytes, std::function<void(bool)> onAnswer) override {
    spaceAsked.push_back(downloadBytes);
    if (spaceEnough)
      return true;
    spaceAnswer = std::move(onAnswer);
    return false;
  }
  bool firstFrameDrawn() override { return frameDrawn; }
  // Answers the oldest open dialog.
  void answer(bool confirmed) {
    // Requires at least one open dialog. The callback is moved out and removed from the queue
    // before it runs, so a callback that opens another dialog appends to a consistent queue;
    // dialogs keeps every request, answered or not.
    auto callback = std::move(pendingAnswers.front());
    pendingAnswers.erase(pendingAnswers.begin());
    // An empty callback is dropped without a call, since calling an empty std::function throws.
    if (callback)
      callback(confirmed);
  }
  // Looks only at main window messages; messages posted to the game are not searched.
  bool sent(int message) const {
    for (const Message& m : messages) {
      if (m.message == message)
        return true;
    }
    return false;
  }

  std::vector<Message> messages;
  std::vector<Message> gameMessages;
  std::vector<DialogRequest> dialogs;
  std::vector<std::function<void(bool)>> pendingAnswers;
  std::vector<bool> restarts;
  int skinReloads = 0;
  // When set, skin reloads finish only when the test runs their continuations.
  bool holdSkinReloads = false;
  std::vector<std::function<void()>> heldSkinReloads;
  bool spaceEnough = true;
  // The main window has drawn its first frame (always, unless a test holds it back).
  bool frameDrawn = true;
  std::vector<int64_t> spaceAsked;  // the download sizes the space check was asked about
  // Only the most recent waiting space-check callback is held.
  std::function<void(bool)> spaceAnswer;
};

struct QueuedFile {
  std::string remotePath;
  std::string localFile;
  std::string md5;
  int64_t size;
  int typeTag;
};

// Answers requests from a table by path; files are only recorded (the test completes them).
class ScriptedTransfer : public TransferPort {
 public:
  void useGateAddresses() override { active = "gate"; }
  void useContentAddresses() override { active = "content"; }
  void setContentAddresses(const std::vector<std::string>& fromGate) override {
    contentAddresses = fromGate;
  }
  RequestResult downloadMemory(const std::string& path) override {
    // Each request is logged with the address list chosen last, e.g. "content:patch_list.txt";
    // before either use call, active is empty and gives ":patch_list.txt".
    requests.push_back(active + ":" + path);
    // An answer for "<first content server>|<path>" wins while the content list is active.
    auto it = answers.end();
    if (active == "content" && !contentAddresses.empty())
      it = answers.find(contentAddresses.front() + "|" + path);
    if (it == answers.end())
      it = answers.find(path);
    // When neither key has an answer, the result is status -2 with error text "404" and an empty
    // body.
    if (it == answers.end())
      return {-2, "https://server/" + path, "", "404"};
    RequestResult r = it->second;
    // Answers stored by answer() carry no URL, so the same made-up URL is filled in here.
    if (r.url.empty())
      r.url = "https://server/" + path;
    return r;
  }
  ProbeResult probeFile(const std::string& path) override {
    requests.push_back(active + ":probe:" + path);
    // Every probe reports status 0; whether the file exists comes from probeExists.
    return {0, "https://server/" + path, probeExists, ""};
  }
  void downloadFile(const std::string& remotePath,
                    const std::string& localFile,
                    const std::string& md5,
                    int64_t size,
                    int typeTag) override {
    // Files are only queued; the fake never completes one, which is left to the test.
    files.push_back({remotePath, localFile, md5, size, typeTag});
  }
  void cancelAll(int mode) override { cancels.push_back(mode); }
  void resetStatistics() override {}
  // Records the total and always returns 0.
  int64_t beginBatch(int64_t totalBytes) override {
    batchTotal = totalBytes;
    return 0;
  }
  void pump() override { ++pumps; }
  void reportSpeedSample(double speed) override { speedSamples.push_back(speed); }
  void flushOnePost() override { ++flushes; }

  void answer(const std::string& path, int status, std::string body) {
    // Replaces any earlier answer for the path. Only a negative status gets the error text
    // "failed", e.g. answer("a", -3, "") stores {-3, "", "", "failed"}.
    answers[path] = RequestResult{status, "", std::move(body), status < 0 ? "failed" : ""};
  }

  std::string active;
  std::vector<std::string> contentAddresses;
  std::map<std::string, RequestResult> answers;
  std::vector<std::string> requests;
  std::vector<QueuedFile> files;
  std::vector<int> cancels;
  std::vector<double> speedSamples;
  int64_t batchTotal = 0;
  bool probeExists = true;
  int pumps = 0;
  int flushes = 0;
};

class RecordingTelemetry : public TelemetryPort {
 public:
  void launcherStep(const std::string& printInfo,
                    const std::string& actionType,
                    const std::string& step,
                    bool now) override {
    // The fields are joined with '|' and the flag is spelled out, e.g. "info|type|step|now", or
    // "...|queued" when now is false.
    steps.push_back(printInfo + "|" + actionType + "|" + step + (now ? "|now" : "|queued"));
  }
  void transferStep(const std::string& actionType) override { transferSteps.push_back(actionType); }
  void transferMilestone(const std::string& actionId, const std::string& eventName, bool) override {
    // The boolean argument is not recorded.
    milestones.push_back(actionId + ":" + eventName);
  }
  void discoverPublicAddress() override { ++publicAddressLookups; }

  std::vector<std::string> steps;
  std::vector<std::string> transferSteps;
  std::vector<std::string> milestones;
  int publicAddressLookups = 0;
};

class ManualSystem : public SystemPort {
 public:
  bool gameRunning() override { return running; }
  bool startProcess(const std::vector<std::string>& argv, const std::string& folder) override {
    started.push_back(argv);
    startFolder = folder;
    // Every start succeeds. Every argv is kept, but only the latest folder.
    return true;
  }
  uint32_t tick() override { return now; }
  // The clock moves only through sleepMs, which adds to now with uint32_t wraparound; tick returns
  // now unchanged.
  void sleepMs(int ms) override { now += static_cast<uint32_t>(ms); }
  bool connectionMetered() override { return metered; }

  uint32_t now = 100000000;
  bool running = false;
  bool metered = false;
  std::vector<std::vector<std::string>> started;
  std::string startFolder;
};

class RecordingSettings : public SettingsPort {
 public:
  void resetDownloadFigures() override { ++resets; }
  void writeDownloadLog() override { ++logWrites; }
  int resets = 0;
  int logWrites = 0;
};

// A workflow over the fakes, with its folders below root.
struct FakeWorkflow {
  explicit FakeWorkflow(const std::string& root, SystemPort* realSystem = nullptr) {
    values.gamePath = root + "/Ardenvale Game";
    values.launcherFolder = root;
    values.saveFolder = root + "/save";
    values.updateFolder = root + "/update";
    values.exceptionFolder = root + "/exception";
    values.preDownloadFolder = root + "/update/predownload";
    values.machineId = "machine";
    // When realSystem is given, it takes the system port's place and the ManualSystem member goes
    // unused.
    workflow = std::make_unique<Workflow>(
        WorkflowPorts{values, slots, transfer, telemetry, windows,
                      realSystem ? *realSystem : static_cast<SystemPort&>(system), settings});
  }
  // Destroys the workflow first, while every fake it was built over is still alive.
  ~FakeWorkflow() { workflow.reset(); }

  State* current() const { return workflow->currentState(); }
  // -1 stands for no current state.
  int currentType() const { return current() ? current()->type() : -1; }
  // Ticks at most n times until the current state has the type.
  bool tickUntil(int type, int n = 50) {
    // The type is checked before each tick, so a workflow already in that state is not ticked at
    // all. At most n ticks run; reaching the type on the third tick returns true after three
    // ticks.
    for (int i = 0; i < n && currentType() != type; ++i)
      workflow->tick();
    return currentType() == type;
  }

  WorkflowValues values;
  LocalStateSlots slots;
  ScriptedTransfer transfer;
  RecordingTelemetry telemetry;
  RecordingWindows windows;
  ManualSystem system;
  RecordingSettings settings;
  std::unique_ptr<Workflow> workflow;
};

}  // namespace arden::workflow::test
