#include "transfer/file_hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <openssl/evp.h>

namespace arden {

namespace {
constexpr int64_t kChunk = 1 << 20;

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
  bool busy = false;   // the hashing thread is reading a chunk
  bool failed = false;
  bool closed = false;  // the whole file is final; the thread finishes the digest
  bool done = false;    // closed and md5 holds the digest (unless failed)
  std::string md5;
  std::string bytes;  // the file itself when it is hashed from memory
  bool inMemory = false;
  int fd = -1;
  EVP_MD_CTX* ctx = nullptr;

  ~Job() {
    if (fd >= 0)
      ::close(fd);
    if (ctx)
      EVP_MD_CTX_free(ctx);
  }
};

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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->ready = job->size;
    job->closed = true;
    closing_.push_back(job);
    if (!thread_.joinable())
      thread_ = std::thread(&FileHasher::run, this);
  }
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
  auto job = newJob("", static_cast<int64_t>(bytes.size()));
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
  if (pending())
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

void FileHasher::run() {
  std::vector<char> buffer(kChunk);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    std::shared_ptr<Job> job;
    // Closed jobs first: the worker waits for their digests.
    for (auto it = closing_.begin(); it != closing_.end();) {
      Job& j = **it;
      if (j.failed || j.hashed >= j.size) {
        if (!j.failed)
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
      if (!job)
        job = *it;
      ++it;
    }
    for (auto it = jobs_.begin(); !job && it != jobs_.end(); ++it) {
      if (!it->second->failed &&
          worthReading(it->second->ready, it->second->hashed, it->second->size))
        job = it->second;
    }
    if (!job) {
      work_.wait(lock);
      continue;
    }
    job->busy = true;
    const int64_t offset = job->hashed;
    const int64_t want = std::min(kChunk, job->ready - job->hashed);
    lock.unlock();
    ssize_t n = 0;
    if (job->inMemory) {
      // Only this thread touches the bytes until the job is done.
      n = static_cast<ssize_t>(want);
      EVP_DigestUpdate(job->ctx, job->bytes.data() + offset, static_cast<size_t>(n));
    } else {
      if (job->fd < 0)
        job->fd = ::open(job->path.c_str(), O_RDONLY | O_CLOEXEC);
      n = job->fd < 0 ? -1 : ::pread(job->fd, buffer.data(), static_cast<size_t>(want), offset);
      if (n > 0)
        EVP_DigestUpdate(job->ctx, buffer.data(), static_cast<size_t>(n));
    }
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
