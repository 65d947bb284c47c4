/*
 * Runs each modal dialog on its own thread and keeps those threads in one process-wide list
 * guarded by a mutex. Each thread sets a shared done flag as its last step. doModal uses that flag
 * to join finished threads before adding a new one, and waitAll and the destructor join them all.
 */
#include "ui/toolkit/hosts/modal_runner.h"

namespace nim_comp {

AsyncModalRunnerManager& AsyncModalRunnerManager::instance() {
  static AsyncModalRunnerManager manager;
  return manager;
}

AsyncModalRunnerManager::~AsyncModalRunnerManager() {
  waitAll();
}

bool AsyncModalRunnerManager::doModal(std::unique_ptr<ModalWndBase> dialog) {
  if (!dialog)
    return false;
  reapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mutex_);
  // The dialog is destroyed on its own thread before done turns true, so joining a reaped runner
  // waits for nothing.
  runners_.push_back({std::thread([d = std::move(dialog), done]() mutable {
                        d->showModal();
                        d.reset();
                        done->store(true);
                      }),
                      done});
  return true;
}

int AsyncModalRunnerManager::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Runner& r : runners_)
    n += r.done->load() ? 0 : 1;
  return n;
}

void AsyncModalRunnerManager::reapFinished() {
  std::vector<Runner> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = runners_.begin(); it != runners_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = runners_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Runner& r : finished)
    r.thread.join();
}

void AsyncModalRunnerManager::waitAll() {
  std::vector<Runner> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(runners_);
  }
  for (Runner& r : all)
    r.thread.join();
}

}  // namespace nim_comp
