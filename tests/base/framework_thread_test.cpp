/*
 * Tests FrameworkThread's task threads and SupportWeakCallback's weak closures. Each test starts a
 * thread under a fixed id and posts tasks through the static postTask, postDelayedTask and
 * postRepeatedTask calls. It then waits on promises, or on drain, so that each expectation is
 * checked only after the thread has run the earlier tasks. TestThread and GatedThread record where
 * and when their init and cleanup hooks ran, and the lifetime tests watch a weak_ptr to see when
 * captured closures are released. Most tests reuse kThreadWorker and rely on the thread's
 * destructor calling stop() to end it when the test leaves scope.
 */
#include "base/framework_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "base/weak_callback.h"

namespace nbase {
namespace {

using namespace std::chrono_literals;

// A worker whose hooks record the thread they ran on.
class TestThread : public FrameworkThread {
 public:
  explicit TestThread(int id) : FrameworkThread("TestThread", id) {}
  // Stopping in the destructor ends the worker even when a failed ASSERT returns early from a
  // test.
  ~TestThread() override { stop(); }
  // -2 marks a hook that has not run, distinct from the -1 that currentThreadId returns off any
  // framework thread.
  std::atomic<int> initId{-2};
  std::atomic<int> cleanupId{-2};
  std::atomic<bool> postFromInit{false};

 protected:
  void init() override {
    initId = currentThreadId();
    // Records whether the id already accepts tasks while init runs on the thread.
    postFromInit = postTask(id(), [] {});
  }
  void cleanup() override { cleanupId = currentThreadId(); }
};

// Blocks until the thread has run every task posted before this call.
void drain(int id) {
  // Tasks run in FIFO order, so once this marker's promise is set, everything posted earlier has
  // run. The 10 s limit turns a hung thread into a failure instead of a stall.
  std::promise<void> done;
  ASSERT_TRUE(FrameworkThread::postTask(id, [&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(FrameworkThreadTest, PostToUnregisteredIdIsDropped) {
  bool ran = false;
  // Id 7 has no running thread, so each post fails and its closure never runs. The repeated post
  // returns an inactive handle.
  EXPECT_FALSE(FrameworkThread::postTask(7, [&] { ran = true; }));
  EXPECT_FALSE(FrameworkThread::postDelayedTask(
      7, [&] { ran = true; }, 1ms));
  EXPECT_FALSE(FrameworkThread::postRepeatedTask(
                   7, [&] { ran = true; }, 1ms)
                   .active());
  EXPECT_FALSE(ran);
  // The test's own thread is not a framework thread, hence -1.
  EXPECT_EQ(FrameworkThread::currentThreadId(), -1);
}

TEST(FrameworkThreadTest, HooksRunOnTheThreadAndIdIsRegisteredWhileRunning) {
  auto thread = std::make_unique<TestThread>(kThreadWorker);
  ASSERT_TRUE(thread->start());
  // init() has run before start() returned.
  EXPECT_EQ(thread->initId.load(), kThreadWorker);
  EXPECT_TRUE(thread->postFromInit.load());
  // A second start on a running thread fails.
  EXPECT_FALSE(thread->start());
  int seen = -5;
  bool current = false;
  std::promise<void> done;
  ASSERT_TRUE(FrameworkThread::postTask(kThreadWorker, [&] {
    seen = FrameworkThread::currentThreadId();
    current = thread->isCurrent();
    done.set_value();
  }));
  done.get_future().wait();
  EXPECT_EQ(seen, kThreadWorker);
  EXPECT_TRUE(current);
  // isCurrent is true inside the task but false here on the test thread.
  EXPECT_FALSE(thread->isCurrent());
  thread->stop();
  // After stop, cleanup has run on the worker and the id no longer accepts tasks.
  EXPECT_EQ(thread->cleanupId.load(), kThreadWorker);
  EXPECT_FALSE(FrameworkThread::postTask(kThreadWorker, [] {}));
}

TEST(FrameworkThreadTest, PostedTasksRunInFifoOrderFromSeveralThreads) {
  TestThread thread(kThreadWorker);
  ASSERT_TRUE(thread.start());
  std::mutex m;
  std::vector<int> order;
  constexpr int kPerPoster = 500;
  auto poster = [&](int base) {
    for (int i = 0; i < kPerPoster; ++i) {
      FrameworkThread::postTask(kThreadWorker, [&, v = base + i] {
        std::lock_guard lock(m);
        order.push_back(v);
      });
    }
  };
  // Bases 0 and 100000 keep the two ranges apart, so each value tells which poster sent it. Only
  // the order within each poster is checked; the interleaving is free.
  std::thread a(poster, 0), b(poster, 100000);
  a.join();
  b.join();
  drain(kThreadWorker);
  ASSERT_EQ(order.size(), 2u * kPerPoster);
  // Each poster's tasks keep their relative order.
  int lastA = -1, lastB = 99999;
  for (int v : order) {
    int& last = v < 100000 ? lastA : lastB;
    EXPECT_GT(v, last);
    last = v;
  }
}

TEST(FrameworkThreadTest, TaskPostedFromATaskRunsAfterTheTasksAlreadyQueued) {
  TestThread thread(kThreadWorker);
  ASSERT_TRUE(thread.start());
  std::vector<std::string> order;
  std::promise<void> go;
  auto gate = go.get_future().share();
  FrameworkThread::postTask(kThreadWorker, [&, gate] {
    // The gate holds the first task until "second" is queued, so the nested post lands behind it.
    gate.wait();
    order.push_back("first");
    FrameworkThread::postTask(kThreadWorker, [&] { order.push_back("nested"); });
  });
  FrameworkThread::postTask(kThreadWorker, [&] { order.push_back("second"); });
  go.set_value();
  drain(kThreadWorker);
  // The first marker may be queued before "nested". The second is posted after the first task has
  // finished, so it runs behind "nested".
  drain(kThreadWorker);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "nested"}));
}

TEST(FrameworkThreadTest, DelayedTasksRunByDeadlineNotByPostingOrder) {
  TestThread thread(kThreadWorker);
  ASSERT_TRUE(thread.start());
  std::mutex m;
  std::vector<int> order;
  std::promise<void> done;
  auto record = [&](int v) {
    std::lock_guard lock(m);
    order.push_back(v);
    // done fires on the third record, so the test waits for all three.
    if (order.size() == 3)
      done.set_value();
  };
  // Posted first yet run last: the deadline, not the posting order, decides, and the immediate
  // task runs before both.
  FrameworkThread::postDelayedTask(
      kThreadWorker, [&] { record(40); }, 40ms);
  FrameworkThread::postDelayedTask(
      kThreadWorker, [&] { record(20); }, 20ms);
  FrameworkThread::postTask(kThreadWorker, [&] { record(0); });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 20, 40}));
}

TEST(FrameworkThreadTest, DelayedTaskNeverRunsBeforeItsDelay) {
  TestThread thread(kThreadWorker);
  ASSERT_TRUE(thread.start());
  std::promise<std::chrono::steady_clock::time_point> ran;
  const auto posted = std::chrono::steady_clock::now();
  FrameworkThread::postDelayedTask(
      kThreadWorker, [&] { ran.set_value(std::chrono::steady_clock::now()); }, 30ms);
  auto when = ran.get_future();
  ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
  // The time is taken before the post, so the measured span covers at least the full delay.
  EXPECT_GE(when.get() - posted, 30ms);
}

TEST(FrameworkThreadTest, RepeatedTaskRunsUntilCancelledFromItsOwnThread) {
  TestThread thread(kThreadWorker);
  ASSERT_TRUE(thread.start());
  std::atomic<int> runs{0};
  std::promise<void> done;
  RepeatedTaskHandle handle;
  std::mutex handleMutex;
  // Holding handleMutex while handle is assigned keeps the first run from reading handle before
  // postRepeatedTask has returned it. Each run blocks on the lock until hold.unlock().
  std::unique_lock hold(handleMutex);
  handle = FrameworkThread::postRepeatedTask(
      kThreadWorker,
      [&] {
        std::lock_guard lock(handleMutex);
        if (++runs == 5) {
          // Cancelled from inside the task, on the worker itself.
          handle.cancel();
          done.set_value();
        }
      },
      2ms);
  EXPECT_TRUE(handle.active());
  hold.unlock();
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(handle.active());
  // Wait for a few more periods: a cancelled task must not run again.
  std::this_thread::sleep_for(20ms);
  // drain makes sure any run already queued has finished before the count is checked.
  drain(kThreadWorker);
  EXPECT_EQ(runs.load(), 5);
}

TEST(FrameworkThreadTest, RepeatedTaskEndsWithItsThread) {
  auto thread = std::make_unique<TestThread>(kThreadWorker);
  ASSERT_TRUE(thread->start());
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  std::promise<void> twice;
  std::atomic<int> runs{0};
  FrameworkThread::postRepeatedTask(
      kThreadWorker,
      [keep = std::move(alive), &runs, &twice] {
        if (++runs == 2)
          twice.set_value();
      },
      1ms);
  ASSERT_EQ(twice.get_future().wait_for(10s), std::future_status::ready);
  thread->stop();
  // The closure (and what it captured) is released when the thread ends.
  EXPECT_TRUE(watch.expired());
  // runs must not grow after stop: no further period fires.
  const int after = runs.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runs.load(), after);
}

TEST(FrameworkThreadTest, TasksQueuedBehindQuitAreDroppedAndReleased) {
  TestThread thread(kThreadWorker);
  ASSERT_TRUE(thread.start());
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool ranLater = false;
  // quit is requested from inside the first task, so the second task, already queued, is left
  // behind.
  FrameworkThread::postTask(kThreadWorker, [&thread] { thread.quit(); });
  FrameworkThread::postTask(kThreadWorker, [&ranLater, t = std::move(token)] { ranLater = true; });
  thread.stop();
  EXPECT_FALSE(ranLater);
  // Dropped without running, its captured token is still destroyed by the time stop returns.
  EXPECT_TRUE(watch.expired());
}

TEST(FrameworkThreadTest, UiThreadRunsOnTheCallingThreadWithTheDefaultContext) {
  TestThread ui(kThreadUI);
  std::vector<int> order;
  // Posting before the loop runs fails: the id is not registered yet.
  EXPECT_FALSE(FrameworkThread::postTask(kThreadUI, [] {}));
  std::thread helper([&] {
    // The helper spins until runOnCurrentThread has registered kThreadUI, since posting before
    // that fails.
    while (!FrameworkThread::postTask(kThreadUI, [&] { order.push_back(1); }))
      std::this_thread::yield();
    FrameworkThread::postDelayedTask(
        kThreadUI,
        [&] {
          order.push_back(2);
          // Quitting from the delayed task ends runOnCurrentThread, which then returns to the test
          // body.
          ui.quit();
        },
        5ms);
  });
  ui.runOnCurrentThread();
  helper.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ui.initId.load(), kThreadUI);
  EXPECT_EQ(ui.cleanupId.load(), kThreadUI);
  EXPECT_EQ(FrameworkThread::currentThreadId(), -1);
}

TEST(FrameworkThreadTest, QuitBeforeTheLoopRunsEndsItAtOnce) {
  struct QuitInInit : FrameworkThread {
    QuitInInit() : FrameworkThread("q", kThreadWorker) {}
    ~QuitInInit() override { stop(); }
    // quit during init: start still succeeds, and the loop ends without waiting for any task.
    void init() override { quit(); }
  } thread;
  ASSERT_TRUE(thread.start());
  thread.stop();
  EXPECT_FALSE(thread.running());
}

// A thread whose set-up waits for the test to let it go.
class GatedThread : public FrameworkThread {
 public:
  GatedThread() : FrameworkThread("GatedThread", kThreadWorker) {}
  // Opens the gate before stopping, so a thread still blocked in init can finish and be joined.
  ~GatedThread() override {
    open();
    stop();
  }
  void open() {
    std::lock_guard lock(m_);
    opened_ = true;
    cv_.notify_all();
  }
  std::atomic<bool> initDone{false};
  std::atomic<bool> cleanedUp{false};

 protected:
  void init() override {
    std::unique_lock lock(m_);
    // init blocks here until open(), keeping the thread in set-up for as long as the test needs;
    // the predicate ignores spurious wake-ups.
    cv_.wait(lock, [this] { return opened_; });
    initDone = true;
  }
  void cleanup() override { cleanedUp = true; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool opened_ = false;
};

TEST(FrameworkThreadTest, StartInBackgroundReturnsBeforeInitAndQueuesTasksBehindIt) {
  GatedThread thread;
  // Returns although init() cannot finish yet; the id takes tasks at once.
  ASSERT_TRUE(thread.startInBackground());
  EXPECT_TRUE(thread.running());
  // Both kinds of start fail while the background start is in effect.
  EXPECT_FALSE(thread.startInBackground());
  EXPECT_FALSE(thread.start());
  std::vector<int> order;
  std::promise<bool> sawInit;
  ASSERT_TRUE(FrameworkThread::postTask(kThreadWorker, [&] {
    order.push_back(1);
    // True only if the task ran on the thread after init had finished.
    sawInit.set_value(thread.initDone.load() && thread.isCurrent());
  }));
  ASSERT_TRUE(FrameworkThread::postTask(kThreadWorker, [&] { order.push_back(2); }));
  // Still inside init: the posted tasks are queued, not run.
  EXPECT_FALSE(thread.initDone.load());
  thread.open();
  std::future<bool> seen = sawInit.get_future();
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  // The tasks ran on the thread, after its set-up, in the order they were posted.
  EXPECT_TRUE(seen.get());
  drain(kThreadWorker);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  thread.stop();
  EXPECT_TRUE(thread.cleanedUp.load());
  EXPECT_FALSE(thread.running());
  EXPECT_FALSE(FrameworkThread::postTask(kThreadWorker, [] {}));
}

TEST(FrameworkThreadTest, StopDuringABackgroundInitEndsTheThreadWithoutRunningTheQueue) {
  bool ran = false;
  {
    GatedThread thread;
    ASSERT_TRUE(thread.startInBackground());
    ASSERT_TRUE(FrameworkThread::postTask(kThreadWorker, [&] { ran = true; }));
    // quit comes while init is still blocked. After open, init completes and cleanup runs, but the
    // queued task is dropped.
    thread.quit();
    thread.open();
    thread.stop();
    EXPECT_TRUE(thread.initDone.load());
    EXPECT_TRUE(thread.cleanedUp.load());
    EXPECT_FALSE(thread.running());
  }
  // Checked after the thread's scope has ended, once nothing can run the task any more.
  EXPECT_FALSE(ran);
}

// A minimal SupportWeakCallback owner; value gives the getter closure something to return.
class Owner : public SupportWeakCallback {
 public:
  int value = 7;
};

TEST(WeakCallbackTest, ClosureDoesNothingOnceItsOwnerIsGone) {
  int calls = 0;
  auto owner = std::make_unique<Owner>();
  // toWeakCallback wraps the lambda so that calls made after the owner is destroyed do nothing.
  auto callback = owner->toWeakCallback([&calls](int add) { calls += add; });
  // The closure holds its own copy of the value: the owner's weak flag, not the closure, is what
  // is under test, and an optimiser cannot prove a raw pointer to the owner is never read late.
  auto value = std::make_shared<int>(owner->value);
  auto getter = owner->toWeakCallback([value] { return *value; });
  // The copy into std::function keeps the weak check, so asFunction also stops once the owner is
  // gone.
  std::function<void(int)> asFunction = callback;
  callback(2);
  asFunction(3);
  EXPECT_EQ(getter(), 7);
  owner.reset();
  callback(100);
  asFunction(100);
  // Only the 2 and 3 added before the reset count, making 5.
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(callback.expired());
  EXPECT_EQ(getter(), 0);  // a value-returning closure yields a default value
}

TEST(WeakCallbackTest, CancelExpiresEarlierClosuresOnly) {
  Owner owner;
  int calls = 0;
  auto before = owner.toWeakCallback([&] { ++calls; });
  // cancelWeakCallbacks expires the closures made before it. after gets a fresh flag, so only it
  // increments calls.
  owner.cancelWeakCallbacks();
  auto after = owner.toWeakCallback([&] { ++calls; });
  before();
  after();
  EXPECT_EQ(calls, 1);
}

TEST(WeakCallbackTest, ReplyPostedToAThreadIsDroppedWhenTheOwnerDiesFirst) {
  TestThread thread(kThreadWorker);
  ASSERT_TRUE(thread.start());
  bool ran = false;
  std::promise<void> gate;
  auto owner = std::make_unique<Owner>();
  auto gateFuture = gate.get_future().share();
  // The gate blocks the worker until the reply and the reset are both queued. The reply comes
  // before the reset, so it still finds its owner.
  FrameworkThread::postTask(kThreadWorker, [gateFuture] { gateFuture.wait(); });
  FrameworkThread::postTask(kThreadWorker, owner->toWeakCallback([&] { ran = true; }));
  FrameworkThread::postTask(kThreadWorker, [&owner] { owner.reset(); });
  gate.set_value();
  drain(kThreadWorker);
  EXPECT_TRUE(ran);  // the owner still lived when its reply ran
  // A window closing before its reply arrives: the reply is dropped.
  auto second = std::make_unique<Owner>();
  bool ranSecond = false;
  auto reply = second->toWeakCallback([&] { ranSecond = true; });
  // This time the reset is queued before the reply, so the reply finds its owner gone.
  FrameworkThread::postTask(kThreadWorker, [&second] { second.reset(); });
  FrameworkThread::postTask(kThreadWorker, reply);
  drain(kThreadWorker);
  EXPECT_FALSE(ranSecond);
}

}  // namespace
}  // namespace nbase
