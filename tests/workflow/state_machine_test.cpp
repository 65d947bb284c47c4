// The state machine core: setState rules, result delivery by type number, the error report and
// the retry of the exception state.

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.h"
#include "workflow/states.h"
#include "workflow_fakes.h"

namespace arden::workflow::test {
namespace {

using arden::test::TempDir;
using arden::test::writeFile;

// Records the calls made on it, to check their order.
class ProbeState : public WorkflowState {
 public:
  // Takes the type number to report, so one class can pose as any state. log is held by reference,
  // and each callback appends an entry tagged with name.
  ProbeState(int type, int phase, std::vector<std::string>& log, std::string name)
      : WorkflowState(phase), type_(type), log_(log), name_(std::move(name)) {}
  // Logging destruction shows when the machine frees a state relative to its successor's enter.
  ~ProbeState() override { log_.push_back(name_ + ".destroyed"); }
  int type() const override { return type_; }
  // "prev" or "none" shows whether setState handed over the state being replaced.
  void enter(State* previous) override {
    log_.push_back(name_ + ".enter(" + (previous ? "prev" : "none") + ")");
  }
  void exit(State*) override { log_.push_back(name_ + ".exit"); }
  void onRequestDone(int status,
                     const std::string&,
                     const std::string&,
                     const std::string&) override {
    log_.push_back(name_ + ".request(" + std::to_string(status) + ")");
  }
  void onFileDownloaded(int status, const std::string&, const std::string&) override {
    log_.push_back(name_ + ".file(" + std::to_string(status) + ")");
  }

 private:
  int type_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(StateMachineTest, SetStateFollowsTypeAndPhaseRule) {
  std::vector<std::string> log;  // outlives the states that write to it
  TempDir dir;
  FakeWorkflow f(dir.path());
  Workflow& wf = *f.workflow;

  wf.setState(std::make_unique<ProbeState>(kPrepareState, kLauncherPhase, log, "a"));
  // Same type, same phase: dropped, the new state never entered.
  wf.setState(std::make_unique<ProbeState>(kPrepareState, kLauncherPhase, log, "b"));
  // Same type, other phase: replaces.
  wf.setState(std::make_unique<ProbeState>(kPrepareState, kGamePhase, log, "c"));
  // Other type: exit before the successor's enter, destruction after it.
  wf.setState(std::make_unique<ProbeState>(kEnterGameState, kGamePhase, log, "d"));

  // b is destroyed without ever entering. For c, a.exit runs before c.enter and a is destroyed
  // only after c has entered; the same order holds for d.
  const std::vector<std::string> expected = {"a.enter(none)", "b.destroyed", "a.exit",
                                             "c.enter(prev)", "a.destroyed", "c.exit",
                                             "d.enter(prev)", "c.destroyed"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(f.currentType(), kEnterGameState);
}

TEST(StateMachineTest, StaleResultsAreDropped) {
  std::vector<std::string> log;  // outlives the states that write to it
  TempDir dir;
  FakeWorkflow f(dir.path());
  Workflow& wf = *f.workflow;
  wf.setState(std::make_unique<ProbeState>(kDownloadFilesState, kGamePhase, log, "d"));

  // Results are routed by the type number of the state that issued them and reach only a current
  // state of that type.
  wf.deliverRequestDone(kPrepareState, {0, "u", "{}", ""});     // issued by a replaced state
  wf.deliverFileDownloaded(kPreDownloadState, 0, "p", "");      // no pre-download state
  wf.deliverFileDownloaded(kDownloadFilesState, -3, "p", "x");  // the current state's own
  // Speed samples are passed to the transfer only while a download-files state is current.
  wf.deliverSpeedSample(kDownloadFilesState, 512.0);
  EXPECT_EQ(log, (std::vector<std::string>{"d.enter(none)", "d.file(-3)"}));
  EXPECT_EQ(f.transfer.speedSamples, (std::vector<double>{512.0}));

  wf.setState(std::make_unique<ProbeState>(kEnterGameState, kGamePhase, log, "e"));
  wf.deliverSpeedSample(kDownloadFilesState, 1024.0);  // not downloading any more
  wf.deliverFileDownloaded(kDownloadFilesState, 0, "late", "");
  EXPECT_EQ(f.transfer.speedSamples.size(), 1u);
  // The last entry is still d's destruction from the switch to e, so the late file result appended
  // nothing.
  EXPECT_EQ(log.back(), "d.destroyed");  // the late result reached nobody
}

TEST(StateMachineTest, LauncherPhaseWaitsForTheFirstFrame) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.windows.frameDrawn = false;
  // Ticks while the window has not drawn yet, the clock short of the wait's limit.
  for (int i = 0; i < 20; ++i) {
    f.workflow->tick();
    f.system.now += (Workflow::kFirstFrameWaitMs - 1) / 20;
  }
  EXPECT_FALSE(f.values.stateMachineStarted);
  EXPECT_EQ(f.currentType(), -1);
  EXPECT_TRUE(f.transfer.requests.empty());
  EXPECT_EQ(f.telemetry.publicAddressLookups, 0);

  // Once a frame is drawn, the next tick starts the machine: one public address lookup and one
  // gate request. With the gate unanswered, the run ends in the enter-game state.
  f.windows.frameDrawn = true;
  f.workflow->tick();
  EXPECT_TRUE(f.values.stateMachineStarted);
  EXPECT_EQ(f.telemetry.publicAddressLookups, 1);
  EXPECT_EQ(f.transfer.requests,
            (std::vector<std::string>{"gate:get/urls?key=WIN10CN_&udid=machine"}));
  EXPECT_EQ(f.currentType(), kEnterGameState);
}

TEST(StateMachineTest, LauncherPhaseStartsWithoutAFrameOnceTheWaitRunsOut) {
  struct Case {
    const char* name;
    uint32_t waited;  // ms from the first tick to the second
    bool started;
  };
  // Boundary: waiting exactly kFirstFrameWaitMs starts the machine; one millisecond less does not.
  const Case cases[] = {
      {"short of the limit", Workflow::kFirstFrameWaitMs - 1, false},
      {"at the limit", Workflow::kFirstFrameWaitMs, true},
      {"long after", Workflow::kFirstFrameWaitMs * 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeWorkflow f(dir.path());
    f.windows.frameDrawn = false;  // e.g. a window kept hidden
    f.workflow->tick();
    EXPECT_FALSE(f.values.stateMachineStarted);
    f.system.now += c.waited;
    f.workflow->tick();
    EXPECT_EQ(f.values.stateMachineStarted, c.started);
    EXPECT_EQ(f.transfer.requests.size(), c.started ? 1u : 0u);
  }
}

TEST(StateMachineTest, FirstTickStartsLauncherPhaseOnce) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.workflow->tick();
  // The gate did not answer: the launcher phase ends silently in the idle state.
  EXPECT_TRUE(f.values.stateMachineStarted);
  EXPECT_EQ(f.telemetry.publicAddressLookups, 1);
  EXPECT_EQ(f.transfer.requests,
            (std::vector<std::string>{"gate:get/urls?key=WIN10CN_&udid=machine"}));
  EXPECT_EQ(f.currentType(), kEnterGameState);
  EXPECT_TRUE(f.windows.dialogs.empty());
  // The second tick pumps the transfer again (pumps is 2) but does not start a second launcher
  // run.
  f.workflow->tick();
  EXPECT_EQ(f.transfer.requests.size(), 1u);  // no second run
  EXPECT_EQ(f.transfer.pumps, 2);
}

TEST(StateMachineTest, ErrorReportTexts) {
  struct Case {
    int code;
    const char* message;
    const char* detail;
    const char* expected;
  } cases[] = {
      {-3, "Request Failed:boom", "https://gate/x", "-3\nRequest Failed:boom(https://gate/x)"},
      {0, "Invalid DlcAddr", "", "Invalid DlcAddr"},
      {0, "Apply Failed", " a(2) ", "Apply Failed( a(2) )"},
      {7, "", "", "7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(errorReportText(c.code, c.message, c.detail), c.expected);
  }
}

TEST(StateMachineTest, ExceptionStateRetryStartsGamePhase) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.disableAutoEnterGame = true;
  // Arguments are code, message, detail, and whether to show a dialog. The dialog and the
  // telemetry step appear as soon as the state is entered.
  f.workflow->setState(std::make_unique<ExceptionState>(-2, "Request Failed:x", "url", true));
  ASSERT_EQ(f.windows.dialogs.size(), 1u);
  const DialogRequest& box = f.windows.dialogs[0];
  EXPECT_EQ(box.title, "STRING_ERROR_NOTICE");
  EXPECT_EQ(box.text, "<STRING_ERROR_UPDATE>");
  EXPECT_EQ(box.detail, "-2\nRequest Failed:x(url)");
  EXPECT_EQ(box.cancelButton, "STRING_CANCEL");
  EXPECT_EQ(box.confirmButton, "STRING_ERROR_RETRY");
  EXPECT_TRUE(f.values.errorReported);
  ASSERT_EQ(f.telemetry.steps.size(), 1u);
  // The telemetry step joins the report text and the step fields with '|'.
  EXPECT_EQ(f.telemetry.steps[0], "-2\nRequest Failed:x(url)|exception||now");

  // true presses retry. The next tick starts a game-phase run, whose unanswered gate request gives
  // a second 404 dialog.
  f.windows.answer(true);
  EXPECT_FALSE(f.values.autoEnterGame);  // the server switch is honoured
  f.workflow->tick();
  // A new game-phase run asked the gate, failed again and shows a second dialog.
  EXPECT_EQ(f.transfer.requests,
            (std::vector<std::string>{"gate:get/urls?key=WIN10CN_&udid=machine"}));
  EXPECT_EQ(f.currentType(), kExceptionState);
  ASSERT_EQ(f.windows.dialogs.size(), 2u);
  EXPECT_EQ(f.windows.dialogs[1].detail,
            "-2\nRequest Failed:404(https://server/get/urls?key=WIN10CN_&udid=machine)");
}

TEST(StateMachineTest, NamedNetworkFailuresShowTheirSentenceAndLetAnInstalledGameStart) {
  struct Case {
    const char* message;
    bool installed;
    const char* text;
    bool offline;
  } cases[] = {
      {"Request Failed:{timed-out} Timeout was reached", true, "<STRING_ERROR_TIMED_OUT>", true},
      {"Request Failed:{login-page} a web page answered", true, "<STRING_ERROR_LOGIN_PAGE>", true},
      {"Request Failed:{clock-wrong} certificate expired", false, "<STRING_ERROR_CLOCK_WRONG>",
       false},
      {"Request Failed:{server-error} 503", true, "<STRING_ERROR_SERVER>", true},
      {"Request Failed:404", true, "<STRING_ERROR_UPDATE>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    FakeWorkflow f(dir.path());
    f.values.stateMachineStarted = true;
    if (c.installed) {
      ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt", "version 10077_1_0\n"));
    }
    f.workflow->setState(std::make_unique<ExceptionState>(-2, c.message, "url", true));
    ASSERT_EQ(f.windows.dialogs.size(), 1u);
    EXPECT_EQ(f.windows.dialogs[0].text, c.text);
    EXPECT_EQ(f.windows.dialogs[0].detail, std::string("-2\n") + c.message + "(url)");
    EXPECT_EQ(f.workflow->offlineStart, c.offline);
    // false presses cancel. startGameUpdate then either enters the installed game with no requests
    // or starts a new run that asks the gate.
    f.windows.answer(false);
    f.workflow->tick();
    // Start: the installed game runs without asking the gate; otherwise a new run asks it.
    f.transfer.requests.clear();
    f.workflow->startGameUpdate(true, false);
    f.workflow->tick();
    if (c.offline) {
      EXPECT_TRUE(f.transfer.requests.empty());
      EXPECT_EQ(f.currentType(), kEnterGameState);
    } else {
      EXPECT_FALSE(f.transfer.requests.empty());
    }
  }
}

TEST(StateMachineTest, RetryAsksTheServersAgainAfterTheyCouldNotBeReached) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt", "version 10077_1_0\n"));
  f.workflow->setState(
      std::make_unique<ExceptionState>(-2, "Request Failed:{timed-out} no answer", "url", true));
  EXPECT_TRUE(f.workflow->offlineStart);
  f.windows.answer(true);
  // Retry clears offlineStart, so the next run asks the gate instead of starting the installed
  // game.
  EXPECT_FALSE(f.workflow->offlineStart);
  f.workflow->tick();
  EXPECT_EQ(f.transfer.requests,
            (std::vector<std::string>{"gate:get/urls?key=WIN10CN_&udid=machine"}));
}

TEST(StateMachineTest, ExceptionWithoutDialogShowsNothing) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  // With the dialog flag false nothing is shown, but the error is still marked reported and
  // kMsgStateEntered is sent.
  f.workflow->setState(std::make_unique<ExceptionState>(0, "", "", false));
  EXPECT_TRUE(f.windows.dialogs.empty());
  EXPECT_TRUE(f.values.errorReported);
  EXPECT_TRUE(f.windows.sent(kMsgStateEntered));
}

TEST(StateMachineTest, SkinReloadFinishingLateDoesNotCutShortANewerRun) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.skinReloadMarker = 1;  // the launcher phase installed a new skin package
  // Skin reloads are held back, so the test decides when the reload's completion runs.
  f.windows.holdSkinReloads = true;
  // Equal local and remote launcher maps leave nothing to download, so only the held skin reload
  // keeps the check-version state waiting.
  f.values.versionMap(kLocalLauncherVersion)["launcher.exe"] = FileEntry{"m", 1};
  f.values.versionMap(kRemoteLauncherVersion)["launcher.exe"] = FileEntry{"m", 1};
  f.workflow->setState(std::make_unique<CheckVersionState>(kLauncherPhase));
  f.workflow->tick();
  ASSERT_EQ(f.windows.heldSkinReloads.size(), 1u);
  EXPECT_EQ(f.currentType(), kCheckVersionState);

  // Meanwhile the main window starts the game update, which is downloading when the reload ends.
  f.transfer.answer("get/urls?key=WIN10CN_&udid=machine", 0, R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("version_map.txt", 0,
                    R"({"version":"10077_1_0","list":{"TORV.exe":)"
                    R"({"md5":"0123456789abcdef0123456789abcdef",)"
                    R"("size":5}}})");
  f.workflow->startGameUpdate(true, false);
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  ASSERT_EQ(f.transfer.files.size(), 1u);
  // Runs the held completion while the newer game run is downloading. It must neither change the
  // state nor start a process.
  f.windows.heldSkinReloads[0]();
  f.workflow->tick();
  f.workflow->tick();
  EXPECT_EQ(f.currentType(), kDownloadFilesState);
  EXPECT_TRUE(f.system.started.empty());
}

}  // namespace
}  // namespace arden::workflow::test
