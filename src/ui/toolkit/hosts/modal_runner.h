#pragma once

// Dialogs that block in a system call run on a thread of their own so the UI thread keeps
// running; such a dialog posts its result to the UI thread (thread 0) itself.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nim_comp {

class ModalWndBase {
 public:
  // Runs the dialog to its end on the calling thread and reports through the dialog's own
  // callback.
  virtual void showModal() = 0;
  virtual ~ModalWndBase() = default;
};

class AsyncModalRunnerManager {
 public:
  static AsyncModalRunnerManager& instance();
  // Starts the dialog on a new thread; the runner owns it until showModal returns.
  bool doModal(std::unique_ptr<ModalWndBase> dialog);
  // Dialogs still running.
  int running() const;
  // Waits for every running dialog (at shutdown).
  void waitAll();
  ~AsyncModalRunnerManager();

 private:
  struct Runner {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapFinished();
  mutable std::mutex mutex_;  // guards runners_
  std::vector<Runner> runners_;
};

}  // namespace nim_comp
