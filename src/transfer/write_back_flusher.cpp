/*
 * Counts the bytes handed to write-back for each file. Each time a step's worth has gathered, it
 * queues a duplicated descriptor for a lazily started thread, which runs fdatasync on it and
 * closes it. drain waits for that thread to go idle; the destructor stops it.
 */
#include "transfer/write_back_flusher.h"

#include <fcntl.h>
#include <unistd.h>

namespace arden {

WriteBackFlusher::~WriteBackFlusher() {
  std::deque<int> left;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
    // Taking the queue under the lock makes run see stop_ and return without syncing those
    // descriptors.
    left.swap(queue_);
  }
  work_.notify_all();
  if (thread_.joinable())
    thread_.join();
  // Shutting down must not wait for the disk: what is not flushed yet the kernel writes anyway.
  for (int fd : left)
    ::close(fd);
}

void WriteBackFlusher::wroteBack(const std::string& filePath, int fd, int64_t bytes) {
  if (fd < 0 || bytes <= 0)
    return;
  std::lock_guard<std::mutex> guard(mutex_);
  int64_t& pending = pending_[filePath];
  pending += bytes;
  if (pending < step_ || stop_)
    return;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0)
    return;  // out of descriptors: the flush is a speed-up, the next step tries again
  // The count restarts at zero: with a 64 MiB step, 40 then 30 MiB queue one flush and leave 0,
  // not 6 MiB.
  pending = 0;
  queue_.push_back(copy);
  if (!thread_.joinable())
    thread_ = std::thread([this] { run(); });
  work_.notify_one();
}

void WriteBackFlusher::forget(const std::string& filePath) {
  std::lock_guard<std::mutex> guard(mutex_);
  pending_.erase(filePath);
}

int64_t WriteBackFlusher::flushes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return flushes_;
}

void WriteBackFlusher::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || stop_; });
}

void WriteBackFlusher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_)
      return;
    const int fd = queue_.front();
    queue_.pop_front();
    busy_ = true;
    // Unlocked while syncing, so wroteBack is never held up waiting for the disk.
    lock.unlock();
    ::fdatasync(fd);
    ::close(fd);
    lock.lock();
    busy_ = false;
    ++flushes_;
    if (queue_.empty())
      idle_.notify_all();
  }
}

}  // namespace arden
