#include "base/framework_thread.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace nbase {

namespace {

// Guards the id table and, through it, every registered thread's loop while a task is queued.
// Never destroyed: threads of static objects may still post while the process exits.
std::mutex& registryMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<int, FrameworkThread*>& registry() {
  static auto* r = new std::map<int, FrameworkThread*>;
  return *r;
}
thread_local FrameworkThread* tCurrent = nullptr;

}  // namespace

void RepeatedTaskHandle::cancel() {
  if (cancelled_)
    cancelled_->store(true);
}

bool RepeatedTaskHandle::active() const {
  return cancelled_ && !cancelled_->load();
}

struct FrameworkThread::Loop {
  struct Timer {
    Task task;
    int64_t periodUs = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  struct Source {
    GSource base;
    Loop* loop;
  };

  GMainContext* context = nullptr;
  GMainLoop* mainLoop = nullptr;
  GSource* source = nullptr;
  std::atomic<bool>* quitRequested = nullptr;

  std::mutex mutex;  // guards the two queues and the sequence counter
  std::deque<Task> immediate;
  std::map<std::pair<int64_t, uint64_t>, Timer> timers;  // (deadline us, sequence) -> timer
  uint64_t sequence = 0;

  // Ready when a posted task waits or the earliest deadline has passed; otherwise the poll
  // timeout reaches that deadline (rounded up to whole milliseconds).
  bool ready(gint* timeout) {
    std::lock_guard lock(mutex);
    if (!immediate.empty()) {
      if (timeout)
        *timeout = 0;
      return true;
    }
    if (timers.empty()) {
      if (timeout)
        *timeout = -1;
      return false;
    }
    const int64_t remaining = timers.begin()->first.first - g_get_monotonic_time();
    if (remaining <= 0) {
      if (timeout)
        *timeout = 0;
      return true;
    }
    if (timeout)
      *timeout = static_cast<gint>((remaining + 999) / 1000);
    return false;
  }

  void dispatch() {
    std::deque<Task> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(immediate);
    }
    for (auto& task : batch) {
      if (quitRequested->load())
        return;
      task();
    }
    // Only timers due when this pass began, so a late repeated task cannot starve the loop.
    const int64_t now = g_get_monotonic_time();
    for (;;) {
      if (quitRequested->load())
        return;
      std::pair<int64_t, uint64_t> key;
      Timer timer;
      {
        std::lock_guard lock(mutex);
        if (timers.empty() || timers.begin()->first.first > now)
          return;
        auto it = timers.begin();
        key = it->first;
        timer = std::move(it->second);
        timers.erase(it);
      }
      if (timer.cancelled && timer.cancelled->load())
        continue;
      timer.task();
      if (timer.periodUs <= 0 || (timer.cancelled && timer.cancelled->load()))
        continue;
      // The next deadline follows the previous one; periods missed entirely are skipped rather
      // than run in a burst.
      int64_t next = key.first + timer.periodUs;
      const int64_t after = g_get_monotonic_time();
      if (next <= after)
        next += ((after - next) / timer.periodUs + 1) * timer.periodUs;
      std::lock_guard lock(mutex);
      timers.emplace(std::make_pair(next, sequence++), std::move(timer));
    }
  }

  static gboolean prepareFn(GSource* s, gint* timeout) {
    Loop* loop = reinterpret_cast<Source*>(s)->loop;
    // A quit() that came before g_main_loop_run started would otherwise be lost.
    if (loop->quitRequested->load())
      g_main_loop_quit(loop->mainLoop);
    return loop->ready(timeout);
  }
  static gboolean checkFn(GSource* s) { return reinterpret_cast<Source*>(s)->loop->ready(nullptr); }
  static gboolean dispatchFn(GSource* s, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(s)->loop->dispatch();
    return G_SOURCE_CONTINUE;
  }

  Loop(GMainContext* ctx, std::atomic<bool>* quitFlag) : context(ctx), quitRequested(quitFlag) {
    g_main_context_ref(context);
    mainLoop = g_main_loop_new(context, FALSE);
    static GSourceFuncs funcs = {prepareFn, checkFn, dispatchFn, nullptr, nullptr, nullptr};
    source = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->loop = this;
    g_source_attach(source, context);
  }

  ~Loop() {
    g_source_destroy(source);
    g_source_unref(source);
    g_main_loop_unref(mainLoop);
    g_main_context_unref(context);
  }

  void wake() { g_main_context_wakeup(context); }
};

FrameworkThread::FrameworkThread(std::string name, int id) : name_(std::move(name)), id_(id) {}

FrameworkThread::~FrameworkThread() {
  stop();
}

bool FrameworkThread::isCurrent() const {
  return tCurrent == this;
}

FrameworkThread* FrameworkThread::current() {
  return tCurrent;
}

int FrameworkThread::currentThreadId() {
  return tCurrent ? tCurrent->id_ : -1;
}

std::unique_ptr<FrameworkThread::Loop> FrameworkThread::makeLoop(bool useDefaultContext) {
  GMainContext* context = useDefaultContext ? g_main_context_default() : g_main_context_new();
  auto loop = std::make_unique<Loop>(context, &quitRequested_);
  if (!useDefaultContext)
    g_main_context_unref(context);  // the loop holds its own reference
  return loop;
}

void FrameworkThread::registerLoop(std::unique_ptr<Loop> loop) {
  {
    std::lock_guard lock(registryMutex());
    loop_ = std::move(loop);
    registry()[id_] = this;
  }
  running_.store(true);
}

void FrameworkThread::runRegisteredLoop(const std::function<void()>& afterInit) {
  // Only this thread replaces loop_ from here on, so it is read without the lock.
  GMainContext* context = loop_->context;
  GMainLoop* mainLoop = loop_->mainLoop;
  const bool ownContext = context != g_main_context_default();
  if (ownContext)
    g_main_context_push_thread_default(context);
  FrameworkThread* previous = tCurrent;
  tCurrent = this;
  init();
  if (afterInit)
    afterInit();
  if (!quitRequested_.load())
    g_main_loop_run(mainLoop);
  cleanup();
  std::unique_ptr<Loop> finished;
  {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(id_);
    if (it != registry().end() && it->second == this)
      registry().erase(it);
    finished = std::move(loop_);
  }
  running_.store(false);
  // Queued closures are destroyed here, on the thread that would have run them; the context
  // outlives them through the thread-default reference.
  finished.reset();
  tCurrent = previous;
  if (ownContext)
    g_main_context_pop_thread_default(context);
}

void FrameworkThread::runOnCurrentThread() {
  quitRequested_.store(false);
  registerLoop(makeLoop(id_ == kThreadUI));
  runRegisteredLoop(nullptr);
}

bool FrameworkThread::start() {
  if (running_.load() || thread_.joinable())
    return false;
  quitRequested_.store(false);
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  thread_ = std::thread([this, &m, &cv, &started] {
    registerLoop(makeLoop(false));
    runRegisteredLoop([&] {
      std::lock_guard lock(m);
      started = true;
      cv.notify_one();
    });
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return started; });
  return true;
}

bool FrameworkThread::startInBackground() {
  if (running_.load() || thread_.joinable())
    return false;
  quitRequested_.store(false);
  // Registered here, so that what is posted from now on waits in the queue for init().
  registerLoop(makeLoop(false));
  thread_ = std::thread([this] { runRegisteredLoop(nullptr); });
  return true;
}

void FrameworkThread::quit() {
  quitRequested_.store(true);
  std::lock_guard lock(registryMutex());
  if (loop_) {
    g_main_loop_quit(loop_->mainLoop);
    g_main_context_wakeup(loop_->context);
  }
}

void FrameworkThread::stop() {
  quit();
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id())
    thread_.join();
}

bool FrameworkThread::enqueue(Task task,
                              int64_t delayUs,
                              int64_t periodUs,
                              std::shared_ptr<std::atomic<bool>> cancelled) {
  // Called with the registry lock held, so loop_ stays alive.
  if (!loop_ || !task)
    return false;
  {
    std::lock_guard lock(loop_->mutex);
    if (delayUs < 0) {
      loop_->immediate.push_back(std::move(task));
    } else {
      const int64_t deadline = g_get_monotonic_time() + delayUs;
      loop_->timers.emplace(std::make_pair(deadline, loop_->sequence++),
                            Loop::Timer{std::move(task), periodUs, std::move(cancelled)});
    }
  }
  loop_->wake();
  return true;
}

bool FrameworkThread::postTo(int id,
                             Task task,
                             int64_t delayUs,
                             int64_t periodUs,
                             std::shared_ptr<std::atomic<bool>> cancelled) {
  std::lock_guard lock(registryMutex());
  auto it = registry().find(id);
  if (it == registry().end())
    return false;
  return it->second->enqueue(std::move(task), delayUs, periodUs, std::move(cancelled));
}

bool FrameworkThread::postTask(int id, Task task) {
  return postTo(id, std::move(task), -1, 0, nullptr);
}

bool FrameworkThread::postDelayedTask(int id, Task task, std::chrono::milliseconds delay) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
  return postTo(id, std::move(task), us < 0 ? 0 : us, 0, nullptr);
}

RepeatedTaskHandle FrameworkThread::postRepeatedTask(int id,
                                                     Task task,
                                                     std::chrono::milliseconds period) {
  int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(period).count();
  if (us <= 0)
    us = 1000;  // a zero period would spin the loop
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (!postTo(id, std::move(task), us, us, cancelled))
    return RepeatedTaskHandle();
  return RepeatedTaskHandle(std::move(cancelled));
}

}  // namespace nbase
