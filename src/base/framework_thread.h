#pragma once

// Named threads with a task queue, built on GLib's main loop. Thread 0 (UI) runs on the process's
// initial thread with the default GMainContext, so GTK events are dispatched by the same loop;
// other threads get a GMainContext of their own, pushed as their thread default.
//
// Tasks are posted by thread id from any thread. A task posted to an id that is not registered is
// dropped and the post returns false. Posted tasks run in FIFO order; delayed and repeated tasks
// run at absolute deadlines, so a repeated task keeps its period without drift.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace nbase {

enum ThreadId : int { kThreadUI = 0, kThreadWorker = 1 };

// Stops a repeated task. Copies share the task; cancelling on the owning thread takes effect
// before the next run, cancelling elsewhere at the latest after a run in progress.
class RepeatedTaskHandle {
 public:
  RepeatedTaskHandle() = default;
  void cancel();
  // True while the task is scheduled and not cancelled.
  bool active() const;

 private:
  friend class FrameworkThread;
  explicit RepeatedTaskHandle(std::shared_ptr<std::atomic<bool>> cancelled)
      : cancelled_(std::move(cancelled)) {}
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class FrameworkThread {
 public:
  using Task = std::function<void()>;

  FrameworkThread(std::string name, int id);
  // A derived class whose thread may still be running must call stop() in its own destructor, so
  // that cleanup() never runs on a half-destroyed object.
  virtual ~FrameworkThread();
  FrameworkThread(const FrameworkThread&) = delete;
  FrameworkThread& operator=(const FrameworkThread&) = delete;

  // Runs the loop on the calling thread until quit(); the id is registered from before init()
  // until after cleanup().
  void runOnCurrentThread();
  // Spawns a thread running the loop; returns once init() has run there. False when already
  // running.
  bool start();
  // Spawns a thread running the loop and returns at once, registered: tasks posted from now on
  // run there after init(), in order. For a thread whose set-up need not hold up the caller.
  // False when already running.
  bool startInBackground();
  // Asks the loop to end; callable from any thread. Tasks not yet run are dropped.
  void quit();
  // quit() and, for a thread made by start(), wait for it to end. From the thread itself: quit().
  void stop();

  int id() const { return id_; }
  const std::string& name() const { return name_; }
  bool isCurrent() const;
  bool running() const { return running_.load(); }

  static bool postTask(int id, Task task);
  static bool postDelayedTask(int id, Task task, std::chrono::milliseconds delay);
  // Runs the task every period, first after one period, until cancelled or the thread ends.
  // Returns an inactive handle when the id is not registered.
  static RepeatedTaskHandle postRepeatedTask(int id, Task task, std::chrono::milliseconds period);
  // The id of the framework thread running the caller, or -1.
  static int currentThreadId();
  static FrameworkThread* current();

 protected:
  // Runs on the thread, before the loop starts; the id is already registered.
  virtual void init() {}
  // Runs on the thread, after the loop has ended; the id is still registered.
  virtual void cleanup() {}

 private:
  struct Loop;
  std::unique_ptr<Loop> makeLoop(bool useDefaultContext);
  void registerLoop(std::unique_ptr<Loop> loop);
  void runRegisteredLoop(const std::function<void()>& afterInit);
  bool enqueue(Task task,
               int64_t delayUs,
               int64_t periodUs,
               std::shared_ptr<std::atomic<bool>> cancelled);
  static bool postTo(int id,
                     Task task,
                     int64_t delayUs,
                     int64_t periodUs,
                     std::shared_ptr<std::atomic<bool>> cancelled);

  const std::string name_;
  const int id_;
  std::atomic<bool> running_{false};
  std::atomic<bool> quitRequested_{false};
  std::unique_ptr<Loop> loop_;  // guarded by the registry lock while registered
  std::thread thread_;
};

}  // namespace nbase
