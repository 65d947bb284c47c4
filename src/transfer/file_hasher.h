#pragma once

// Hashes files while they download. A background thread reads the part of each tracked file that
// is final (every byte before the lowest unfinished range) and feeds it to MD5, so the check when
// the last range lands only has to hash what arrived last instead of the whole file. Files that
// came whole in memory are gathered for a moment and hashed together, one per vector lane.
//
// Thread: track, advance, forget and finish are called by the worker thread; the hashing thread is
// private. Jobs are shared between the two because either may be the last one to use a job.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace arden {

class Md5Lanes;

class FileHasher {
 public:
  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // Starts hashing filePath from byte 0; replaces an earlier job for the same path.
  void track(const std::string& filePath, int64_t fileSize);
  bool tracked(const std::string& filePath);
  // Bytes [0, end) of the file will not change any more.
  void advance(const std::string& filePath, int64_t end);
  void forget(const std::string& filePath);
  // Hashes the rest, waits for it and returns the MD5 of the file's first fileSize bytes. False
  // when the file is not tracked or could not be read.
  bool finish(const std::string& filePath, std::string& md5);

  // Asynchronous end of a file: the rest is hashed on the hashing thread, so the worker thread
  // keeps driving transfers meanwhile. close() starts a job from byte 0 when the file is not
  // tracked; poll() gives 0 while the digest is pending, 1 with md5 set, -1 when the file could
  // not be read; cancel() drops a ticket's work.
  struct Job;
  using Ticket = std::shared_ptr<Job>;
  Ticket close(const std::string& filePath, int64_t fileSize);
  // The same for bytes already in memory (all of a file that came whole): nothing is read back.
  Ticket closeBytes(std::string bytes);
  int poll(const Ticket& ticket, std::string& md5);
  void cancel(const Ticket& ticket);
  // Waits until a closed job ends or the time-out passes.
  void waitForResult(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<Job> newJob(const std::string& filePath, int64_t fileSize);
  // Marks the job whole and hands it to the hashing thread.
  Ticket queueClosed(std::shared_ptr<Job> job);
  // Moves files waiting for a lane into the free ones.
  void fillLanes(Md5Lanes& lanes, std::map<uint64_t, std::shared_ptr<Job>>& inLanes);
  void run();

  std::mutex mutex_;  // guards jobs_, stop_ and every job's counters
  std::condition_variable work_, progress_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::vector<std::shared_ptr<Job>> closing_;  // closed jobs whose digest is not final yet
  std::deque<std::shared_ptr<Job>> waiting_;   // files that came whole in memory, not in a lane
  int64_t waitingBytes_ = 0;
  const int lanes_;     // files the processor hashes side by side
  int freeLanes_;       // set by the hashing thread
  bool hurry_ = false;  // someone waits for a result: lanes run however few are busy
  uint64_t nextTag_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace arden
