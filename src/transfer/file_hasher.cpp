#include "transfer/file_hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <openssl/evp.h>

#include "manifest/md5_lanes.h"

namespace arden {

namespace {
constexpr int64_t kChunk = 1 << 20;
// Lanes that are not all busy wait this long for more files before they run anyway: a step costs
// the same however many lanes are busy.
constexpr auto kLaneWait = std::chrono::milliseconds(2);
// Files waiting for a lane wake the thread once they hold this much memory.
constexpr int64_t kWaitingBytes = 8 << 20;

// The thread is woken for whole chunks only: waking it for every small write costs a context
// switch each time and starves the transfers of CPU. finish() hashes whatever is left.
bool worthReading(int64_t ready, int64_t hashed, int64_t size) {
  return hashed < ready && (ready - hashed >= kChunk || ready == size);
}

// Lower-case hex of the digest; empty when it cannot be finalised.
std::string digestText(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1)
    return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}
}  // namespace

struct FileHasher::Job {
  std::string path;
  int64_t size = 0;
  int64_t ready = 0;   // bytes that are final
  int64_t hashed = 0;  // bytes fed to the digest
  bool busy = false;   // the hashing thread is reading a chunk or has the file in a lane
  bool failed = false;
  bool closed = false;  // the whole file is final; the thread finishes the digest
  bool done = false;    // closed and md5 holds the digest (unless failed)
  std::string md5;
  std::string bytes;      // the file itself when it is hashed from memory
  bool inMemory = false;  // hashed in a batch, never by chunks
  int fd = -1;
  EVP_MD_CTX* ctx = nullptr;

  ~Job() {
    if (fd >= 0)
      ::close(fd);
    if (ctx)
      EVP_MD_CTX_free(ctx);
  }
};

FileHasher::FileHasher() : lanes_(md5LaneCount(md5BestUnit())), freeLanes_(lanes_) {}

FileHasher::~FileHasher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

std::shared_ptr<FileHasher::Job> FileHasher::newJob(const std::string& filePath, int64_t fileSize) {
  auto job = std::make_shared<Job>();
  job->path = filePath;
  job->size = fileSize;
  job->ctx = EVP_MD_CTX_new();
  if (!job->ctx || EVP_DigestInit_ex(job->ctx, EVP_md5(), nullptr) != 1)
    job->failed = true;
  return job;
}

void FileHasher::track(const std::string& filePath, int64_t fileSize) {
  auto job = newJob(filePath, fileSize);
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_[filePath] = std::move(job);
  if (!thread_.joinable())
    thread_ = std::thread(&FileHasher::run, this);
}

FileHasher::Ticket FileHasher::queueClosed(std::shared_ptr<Job> job) {
  bool wake = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->ready = job->size;
    job->closed = true;
    closing_.push_back(job);
    if (job->inMemory) {
      // The thread is woken to start the lanes' wait or to fill them, not for each file: a
      // wake-up per small file costs more than hashing it.
      waiting_.push_back(job);
      waitingBytes_ += job->size;
      const int count = static_cast<int>(waiting_.size());
      wake = count >= freeLanes_ || waitingBytes_ >= kWaitingBytes ||
             (freeLanes_ == lanes_ && count == 1);
    }
    if (!thread_.joinable())
      thread_ = std::thread(&FileHasher::run, this);
  }
  if (wake)
    work_.notify_one();
  return job;
}

FileHasher::Ticket FileHasher::close(const std::string& filePath, int64_t fileSize) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = jobs_.find(filePath); it != jobs_.end()) {
      job = std::move(it->second);
      jobs_.erase(it);
    }
  }
  if (!job)
    job = newJob(filePath, fileSize);
  return queueClosed(std::move(job));
}

FileHasher::Ticket FileHasher::closeBytes(std::string bytes) {
  auto job = std::make_shared<Job>();
  job->size = static_cast<int64_t>(bytes.size());
  job->bytes = std::move(bytes);
  job->inMemory = true;
  return queueClosed(std::move(job));
}

int FileHasher::poll(const Ticket& ticket, std::string& md5) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ticket || !ticket->done)
    return ticket ? 0 : -1;
  md5 = ticket->md5;
  return ticket->failed ? -1 : 1;
}

void FileHasher::cancel(const Ticket& ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket)
    ticket->failed = true;
}

void FileHasher::waitForResult(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto pending = [&] {
    for (const auto& j : closing_) {
      if (!j->done)
        return true;
    }
    return false;
  };
  if (!pending())
    return;
  // The caller has nothing else to do: lanes waiting for more files would only keep it idle.
  if (!hurry_ && (!waiting_.empty() || freeLanes_ < lanes_)) {
    hurry_ = true;
    work_.notify_one();
  }
  progress_.wait_for(lock, timeout);
}

bool FileHasher::tracked(const std::string& filePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.count(filePath) != 0;
}

void FileHasher::advance(const std::string& filePath, int64_t end) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(filePath);
    if (it == jobs_.end() || end <= it->second->ready)
      return;
    Job& job = *it->second;
    job.ready = std::min(end, job.size);
    if (job.busy || job.failed || !worthReading(job.ready, job.hashed, job.size))
      return;
  }
  work_.notify_one();
}

void FileHasher::forget(const std::string& filePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.erase(filePath);
}

bool FileHasher::finish(const std::string& filePath, std::string& md5) {
  md5.clear();
  std::shared_ptr<Job> job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = jobs_.find(filePath);
    if (it == jobs_.end())
      return false;
    job = it->second;
    jobs_.erase(it);
    job->ready = job->size;
    work_.notify_one();
    // The job left the map, so the thread only finishes the chunk it may be reading; the rest
    // is hashed here, on the caller's thread.
    progress_.wait(lock, [&] { return !job->busy; });
  }
  std::vector<char> buffer(kChunk);
  while (!job->failed && job->hashed < job->size) {
    if (job->fd < 0)
      job->fd = ::open(job->path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n =
        job->fd < 0
            ? -1
            : ::pread(job->fd, buffer.data(),
                      static_cast<size_t>(std::min(kChunk, job->size - job->hashed)), job->hashed);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      job->failed = true;
      break;
    }
    EVP_DigestUpdate(job->ctx, buffer.data(), static_cast<size_t>(n));
    job->hashed += n;
  }
  if (job->failed)
    return false;
  md5 = digestText(job->ctx);
  return !md5.empty();
}

void FileHasher::fillLanes(Md5Lanes& lanes, std::map<uint64_t, std::shared_ptr<Job>>& inLanes) {
  while (!waiting_.empty() && !lanes.full()) {
    std::shared_ptr<Job> job = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= job->size;
    if (job->failed)
      continue;
    // Only this thread touches a busy job's bytes.
    job->busy = true;
    const uint64_t tag = nextTag_++;
    lanes.add(job->bytes, tag);
    inLanes.emplace(tag, std::move(job));
  }
  freeLanes_ = lanes.lanes() - lanes.busy();
}

void FileHasher::run() {
  std::vector<char> buffer(kChunk);
  Md5Lanes lanes;
  std::map<uint64_t, std::shared_ptr<Job>> inLanes;
  std::vector<Md5Lanes::Digest> ended;
  // Lanes run while at most this many are free and then wait until as many files can fill them:
  // a wake-up per file would cost more than the few steps run with a lane or two idle.
  const int refill = std::max(1, lanes.lanes() / 4);
  // Since when the lanes have held files while waiting for more.
  bool partlyBusy = false;
  std::chrono::steady_clock::time_point partlyBusySince;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    std::shared_ptr<Job> job;
    // Closed jobs first: the worker waits for their digests.
    for (auto it = closing_.begin(); it != closing_.end();) {
      Job& j = **it;
      if (j.busy) {
        ++it;
        continue;
      }
      // A file in memory is whole once its lane gave its digest (even an empty one).
      const bool hashed = j.inMemory ? !j.md5.empty() : j.hashed >= j.size;
      if (j.failed || hashed) {
        if (!j.failed && !j.inMemory)
          j.md5 = digestText(j.ctx);
        j.failed = j.failed || j.md5.empty();
        j.done = true;
        std::string().swap(j.bytes);
        if (j.fd >= 0) {
          ::close(j.fd);
          j.fd = -1;
        }
        it = closing_.erase(it);
        progress_.notify_all();
        continue;
      }
      if (!job && !j.inMemory)
        job = *it;
      ++it;
    }
    fillLanes(lanes, inLanes);
    const auto now = std::chrono::steady_clock::now();
    const bool enough = lanes.busy() > lanes.lanes() - refill;
    if (lanes.busy() == 0 || enough) {
      partlyBusy = false;
    } else if (!partlyBusy) {
      partlyBusy = true;
      partlyBusySince = now;
    }
    if (lanes.busy() > 0 &&
        (enough || hurry_ || (partlyBusy && now - partlyBusySince >= kLaneWait))) {
      lock.unlock();
      ended.clear();
      lanes.runUntilOneEnds(ended);
      lock.lock();
      for (auto& digest : ended) {
        auto it = inLanes.find(digest.tag);
        Job& j = *it->second;
        j.md5 = std::move(digest.md5);
        j.hashed = j.size;
        j.busy = false;
        inLanes.erase(it);
      }
      freeLanes_ = lanes.lanes() - lanes.busy();
      if (lanes.busy() == 0 && waiting_.empty())
        hurry_ = false;
      continue;
    }
    for (auto it = jobs_.begin(); !job && it != jobs_.end(); ++it) {
      if (!it->second->failed &&
          worthReading(it->second->ready, it->second->hashed, it->second->size))
        job = it->second;
    }
    if (!job) {
      if (partlyBusy)
        work_.wait_until(lock, partlyBusySince + kLaneWait);
      else
        work_.wait(lock);
      continue;
    }
    job->busy = true;
    const int64_t offset = job->hashed;
    const int64_t want = std::min(kChunk, job->ready - job->hashed);
    lock.unlock();
    ssize_t n = 0;
    if (job->fd < 0)
      job->fd = ::open(job->path.c_str(), O_RDONLY | O_CLOEXEC);
    n = job->fd < 0 ? -1 : ::pread(job->fd, buffer.data(), static_cast<size_t>(want), offset);
    if (n > 0)
      EVP_DigestUpdate(job->ctx, buffer.data(), static_cast<size_t>(n));
    lock.lock();
    if (n > 0)
      job->hashed += n;
    else if (!(n < 0 && errno == EINTR))
      job->failed = true;
    job->busy = false;
    progress_.notify_all();
  }
}

}  // namespace arden
