// The running side of DownloadManager: the pump, starting range transfers, the libcurl callbacks,
// and what happens when a transfer ends.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/disk_full.h"
#include "manifest/file_util.h"
#include "manifest/safe_write.h"
#include "transfer/clock_check.h"
#include "transfer/download_manager.h"
#include "transfer/network_failure.h"
#include "transfer/transfer_util.h"

namespace arden {

namespace {

constexpr size_t kMaxActive = 5;
constexpr int kMaxIdlePasses = 6;
// Upper bound of one pump, so a steady stream of data cannot hold the worker tick.
constexpr auto kPumpBudget = std::chrono::milliseconds(20);

// Manifest paths may hold blanks and other characters a URL cannot carry as they are.
std::string escapePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string rangeText(const DownloadTask& t) {
  return ":begin:" + std::to_string(t.position) + ":end:" + std::to_string(t.end);
}

// Why a file's last transfer failed, for the sentence the player reads.
NetworkFailure failureKind(CURL* handle,
                           CURLcode result,
                           long status,
                           const char* errorText,
                           const std::string& caBundle,
                           std::string& note) {
  if (result != CURLE_OK) {
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    return transferFailureKind(handle, result, errorText, url ? url : "", caBundle, note);
  }
  char* type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
  return classifyAnswer(status, type ? type : "", "");
}

}  // namespace

void DownloadManager::fillPool() {
  for (int i = 0; i < 5; ++i) {
    CURL* h = curl_easy_init();
    if (!h)
      return;
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_0);
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    applyTlsOptions(h, caBundle_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DownloadManager::writeCallback);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(tuning_.connectTimeoutSeconds));
    // A stalled range is cut after the stall time-out; a slow but moving one runs on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(tuning_.stallTimeoutSeconds));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &DownloadManager::speedCallback);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 500000L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    pool_.push_back(h);
  }
}

CURL* DownloadManager::takeHandle() {
  if (!multi_) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }
  if (pool_.empty())
    fillPool();
  if (pool_.empty())
    return nullptr;
  CURL* h = pool_.back();
  pool_.pop_back();
  return h;
}

void DownloadManager::returnHandle(CURL* handle) {
  pool_.push_back(handle);
}

void DownloadManager::detachTransfer(CURL* handle) {
  // A transfer ended during a pause leaves its handle paused, and libcurl versions that keep the
  // pause across transfers would stall the next range on it. It is lifted while still attached,
  // with the task unhooked first so no buffered data reaches a finished task.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_pause(handle, CURLPAUSE_CONT);
  curl_multi_remove_handle(multi_, handle);
  curl_easy_pause(handle, CURLPAUSE_CONT);
  returnHandle(handle);
}

void DownloadManager::pump() {
  if (!running_ || idle()) {
    // Between sets the folders may be moved or removed: each set reaches them afresh.
    folders_->clear();
    return;
  }
  tick_ = now();
  // Bytes that arrived since the last message are shown even while nothing more arrives.
  if (downloadedBytes_ != reportedBytes_)
    maybeSendProgress();
  const size_t waiting = startQueued();
  if (active_.empty() && verifying_.empty() && waiting > 0 && waiting == queue_.size()) {
    // Every queued range waits for a held-out address: nothing to drive but the clock.
    std::this_thread::sleep_for(kPumpBudget);
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  int idlePasses = 0;
  while (running_ && (!active_.empty() || !verifying_.empty())) {
    releaseHeld();
    if (!active_.empty()) {
      int stillRunning = 0;
      curl_multi_perform(multi_, &stillRunning);
      // Each finished transfer is handled at once and its slot refilled, so one slow range never
      // holds the others back.
      readCompletions();
    }
    const bool verified = collectVerified();
    startQueued();
    if (idle() || std::chrono::steady_clock::now() - started >= kPumpBudget)
      break;
    int fds = 0;
    if (!active_.empty()) {
      if (curl_multi_wait(multi_, nullptr, 0, 1, &fds) != CURLM_OK)
        break;
    } else {
      hasher_->waitForResult(std::chrono::milliseconds(1));
    }
    if (fds == 0 && !verified && ++idlePasses >= kMaxIdlePasses)
      break;
    tick_ = now();
  }
  if (idle())
    folders_->clear();
}

void DownloadManager::releaseHeld() {
  if (paused_)
    return;
  limiter_.refill(now());
  while (!held_.empty() && limiter_.hasTokens()) {
    CURL* handle = held_.front();
    held_.pop_front();
    DownloadTask* task = activeTask(handle);
    if (!task || !task->rateHeld)
      continue;
    task->rateHeld = false;
    // Hands the chunk libcurl kept back to onData at once, which may hold the transfer again.
    releasing_ = task;
    curl_easy_pause(handle, CURLPAUSE_CONT);
    releasing_ = nullptr;
  }
}

bool DownloadManager::collectVerified() {
  bool any = false;
  for (size_t i = 0; running_ && i < verifying_.size();) {
    std::string md5;
    const int result = hasher_->poll(verifying_[i].ticket, md5);
    if (result == 0) {
      ++i;
      continue;
    }
    // Out of the list before any callback, which may cancel everything.
    TaskPtr task = std::move(verifying_[i].task);
    verifying_.erase(verifying_.begin() + static_cast<std::ptrdiff_t>(i));
    any = true;
    flusher_->forget(task->filePath);
    // The digest covers fileSize bytes; a longer file is still wrong.
    struct stat st {};
    const bool sized =
        task->staged()
            ? folders_->probe(task->writeRoot, task->stagePath, st) == 0 && S_ISREG(st.st_mode)
            : ::stat(task->filePath.c_str(), &st) == 0;
    const bool match = result > 0 && md5 == task->md5 && sized && st.st_size == task->fileSize;
    if (match && task->staged() &&
        !folders_->rename(task->writeRoot, task->stagePath, task->filePath)) {
      const int err = errno;
      ::unlink(task->stagePath.c_str());
      const bool full = isDiskFullError(err);
      finishTask(*task, full ? kDownloadDiskFull : kDownloadWriteFailed,
                 full ? "disk full: " + task->filePath
                      : "write failed: " + task->filePath + ": " + std::strerror(err),
                 running_);
      continue;
    }
    if (match) {
      if (task->healing)
        ++healedFiles_;
      finishTask(*task, kDownloadOk, "", running_);
      continue;
    }
    appendTrace(task->path + ":" + task->md5 + "!=" + md5);
    refetch(std::move(task));
  }
  return any;
}

DownloadManager::Route DownloadManager::routeTask(DownloadTask& task) {
  const size_t count = activeAddresses_.size();
  if (task.urlIndex < 0 || static_cast<size_t>(task.urlIndex) >= count)
    return Route::kStart;  // startTask reports it
  const bool midFile = task.position != 0;
  auto usable = [&](const std::string& base) {
    return !policy_.heldOut(base, tick_) && !(midFile && policy_.refusesRanges(base)) &&
           !policy_.servedBadBytes(task.filePath, base);
  };
  if (usable(activeAddresses_[task.urlIndex]))
    return Route::kStart;
  for (size_t i = static_cast<size_t>(task.urlIndex) + 1; i < count; ++i) {
    if (usable(activeAddresses_[i])) {
      task.urlIndex = static_cast<int>(i);
      task.retries = 0;
      return Route::kStart;
    }
  }
  const std::string& base = activeAddresses_[task.urlIndex];
  if (midFile && policy_.refusesRanges(base))
    return Route::kWhole;
  if (policy_.heldOut(base, tick_))
    return Route::kWait;
  return Route::kStart;
}

std::string DownloadManager::baseOf(const DownloadTask& task) const {
  if (task.urlIndex < 0 || static_cast<size_t>(task.urlIndex) >= activeAddresses_.size())
    return "";
  return activeAddresses_[task.urlIndex];
}

bool DownloadManager::moveToNextAddress(DownloadTask& task) {
  task.retries = 0;
  ++task.urlIndex;
  return task.urlIndex >= 0 && static_cast<size_t>(task.urlIndex) < activeAddresses_.size();
}

void DownloadManager::restartWhole(TaskPtr task) {
  const std::string filePath = task->filePath;
  int64_t present = task->fileSize;
  if (auto it = fileRanges_.find(filePath); it != fileRanges_.end()) {
    for (const BlockRange& r : it->second)
      present -= std::max<int64_t>(0, r.end - r.begin + 1);
  }
  appendTrace("ranges refused:" + baseOf(*task) + ":" + task->path + ": fetched whole");
  dropFileTasks(filePath);
  downloadedBytes_ = std::max<int64_t>(0, downloadedBytes_ - std::max<int64_t>(0, present));
  const BlockRange whole{0, 0, task->fileSize - 1};
  if (!task->md5.empty() && !task->staged() && !writeResumeRecord(filePath, task->md5, {whole})) {
    const bool full = isDiskFullError(errno);
    finishTask(*task, full ? kDownloadDiskFull : kDownloadWriteFailed,
               full ? "disk full: " + resumeRecordPath(filePath)
                    : "write failed: " + resumeRecordPath(filePath) + ": cannot be written",
               running_);
    return;
  }
  // The bytes already there came from ranges; the stream starts again at byte 0 and overwrites
  // them, so the file must not keep anything the stream has not written yet.
  ::truncate(task->writePath().c_str(), 0);
  DownloadTask* t = createTask(whole, task->path, filePath, task->md5, task->fileSize, task->onDone,
                               task->onSpeed, task->userData, task->retries, task->urlIndex);
  t->hashing = task->hashing;
  t->stagePath = task->stagePath;
  registerRange(*t);
  if (t->hashing)
    hasher_->track(filePath, task->fileSize);
  finishTask(*task, kDownloadOk, "replace", false);
}

void DownloadManager::discardUntouched(const DownloadTask& task) {
  if (task.staged()) {
    ::unlink(task.stagePath.c_str());
    return;
  }
  const std::string& filePath = task.filePath;
  struct stat st {};
  if (::stat(filePath.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size != 0))
    return;
  ::unlink(filePath.c_str());
  ::unlink(resumeRecordPath(filePath).c_str());
}

size_t DownloadManager::startQueued() {
  // Tasks put back because every address left to them is held out; each is looked at once.
  size_t waiting = 0;
  while (running_ && !paused_ && queue_.size() > waiting && active_.size() < kMaxActive) {
    TaskPtr task = std::move(queue_.front());
    queue_.pop_front();
    const Route route = routeTask(*task);
    if (route == Route::kWait) {
      queue_.push_back(std::move(task));
      ++waiting;
      continue;
    }
    if (route == Route::kWhole) {
      restartWhole(std::move(task));
      continue;
    }
    std::string error;
    if (startTask(*task, error)) {
      std::lock_guard<std::recursive_mutex> guard(activeLock_);
      active_.push_back(std::move(task));
      continue;
    }
    if (task->diskFull) {
      // Retrying cannot create the file until the player frees space.
      dropFileTasks(task->filePath);
      finishTask(*task, kDownloadDiskFull, task->writeError, running_);
      discardUntouched(*task);
      continue;
    }
    if (countRetry(*task)) {
      queue_.push_back(std::move(task));
      continue;
    }
    dropFileTasks(task->filePath);
    finishTask(*task, kDownloadStartFailed, error, running_);
    discardUntouched(*task);
  }
  return waiting;
}

bool DownloadManager::startTask(DownloadTask& task, std::string& error) {
  error.clear();
  limiter_.setRate(limitFor(mode_), tick_);
  finishTask(task, kDownloadOk, "prepare", false);
  task.writeError.clear();
  task.diskFull = false;
  const int flags = O_RDWR | O_CREAT | (task.truncateStage ? O_TRUNC : 0);
  task.fd = task.staged() ? folders_->open(task.writeRoot, task.stagePath, flags)
                          : openBeneath(task.writeRoot, task.filePath, flags);
  if (task.fd < 0 && isDiskFullError(errno)) {
    task.diskFull = true;
    task.writeError = "disk full: " + task.filePath;
    error = task.writeError;
    return false;
  }
  if (task.fd >= 0)
    task.truncateStage = false;
  if (task.fd < 0) {
    char text[600];
    std::snprintf(text, sizeof(text), "open:(%s) failed,errno:%d", task.filePath.c_str(), errno);
    error = text;
    return false;
  }
  if (task.urlIndex < 0 || static_cast<size_t>(task.urlIndex) >= activeAddresses_.size()) {
    error = "no base address";
    return false;
  }
  CURL* h = takeHandle();
  if (!h) {
    error = "start task failed";
    appendTrace("start task failed:" + task.path + ":" + error);
    return false;
  }
  std::string url = joinUrl(activeAddresses_[task.urlIndex], escapePath(task.path));
  if (settings_ && settings_->useWebExtraParam())
    url += "?t=" + std::to_string(static_cast<uint32_t>(tick_));
  const std::string range = std::to_string(task.position) + "-" + std::to_string(task.end);
  task.errorText[0] = '\0';
  task.statusChecked = false;
  task.writeError.clear();
  task.refusal = AnswerRefusal::kNone;
  task.answerEncoding.clear();
  task.rateHeld = false;
  task.attemptBegin = task.position;
  task.flushedTo = task.position;
  // The once-a-second flush and record counts from the start of this transfer: a task that
  // waited in the queue would otherwise rewrite its record on its very first bytes.
  task.lastFlushTick = tick_;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  applyProtocolOptions(h, url);
  // Plain http never multiplexes here: asking for an upgrade there makes the other transfers wait
  // for the first connection to finish its file before they open their own.
  const bool plain = isPlainHttp(url);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, plain ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2_0);
  curl_easy_setopt(h, CURLOPT_PIPEWAIT, plain ? 0L : 1L);
  proxies_.apply(h, url);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &task);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &task);
  curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  // The bytes are written as they arrive, at their offsets: only the file itself will do.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "identity");
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Earlier ranges of a file go first on a shared connection, so the file fills from its start
  // and is hashed while it arrives; with equal weights a server may serve the newest stream
  // first and leave the oldest ones to the very end.
  curl_easy_setopt(h, CURLOPT_STREAM_WEIGHT,
                   static_cast<long>(256 - std::min<int64_t>(task.blockIndex, 255)));
  // Under a limit, smaller reads keep the debt one chunk can run up small, so the bucket hands
  // its tokens out in turns rather than in long bursts to one transfer.
  const int64_t chunk =
      limiter_.limited() ? std::clamp<int64_t>(limiter_.rate() / 16, 16384, 500000) : 500000;
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(chunk));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, task.errorText);
  task.transfer = h;
  if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
    error = "start task failed";
    appendTrace("start task failed:" + task.path + ":" + error);
    finishTask(task, kDownloadIncomplete, "start task failed", false);
    return false;
  }
  return true;
}

size_t DownloadManager::writeCallback(char* data, size_t size, size_t count, void* user) {
  auto* task = static_cast<DownloadTask*>(user);
  if (!task || !task->owner)
    return 0;
  return task->owner->onData(*task, data, size * count);
}

int DownloadManager::speedCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* task = static_cast<DownloadTask*>(user);
  if (!task || !task->owner || !task->onSpeed || !task->owner->isActive(task))
    return 0;
  curl_off_t speed = 0;
  curl_easy_getinfo(task->transfer, CURLINFO_SPEED_DOWNLOAD_T, &speed);
  task->owner->lastSpeedFile_ = task->filePath;
  task->onSpeed(task->userData, static_cast<double>(speed));
  return 0;
}

size_t DownloadManager::onData(DownloadTask& task, const char* data, size_t total) {
  if (!running_)
    return 0;
  if (!isActive(&task)) {
    appendTrace("non work task:" + std::to_string(task.fd) + rangeText(task));
    return 0;
  }
  if (!task.statusChecked) {
    // Error pages must never land in the file, and a whole-file answer only fits a range that
    // starts at byte 0.
    curl_easy_getinfo(task.transfer, CURLINFO_RESPONSE_CODE, &task.status);
    task.statusChecked = true;
    if (task.status == 200 || task.status == 206) {
      const std::string encoding = answerHeader(task.transfer, "Content-Encoding");
      if (!isIdentity(encoding)) {
        task.refusal = AnswerRefusal::kUnaskedEncoding;
        task.answerEncoding = encoding;
        return 0;
      }
    }
    if (task.status == 200 && (task.attemptBegin != 0 || task.end + 1 < task.fileSize)) {
      // The whole file for a part of it: this address ignores ranges for the rest of the run. A
      // range at byte 0 still takes its share of the stream.
      policy_.markRangesRefused(baseOf(task));
      if (task.attemptBegin != 0) {
        task.refusal = AnswerRefusal::kRangeIgnored;
        return 0;
      }
    }
  }
  if (task.status != 200 && task.status != 206)
    return total;  // an error page: read and dropped, the status decides the retry
  // While others wait for their turn, a transfer that reads on its own goes to the back of the
  // line: whichever connection libcurl happens to read first would otherwise take every token.
  const bool othersFirst = limiter_.limited() && !held_.empty() && releasing_ != &task;
  if (othersFirst || !limiter_.spend(static_cast<int64_t>(total))) {
    // libcurl keeps the chunk and delivers it again when releaseHeld lets the transfer go.
    task.rateHeld = true;
    held_.push_back(task.transfer);
    return CURL_WRITEFUNC_PAUSE;
  }
  int64_t n = static_cast<int64_t>(total);
  if (task.position + n > task.end + 1)
    n = task.end - task.position + 1;
  if (n <= 0)
    return 0;
  if (task.staged() && static_cast<int64_t>(task.bytes.size()) == task.position) {
    // A staged file that arrives from its start is written in one call when its transfer ends
    // (writeHeldBytes): no record depends on what is on disk meanwhile.
    if (task.bytes.empty())
      task.bytes.reserve(static_cast<size_t>(task.fileSize));
    task.bytes.append(data, static_cast<size_t>(n));
  } else if (!writeAt(task, data, n, task.position)) {
    return 0;
  }
  task.position += n;
  downloadedBytes_ += n;
  fetchedBytes_ += n;
  if (auto it = fileRanges_.find(task.filePath); it != fileRanges_.end()) {
    for (BlockRange& r : it->second) {
      if (r.blockIndex == task.blockIndex)
        r.begin = task.position;
    }
    if (task.hashing)
      advanceHash(task.filePath);
  }
  bool save = false;
  if (tickDelta(task.lastFlushTick, tick_) >= 1000 || task.complete()) {
    // Start write-back without waiting for it: the record may run ahead of the disk after a
    // power cut, which the MD5 check at the end turns into a refetch, never into a bad file.
    // The last range of a file needs neither: the file is checked at once and its record
    // deleted.
    auto it = fileRanges_.find(task.filePath);
    // A staged file has no record to keep in step with the disk.
    save =
        !task.staged() && !(task.complete() && it != fileRanges_.end() && it->second.size() == 1);
    if (save && task.position > task.flushedTo) {
      // Only this range's new bytes: kicking the whole file makes every transfer rescan the
      // dirty pages of the others.
      ::sync_file_range(task.fd, task.flushedTo, task.position - task.flushedTo,
                        SYNC_FILE_RANGE_WRITE);
      flusher_->wroteBack(task.filePath, task.fd, task.position - task.flushedTo);
      task.flushedTo = task.position;
    }
    task.lastFlushTick = tick_;
  }
  maybeSendProgress();
  if (save)
    saveRecord(task);
  return static_cast<size_t>(n);
}

bool DownloadManager::writeAt(DownloadTask& task, const char* data, int64_t n, int64_t offset) {
  int64_t written = 0;
  while (written < n) {
    ssize_t w = ::pwrite(task.fd, data + written, static_cast<size_t>(n - written),
                         static_cast<off_t>(offset + written));
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      int err = w < 0 ? errno : ENOSPC;
      appendTrace("recv write failed:" + task.path + ":" + std::to_string(n) + rangeText(task) +
                  ":errno:" + std::to_string(err));
      task.diskFull = isDiskFullError(err);
      task.writeError = task.diskFull
                            ? "disk full: " + task.filePath
                            : "write failed: " + task.filePath + ": " + std::strerror(err);
      return false;
    }
    written += w;
  }
  return true;
}

void DownloadManager::writeHeldBytes(DownloadTask& task) {
  if (task.staged() && !task.bytes.empty() && task.writeError.empty() && task.fd >= 0)
    writeAt(task, task.bytes.data(), static_cast<int64_t>(task.bytes.size()), 0);
}

void DownloadManager::maybeSendProgress(bool now) {
  if (paused_ || (now && downloadedBytes_ == reportedBytes_))
    return;
  if (now || tickDelta(lastProgressTick_, tick_) >= 1000 || downloadedBytes_ >= totalBytes_) {
    lastProgressTick_ = tick_;
    reportedBytes_ = downloadedBytes_;
    if (notifier_)
      notifier_->postToMainWindow(kMsgDownloadProgress, totalBytes_, downloadedBytes_);
  }
}

void DownloadManager::readCompletions() {
  int left = 0;
  while (running_) {
    CURLMsg* msg = curl_multi_info_read(multi_, &left);
    if (!msg)
      break;
    if (msg->msg != CURLMSG_DONE)
      continue;
    CURL* handle = msg->easy_handle;
    CURLcode result = msg->data.result;
    onTransferDone(handle, result);
  }
}

void DownloadManager::onTransferDone(CURL* handle, CURLcode result) {
  TaskPtr task = takeActive(handle);
  if (!task) {
    appendTrace("handle task but not found:" +
                std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle))));
    curl_multi_remove_handle(multi_, handle);
    return;
  }
  // What arrived goes to disk whether the transfer is whole or cut: a retry asks for the rest.
  writeHeldBytes(*task);
  // A staged file cut short is hashed from disk once it is whole: queued tasks keep no bytes, so
  // many retried files cannot pile up memory.
  if (!task->complete())
    std::string().swap(task->bytes);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  const std::string refused = refusedRedirectText(handle, result);
  const std::string errorText = refused.empty() ? std::string(task->errorText) : refused;
  const std::string base = baseOf(*task);
  finishTask(*task, kDownloadOk, "post", false);
  // A range cut short keeps what arrived; the bar shows it before the rest is asked elsewhere.
  if (!task->complete())
    maybeSendProgress(true);

  auto fail = [&](int code, const std::string& message) {
    dropFileTasks(task->filePath);
    finishTask(*task, code, message, running_);
    discardUntouched(*task);
  };
  if (!task->writeError.empty()) {
    // Another address would not make the disk writable; the ranges keep their records.
    saveRecord(*task);
    fail(task->diskFull ? kDownloadDiskFull : kDownloadWriteFailed, task->writeError);
    return;
  }
  if (task->refusal == AnswerRefusal::kRangeIgnored) {
    // Not a failed attempt: the policy now knows the address, and the next start sends the range
    // elsewhere or fetches the file whole. Nothing of this answer was written.
    appendTrace("range ignored:" + base + ":" + task->path + rangeText(*task));
    saveRecord(*task);
    queue_.push_back(std::move(task));
    return;
  }
  if (task->refusal == AnswerRefusal::kUnaskedEncoding) {
    // Encoded bytes are not the file; another address may send the file itself.
    const std::string message = std::to_string(status) + ",the server sent the file encoded as " +
                                task->answerEncoding + ", which was not asked for";
    appendTrace(task->path + ":" + base + ":" + message);
    saveRecord(*task);
    if (moveToNextAddress(*task)) {
      queue_.push_back(std::move(task));
      return;
    }
    fail(kDownloadTransferFailed,
         taggedFailure(NetworkFailure::kServerError, std::to_string(result) + "," + message));
    return;
  }
  if ((result != CURLE_OK || (status != 200 && status != 206)) && !task->complete()) {
    saveRecord(*task);
    if (status == 503 || status == 429) {
      const int64_t seconds =
          parseRetryAfter(answerHeader(handle, "Retry-After"), std::time(nullptr));
      if (seconds > 0) {
        policy_.holdOut(base, tick_, seconds * 1000);
        appendTrace("retry after:" + base + ":" + std::to_string(seconds));
      }
    }
    // A stalled address is left at once while others remain; the last one keeps its attempts.
    const bool stalled = result == CURLE_OPERATION_TIMEDOUT &&
                         static_cast<size_t>(task->urlIndex) + 1 < activeAddresses_.size();
    if (stalled ? moveToNextAddress(*task) : countRetry(*task)) {
      queue_.push_back(std::move(task));
      return;
    }
    std::string detail = errorText;
    if (policy_.refusesRanges(base))
      detail += std::string(detail.empty() ? "" : "; ") + "the server ignores byte ranges";
    std::string message = std::to_string(result) + "," + std::to_string(status);
    if (!detail.empty())
      message += "," + detail;
    const NetworkFailure kind =
        failureKind(handle, result, status, errorText.c_str(), caBundle_, message);
    appendTrace(task->path + ":" + message);
    fail(kDownloadTransferFailed, taggedFailure(kind, message));
    return;
  }
  if (task->md5.empty()) {
    removeRange(*task);
    finishTask(*task, kDownloadOk, "", running_);
    return;
  }
  if (!task->complete()) {
    appendTrace(task->path + ":" + std::to_string(task->position) +
                "<=" + std::to_string(task->end));
    saveRecord(*task);
    if (countRetry(*task)) {
      queue_.push_back(std::move(task));
      return;
    }
    fail(kDownloadIncomplete,
         "incomplete:" + std::to_string(task->position) + "-" + std::to_string(task->end));
    return;
  }
  removeRange(*task);
  if (fileRanges_.count(task->filePath)) {
    if (task->hashing)
      advanceHash(task->filePath);
    finishTask(*task, kDownloadOk, "waiting", false);
    return;
  }
  // The digest is finished on the hashing thread while the other transfers run on.
  FileHasher::Ticket ticket =
      task->staged() && static_cast<int64_t>(task->bytes.size()) == task->fileSize
          ? hasher_->closeBytes(std::move(task->bytes))
          : hasher_->close(task->writePath(), task->fileSize);
  verifying_.push_back({std::move(task), std::move(ticket)});
}

void DownloadManager::refetch(TaskPtr task) {
  if (task->healing) {
    // The server's blocks are not to blame for the bytes the local copy kept.
    appendTrace("healed copy wrong:" + task->path + ": fetched whole");
    ::unlink(task->filePath.c_str());
    ::unlink(resumeRecordPath(task->filePath).c_str());
    totalBytes_ += task->fileSize;
    downloadFile(task->path, task->filePath, task->md5, task->fileSize, task->onDone, task->onSpeed,
                 task->userData, task->retries, task->urlIndex);
    maybeSendProgress();
    finishTask(*task, kDownloadOk, "replace", false);
    return;
  }
  // An address that served wrong bytes for a file is not asked for that file again in this run.
  policy_.markBadBytes(task->filePath, baseOf(*task));
  bool left = false;
  while (!left && moveToNextAddress(*task))
    left = !policy_.servedBadBytes(task->filePath, baseOf(*task));
  if (!left) {
    if (task->staged())
      ::unlink(task->stagePath.c_str());
    finishTask(*task, kDownloadMd5Mismatch, "check md5 error", running_);
    return;
  }
  ::unlink(task->filePath.c_str());
  ::unlink(resumeRecordPath(task->filePath).c_str());
  downloadFile(task->path, task->filePath, task->md5, task->fileSize, task->onDone, task->onSpeed,
               task->userData, task->retries, task->urlIndex);
  downloadedBytes_ = std::max<int64_t>(0, downloadedBytes_ - task->fileSize);
  maybeSendProgress();
  finishTask(*task, kDownloadOk, "replace", false);
}

}  // namespace arden
