// The context's cross-thread operations: window messages, the game link over the message bus,
// state slots, workflow starts and message boxes.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "context/launcher_context.h"
#include "context_test_fixture.h"
#include "platform/message_bus.h"

namespace arden {
namespace {

using testing::ContextTest;
using testing::drain;
using testing::runOn;
using testing::waitFor;

// Pairs each message with the thread that handled it, so tests can check both delivery order and
// delivery thread.
struct Received {
  int thread;
  BusMessage message;
};

// Sends from a child process: the main window takes nothing from its own process.
void sendFromAnotherProcess(const BusPeer& peer, const std::vector<BusMessage>& messages) {
  // Encoding happens before the fork, so the child does nothing but socket calls.
  std::vector<std::string> datagrams;
  for (const BusMessage& m : messages)
    datagrams.push_back(encodeBusMessage(m));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zero-filled and at most size-1 bytes are copied, so sun_path stays terminated even for
  // a long path.
  std::strncpy(addr.sun_path, peer.path.c_str(), sizeof addr.sun_path - 1);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    for (const std::string& d : datagrams)
      if (sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) !=
          static_cast<ssize_t>(d.size()))
        _exit(1);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Messages arrive on the UI thread while the test thread polls count(), hence the mutex; tests
// read received directly only after count() has reached the expected size.
class RecordingWindow : public WindowMessageHandler {
 public:
  void handleWindowMessage(int message, int64_t w, int64_t l, const std::string& p) override {
    std::lock_guard lock(mutex);
    received.push_back({nbase::FrameworkThread::currentThreadId(), {message, w, l, p}});
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return received.size();
  }
  std::mutex mutex;
  std::vector<Received> received;
};

TEST_F(ContextTest, MainWindowMessagesRunOnTheUiThreadInOrderAndAreDroppedWithoutAWindow) {
  startThreads();
  LauncherContext& ctx = make();
  RecordingWindow window;
  ctx.postToMainWindow(2126, 0, 0);  // no window yet: lost
  // Lets the lost message be handled before a window exists; otherwise it could still reach the
  // window attached next and spoil the count of 20.
  drain(nbase::kThreadUI);
  runOn(nbase::kThreadUI, [&] { ctx.attachMainWindow(&window); });
  // Posting from the worker shows the call crosses threads; lParam = i lets the loop below check
  // order as well as count.
  runOn(nbase::kThreadWorker, [&] {
    for (int i = 0; i < 20; ++i)
      ctx.postToMainWindow(2129, 1000, i);
  });
  drain(nbase::kThreadUI);
  ASSERT_EQ(window.count(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(window.received[i].thread, nbase::kThreadUI);
    EXPECT_EQ(window.received[i].message, (BusMessage{2129, 1000, i, {}}));
  }
  // Detaches on the UI thread before the window on the stack goes out of scope.
  runOn(nbase::kThreadUI, [&] { ctx.attachMainWindow(nullptr); });
}

TEST_F(ContextTest, AttachedWindowIsFoundByItsPropertyAndReceivesOtherProcessesMessages) {
  startThreads();
  LauncherContext& ctx = make();
  RecordingWindow window;
  const std::string bus = options_.runtimeFolder + "/bus";
  runOn(nbase::kThreadUI, [&] { ctx.attachMainWindow(&window); });
  // The empty class matches any class, so only the launcher property selects the window; exactly
  // one endpoint should be listed.
  const auto found = enumerateWindows(bus, "", kLauncherWindowProperty);
  ASSERT_EQ(found.size(), 1u);
  // The second message carries a payload, to check that copy-data text survives the bus.
  sendFromAnotherProcess(found[0], {{2026, 1, 0, {}}, {kMsgCopyData, 0, 0, "record"}});
  ASSERT_TRUE(waitFor([&] { return window.count() == 2; }));
  EXPECT_EQ(window.received[0].thread, nbase::kThreadUI);
  EXPECT_EQ(window.received[1].message.payload, "record");
  runOn(nbase::kThreadUI, [&] { ctx.attachMainWindow(nullptr); });
  // Detaching also removes the endpoint from the bus, so it can no longer be found.
  EXPECT_TRUE(enumerateWindows(bus, "", kLauncherWindowProperty).empty());
}

// 16 would close the window and 2126 is the worker's own refresh; neither may come from outside,
// and nothing the launcher sends to itself comes back through the bus.
TEST_F(ContextTest, MainWindowTakesOnlyTheGameLinksNumbersFromOtherProcesses) {
  startThreads();
  LauncherContext& ctx = make();
  RecordingWindow window;
  const std::string bus = options_.runtimeFolder + "/bus";
  runOn(nbase::kThreadUI, [&] { ctx.attachMainWindow(&window); });
  const auto found = enumerateWindows(bus, "", kLauncherWindowProperty);
  ASSERT_EQ(found.size(), 1u);
  // Goes through the bus like the others, but from this process, so it must not count among the
  // four accepted.
  ASSERT_TRUE(sendToWindow(found[0], {2026, 0, 0, {}}));  // from this very process
  sendFromAnotherProcess(found[0], {{16, 0, 0, {}},
                                    {2126, 0, 0, {}},
                                    {2027, 0, 0, {}},
                                    {2524, 0, 0, {}},
                                    {2525, 0, 7, {}},
                                    {2533, 0, 0, {}},
                                    {2532, 0, 0, {}},
                                    {kMsgCopyData, 0, 0, "record"},
                                    {2029, 0, 0, {}}});
  ASSERT_TRUE(waitFor([&] { return window.count() == 4; }));
  // Once the four have arrived, draining the UI thread gives any wrongly accepted message time to
  // show up as a fifth entry.
  drain(nbase::kThreadUI);
  std::vector<int> numbers;
  for (const Received& r : window.received)
    numbers.push_back(r.message.message);
  // Of all nine numbers and the own-process one, only these four pass, in their sending order;
  // 2026 was accepted from another process in the previous test, so here it is dropped for coming
  // from this one.
  EXPECT_EQ(numbers, (std::vector<int>{2027, 2525, 2532, kMsgCopyData}));
  runOn(nbase::kThreadUI, [&] { ctx.attachMainWindow(nullptr); });
}

// A game window whose queue is full (the game hangs or stopped reading) costs no thread any
// time: its answers are dropped and counted, another game window still gets every one, and none
// of it needs the worker, which drives the downloads (held here for the whole test).
TEST_F(ContextTest, AnswersToAGameThatStopsReadingAreDroppedWithoutWaiting) {
  startThreads();
  LauncherContext& ctx = make();
  const std::string bus = options_.runtimeFolder + "/bus";
  // The socket is named like a marked game window's endpoint, so the context sends to it; nothing
  // ever reads it.
  const std::string stuckPath = bus + "/4711.1." + kGameWindowClass + "." + kGameWindowProperty;
  const int stuck = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, stuckPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  BusPeer stuckPeer;
  stuckPeer.path = stuckPath;
  // Fills the stuck socket's queue until a non-waiting send fails, with 100000 tries as an upper
  // limit.
  for (int i = 0; i < 100000 && sendToWindowNow(stuckPeer, {2532, 0, 0, {}}); ++i) {
  }
  RecordingWindow reading;
  std::unique_ptr<MessageBusEndpoint> readingEnd;
  runOn(nbase::kThreadUI, [&] {
    readingEnd = MessageBusEndpoint::open(
        bus, kGameWindowClass, kGameWindowProperty, nbase::kThreadUI, [&](const BusMessage& m) {
          reading.handleWindowMessage(m.message, m.wParam, m.lParam, {});
        });
  });
  ASSERT_TRUE(readingEnd);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the worker until release, so delivery cannot depend on it.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [released] { released.wait(); });
  // Bursts of eight stay below the kernel's queue of a datagram socket (ten), so the reading
  // window never misses one; each answer would cost a second if the sender waited for the stuck
  // window, so the three bursts could not all arrive within the bound.
  constexpr int kBurst = 8;
  constexpr int kBursts = 3;
  // One deadline covers all three bursts; each wait gets only the time left, clamped at zero.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  bool delivered = true;
  for (int b = 0; b < kBursts && delivered; ++b) {
    for (int i = 0; i < kBurst; ++i)
      ctx.postToGame(2529, 1000, b * kBurst + i);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    delivered = waitFor(
        [&] {
          // Both counts must reach the running total; after the second burst, for example, that
          // means 16 delivered and 16 dropped.
          return reading.count() == static_cast<size_t>((b + 1) * kBurst) &&
                 ctx.gameMessagesDropped() == static_cast<uint64_t>((b + 1) * kBurst);
        },
        std::max(left, std::chrono::milliseconds(0)));
  }
  // Released before the assertion, so a failure does not leave the worker blocked while TearDown
  // stops it.
  release.set_value();
  ASSERT_TRUE(delivered) << reading.count() << " delivered, " << ctx.gameMessagesDropped()
                         << " dropped";
  for (int i = 0; i < kBurst * kBursts; ++i)
    EXPECT_EQ(reading.received[static_cast<size_t>(i)].message.lParam, i);
  // The endpoint was opened on the UI thread, so it is closed there too.
  runOn(nbase::kThreadUI, [&] { readingEnd.reset(); });
  close(stuck);
}

TEST_F(ContextTest, GameMessagesReachMarkedWindowsElseTheFirstUnityWindow) {
  startThreads();
  LauncherContext& ctx = make();
  const std::string bus = options_.runtimeFolder + "/bus";
  RecordingWindow marked, unity;
  // The game's windows live on a thread of their own (here the UI thread stands in for it).
  std::unique_ptr<MessageBusEndpoint> markedEnd, unityEnd;
  // Builds a bus callback that forwards to the given recorder, captured by reference, for each
  // endpoint.
  auto handler = [](RecordingWindow& w) {
    return [&w](const BusMessage& m) { w.handleWindowMessage(m.message, m.wParam, m.lParam, {}); };
  };
  runOn(nbase::kThreadUI, [&] {
    // An empty property makes this an unmarked game window.
    unityEnd =
        MessageBusEndpoint::open(bus, kGameWindowClass, "", nbase::kThreadUI, handler(unity));
  });
  // With no marked window open, the unmarked one gets the message.
  ctx.postToGame(2527, 0, 2);
  ASSERT_TRUE(waitFor([&] { return unity.count() == 1; }));
  EXPECT_EQ(unity.received[0].message.lParam, 2);

  runOn(nbase::kThreadUI, [&] {
    markedEnd = MessageBusEndpoint::open(bus, kGameWindowClass, kGameWindowProperty,
                                         nbase::kThreadUI, handler(marked));
  });
  // Both endpoints are now open, yet only the marked one may get this message, and the context
  // counts one game window.
  ctx.postToGame(2527, 0, 4);
  ASSERT_TRUE(waitFor([&] { return marked.count() == 1; }));
  EXPECT_EQ(ctx.gameWindowCount(), 1);
  // The known window has gone: the next message finds nothing marked and goes to the Unity one.
  runOn(nbase::kThreadUI, [&] { markedEnd.reset(); });
  // The context keeps its list of game windows until this search runs again on the worker.
  runOn(nbase::kThreadWorker, [&] { ctx.findGameWindows(); });
  ctx.postToGame(2527, 0, 5);
  ASSERT_TRUE(waitFor([&] { return unity.count() == 2; }));
  EXPECT_EQ(marked.count(), 1u);
  runOn(nbase::kThreadUI, [&] { unityEnd.reset(); });
  ctx.postToGame(2527, 0, 6);  // nobody at all: nothing is sent, nothing fails
  // Lets the worker finish the send to nobody before the test ends.
  drain(nbase::kThreadWorker);
}

TEST_F(ContextTest, BringingTheGameForwardAsksItsWindow) {
  startThreads();
  LauncherContext& ctx = make();
  // No game window exists yet, so there is nothing to ask.
  EXPECT_FALSE(ctx.bringGameToFront());
  RecordingWindow game;
  std::unique_ptr<MessageBusEndpoint> end;
  runOn(nbase::kThreadUI, [&] {
    end = MessageBusEndpoint::open(
        options_.runtimeFolder + "/bus", kGameWindowClass, kGameWindowProperty, nbase::kThreadUI,
        [&](const BusMessage& m) { game.handleWindowMessage(m.message, m.wParam, m.lParam, {}); });
  });
  EXPECT_TRUE(ctx.bringGameToFront());
  // The call returns before delivery, so the test polls for the message.
  ASSERT_TRUE(waitFor([&] { return game.count() == 1; }));
  EXPECT_EQ(game.received[0].message.message, kMsgActivateWindow);
  runOn(nbase::kThreadUI, [&] { end.reset(); });
  // Once the endpoint is closed, the request fails again.
  EXPECT_FALSE(ctx.bringGameToFront());
}

// A state that records the calls made on it.
class TestState : public State {
 public:
  TestState(int type, int32_t phase, std::vector<std::string>& log, const char* name)
      : State(phase), type_(type), log_(log), name_(name) {}
  ~TestState() override { log_.push_back(name_ + ".destroyed"); }
  int type() const override { return type_; }
  void enter(State* previous) override {
    log_.push_back(name_ + ".enter(" + (previous ? static_cast<TestState*>(previous)->name_ : "-") +
                   ")");
  }
  void exit(State* next) override {
    log_.push_back(name_ + ".exit(" + (next ? static_cast<TestState*>(next)->name_ : "-") + ")");
  }

 private:
  int type_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST_F(ContextTest, SetStateFollowsTheTransitionRules) {
  // No threads are started, so setState runs directly on the test thread.
  LauncherContext& ctx = make();
  std::vector<std::string> log;
  auto state = [&](int type, int32_t phase, const char* name) {
    return std::make_unique<TestState>(type, phase, log, name);
  };
  ctx.setState(state(kPrepareState, kLauncherPhase, "A"));
  EXPECT_EQ(log, (std::vector<std::string>{"A.enter(-)"}));
  log.clear();
  ctx.setState(state(kPrepareState, kLauncherPhase, "B"));  // same type, same phase: ignored
  // A state equal in type and phase to the current one is discarded at once, and A stays current
  // without being exited or entered.
  EXPECT_EQ(log, (std::vector<std::string>{"B.destroyed"}));
  log.clear();
  ctx.setState(state(kPrepareState, kGamePhase, "C"));  // same type, other phase: replaces
  // On replacement, the order is: the old state exits, the new one enters, and only then is the
  // old one destroyed.
  EXPECT_EQ(log, (std::vector<std::string>{"A.exit(C)", "C.enter(A)", "A.destroyed"}));
  EXPECT_EQ(ctx.currentStateSnapshot().phase, kGamePhase);
  log.clear();
  ctx.setState(state(kRequestRemoteState, kGamePhase, "D"));
  EXPECT_EQ(log, (std::vector<std::string>{"C.exit(D)", "D.enter(C)", "C.destroyed"}));
  // The result written on the live state is visible through the snapshot.
  ctx.currentState()->result = -3;
  const StateSnapshot snap = ctx.currentStateSnapshot();
  EXPECT_EQ(snap.type, kRequestRemoteState);
  EXPECT_EQ(snap.result, -3);
  log.clear();
  ctx.setState(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"D.exit(-)", "D.destroyed"}));
  // With no current state, the snapshot reports type -1.
  EXPECT_EQ(ctx.currentStateSnapshot().type, -1);
  log.clear();
  ctx.setState(nullptr);  // none replacing none: nothing
  EXPECT_TRUE(log.empty());
}

TEST_F(ContextTest, WorkflowStartsCreateStatesOnTheWorkerWithTheAutoEnterRule) {
  struct Case {
    // The expected value follows autoEnter && !(disableAutoEnter && honour): for example,
    // true,true,true gives false, while true,true,false gives true because the setting is not
    // honoured.
    bool disableAutoEnter, autoEnter, honour, expected;
  } cases[] = {
      {false, true, true, true},
      {true, true, true, false},
      {true, true, false, true},
      {true, false, true, false},
  };
  startThreads();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.disableAutoEnter) + std::to_string(c.autoEnter) +
                 std::to_string(c.honour));
    // Written before make() and initialise(), so the new context reads this case's setting.
    write("save/setting.json", std::string("{\"DisableAutoEnterGame\": ") +
                                   (c.disableAutoEnter ? "true" : "false") + "}");
    LauncherContext& ctx = make();
    std::vector<std::string> log;
    std::vector<int> createdOn;
    ContextHooks hooks;
    hooks.makePrepareState = [&](int32_t phase) -> std::unique_ptr<State> {
      createdOn.push_back(nbase::FrameworkThread::currentThreadId());
      // Each state is named after its phase only for the log.
      return std::make_unique<TestState>(kPrepareState, phase, log, phase ? "game" : "launcher");
    };
    ctx.setHooks(hooks);
    ctx.initialise();
    ctx.startLauncherCheck();
    drain(nbase::kThreadWorker);
    // The launcher check leaves auto-enter off, whatever the case.
    EXPECT_FALSE(ctx.autoEnterGame);
    ctx.startGameUpdate(c.autoEnter, c.honour);
    // Checked before draining the worker, so the flag is set within startGameUpdate itself.
    EXPECT_EQ(ctx.autoEnterGame.load(), c.expected);
    drain(nbase::kThreadWorker);
    // Both prepare states, the launcher's and then the game's, were built on the worker thread,
    // not on the caller's.
    EXPECT_EQ(createdOn, (std::vector<int>{nbase::kThreadWorker, nbase::kThreadWorker}));
    EXPECT_EQ(ctx.currentStateSnapshot().phase, kGamePhase);
    // Clears the state on the worker before the next case replaces the context.
    runOn(nbase::kThreadWorker, [&] { ctx.setState(nullptr); });
  }
}

TEST_F(ContextTest, PreDownloadStateStartsOnceAndStops) {
  startThreads();
  LauncherContext& ctx = make();
  std::vector<std::string> log;
  int made = 0;
  ContextHooks hooks;
  hooks.makePreDownloadState = [&]() -> std::unique_ptr<State> {
    ++made;
    return std::make_unique<TestState>(kPreDownloadState, kGamePhase, log, "P");
  };
  ctx.setHooks(hooks);
  ctx.startPreDownload();
  // The second start is queued before the first has run, and it still must not build a second
  // state.
  ctx.startPreDownload();
  drain(nbase::kThreadWorker);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(ctx.preDownloadSnapshot().type, kPreDownloadState);
  ctx.stopPreDownload(false);
  drain(nbase::kThreadWorker);
  // Stopping exits the state with no successor and destroys it.
  EXPECT_EQ(log, (std::vector<std::string>{"P.enter(-)", "P.exit(-)", "P.destroyed"}));
  EXPECT_EQ(ctx.preDownloadSnapshot().type, -1);
}

TEST_F(ContextTest, WorkerHalfCreatesAndRemovesTheTwelveManifests) {
  // One folder holds a pre-download manifest and the other only a plain file; both are expected in
  // the list below.
  write("update/predownload/3_0_0/predownload_version_map.txt", "{}");
  write("update/predownload/2_9_9/x", "");
  LauncherContext& ctx = make();
  std::vector<std::string> log;
  int initialised = 0, shutdown = 0;
  ContextHooks hooks;
  hooks.initialiseTransfer = [&] { ++initialised; };
  hooks.shutdownTransfer = [&] { ++shutdown; };
  ctx.setHooks(hooks);
  ctx.initialise();
  // Both flags start opposite to what initialiseWorker is expected to leave.
  ctx.launcherReplacePending = true;
  ctx.updatePromptPending = false;
  ctx.initialiseWorker();
  EXPECT_EQ(initialised, 1);
  EXPECT_FALSE(ctx.launcherReplacePending);
  EXPECT_TRUE(ctx.updatePromptPending);
  for (std::string_view key : kVersionKeys) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ctx.hasVersionMap(key));
    // Each known key has a map after worker set-up, and each map is empty because no manifests
    // exist.
    EXPECT_TRUE(ctx.versionMap(key).empty());
  }
  auto folders = ctx.preDownloadFolders.get();
  // Sorted so the check does not depend on the folder listing order.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"2_9_9", "3_0_0"}));
  // With no launcher manifest, the launcher version defaults to 1.0.0.
  EXPECT_EQ(ctx.launcherVersion.get(), "1.0.0");
  // An unknown key is created on first use, and later calls return the same object.
  VersionMap& extra = ctx.versionMap("_new_key_");
  extra["a"] = {"x", 1};
  EXPECT_EQ(&ctx.versionMap("_new_key_"), &extra);

  ctx.setState(std::make_unique<TestState>(kEnterGameState, kGamePhase, log, "E"));
  // Worker shutdown calls the shutdown hook once, ends the current state, and drops every known
  // map.
  ctx.shutdownWorkerSide();
  EXPECT_EQ(shutdown, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"E.enter(-)", "E.exit(-)", "E.destroyed"}));
  EXPECT_EQ(ctx.currentStateSnapshot().type, -1);
  for (std::string_view key : kVersionKeys)
    EXPECT_FALSE(ctx.hasVersionMap(key));
}

TEST_F(ContextTest, MessageBoxesAreQueuedToTheUiThreadWithTheirFlags) {
  startThreads();
  LauncherContext& ctx = make();
  int answered = -1;
  MessageBoxRequest request;
  request.titleId = "STRING_ERROR_NOTICE";
  request.titleText = "ignored literal";
  request.noButtonId = "STRING_CANCEL";
  request.onAnswer = [&](int r) { answered = r; };
  // The flags are already set when runOn returns, before the UI thread has shown anything.
  runOn(nbase::kThreadWorker, [&] { ctx.showMessageBox(request); });
  EXPECT_TRUE(ctx.messageBoxOpen);
  EXPECT_TRUE(ctx.messageBoxShown);
  drain(nbase::kThreadUI);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.threads[0], nbase::kThreadUI);
  // The box carries a title id, and the literal title arrives empty.
  EXPECT_EQ(dialogs_.boxes[0].titleText, "");
  // The answer given to the request's callback reaches the caller's handler unchanged.
  dialogs_.boxes[0].onAnswer(1);
  EXPECT_EQ(answered, 1);

  // Cleared so the next calls can show they leave the flag alone.
  ctx.messageBoxOpen = false;
  request.detailText = "detail";
  // Called from the test thread directly; the box still reaches the UI thread, as the drain below
  // shows.
  ctx.showMessageBoxDetailed(request);
  OptionsBoxRequest options;
  options.optionIds = {"STRING_A", "STRING_B"};
  ctx.showOptionsBox(options);
  drain(nbase::kThreadUI);
  EXPECT_FALSE(ctx.messageBoxOpen);  // only the plain form sets the flags
  ASSERT_EQ(dialogs_.boxes.size(), 2u);
  EXPECT_EQ(dialogs_.boxes[1].detailText, "detail");
  EXPECT_EQ(dialogs_.options.size(), 1u);
}

}  // namespace
}  // namespace arden
