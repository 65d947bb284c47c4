#pragma once

// Makes large downloads durable while they arrive. The transfers only start write-back
// (sync_file_range), which never waits; without a flush the whole file would still sit in the
// disk's cache when the install step syncs its list, and that one fsync would wait for all of it
// at the end. A thread of its own waits for each flush, so no transfer or digest ever does.
//
// Thread: wroteBack and forget are called by the worker thread; the flushing thread is private.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace arden {

class WriteBackFlusher {
 public:
  // A file is flushed each time this many more of its bytes have been handed to write-back.
  static constexpr int64_t kDefaultStep = 64ll << 20;

  explicit WriteBackFlusher(int64_t step = kDefaultStep) : step_(step) {}
  ~WriteBackFlusher();
  WriteBackFlusher(const WriteBackFlusher&) = delete;
  WriteBackFlusher& operator=(const WriteBackFlusher&) = delete;

  // Write-back of `bytes` more of filePath was started through fd. Once a step's worth has
  // gathered, a flush of the whole file is queued on a duplicate of fd, so closing fd (or
  // renaming or removing the file) meanwhile is harmless.
  void wroteBack(const std::string& filePath, int fd, int64_t bytes);
  // The file is done or dropped: its count goes; a queued flush still runs.
  void forget(const std::string& filePath);

  // Flushes finished so far (for tests and traces).
  int64_t flushes() const;
  // Waits until nothing is queued or running; for tests.
  void drain();

 private:
  void run();

  const int64_t step_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable work_, idle_;
  std::map<std::string, int64_t> pending_;  // bytes handed to write-back since the last flush
  std::deque<int> queue_;                   // duplicated descriptors to flush, then close
  bool busy_ = false;
  bool stop_ = false;
  int64_t flushes_ = 0;
  std::thread thread_;
};

}  // namespace arden
