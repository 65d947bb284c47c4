#include "transfer/download_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include "base/disk_full.h"
#include "manifest/file_util.h"
#include "manifest/safe_write.h"
#include "manifest/version_map.h"
#include "transfer/transfer_util.h"

namespace arden {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

DownloadManager& DownloadManager::instance() {
  static DownloadManager* manager = new DownloadManager();  // lives to process exit
  return *manager;
}

DownloadManager::DownloadManager(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&transferTick)) {
  globalInit();
}

DownloadManager::~DownloadManager() {
  // The settings may already be gone; a manager being destroyed has no limit left to apply.
  settings_ = nullptr;
  shutdown();
  if (multi_)
    curl_multi_cleanup(multi_);
}

void DownloadManager::EasyDeleter::operator()(CURL* h) const {
  if (h)
    curl_easy_cleanup(h);
}

void DownloadManager::initialise(TransferSettings* settings,
                                 TransferNotifier* notifier,
                                 TransferTelemetry* telemetry) {
  settings_ = settings;
  notifier_ = notifier;
  telemetry_ = telemetry;
  if (settings_) {
    tuning_ = settings_->tuning();
    flusher_ = std::make_unique<WriteBackFlusher>(tuning_.flushStep);
    caBundle_ = settings_->extraCaBundle();
    attributionUrl_ = settings_->attributionUrl();
    gateAddresses_ = settings_->gateAddresses();
    configuredContentAddresses_ = settings_->configuredContentAddresses();
    trackingUrl_ = settings_->trackingUrl();
    traceLogPath_ = settings_->traceLogPath();
    proxies_.configure(settings_->proxy());
  }
  totalBytes_ = downloadedBytes_ = 0;
  fetchedBytes_ = 0;
  healedFiles_ = 0;
  running_ = true;
  paused_ = false;
  retriesPerAddress_ = 3;
  mode_ = kModeUpdate;
  tick_ = 0;
  folders_->clear();
  policy_.reset();
  // The transfer handles, and libcurl with them, come with the first transfer (takeHandle): the
  // launcher's window waits for this set-up, and libcurl is some thirty libraries to load.
  if (!traceLogPath_.empty()) {
    std::string folder, name;
    if (splitPath(traceLogPath_, folder, name) && !folder.empty())
      createFolderChain(folder);
    if (std::FILE* f = std::fopen(traceLogPath_.c_str(), "wb"))
      std::fclose(f);
  }
  resetStatistics();
}

void DownloadManager::shutdown() {
  running_ = false;
  cancelAll(kModeUpdate);
  paused_ = true;
  deferredPosts_.clear();
  for (CURL* h : requests_)
    curl_easy_cleanup(h);
  requests_.clear();
  for (CURL* h : pool_)
    curl_easy_cleanup(h);
  pool_.clear();
}

void DownloadManager::setContentAddresses(const std::vector<std::string>& fallback) {
  contentAddresses_ = configuredContentAddresses_.empty() ? fallback : configuredContentAddresses_;
}

void DownloadManager::setWriteFolders(std::vector<std::string> folders) {
  std::lock_guard<std::mutex> guard(writeFoldersLock_);
  writeFolders_ = std::move(folders);
}

std::string DownloadManager::writeRootOf(const std::string& filePath) const {
  std::lock_guard<std::mutex> guard(writeFoldersLock_);
  return writeRootFor(filePath, writeFolders_);
}

void DownloadManager::downloadFile(const std::string& path,
                                   const std::string& filePath,
                                   const std::string& md5,
                                   int64_t fileSize,
                                   DownloadDoneCallback onDone,
                                   DownloadSpeedCallback onSpeed,
                                   int userData,
                                   int retries,
                                   int urlIndex) {
  if (activeAddresses_.empty()) {
    if (onDone)
      onDone(userData, kDownloadIncomplete, path, "DownloadFile URL is empty");
    return;
  }
  if (fileSize > kMaxManifestFileSize) {
    // Planning ranges for it would take memory without bound; no real file is that large.
    if (onDone)
      onDone(userData, kDownloadStartFailed, path,
             "size " + std::to_string(fileSize) + " is above the limit of 1 TiB per file");
    return;
  }
  if (fileSize <= 0) {
    if (::access(filePath.c_str(), R_OK) != 0) {
      const std::string root = writeRootOf(filePath);
      createFolderChain(root);
      int fd = openBeneath(root, filePath, O_WRONLY | O_CREAT);
      if (fd >= 0)
        ::close(fd);
    }
    if (onDone)
      onDone(userData, kDownloadOk, path, "");
    return;
  }
  fileRanges_.erase(filePath);
  const std::string root = writeRootOf(filePath);
  const bool small = fileSize <= std::min(kStagedFileLimit, tuning_.rangeSize);
  if (small && !md5.empty()) {
    // The usual case of a new small file: neither it nor a record is there. Two looks from its
    // held folder settle that, instead of the walks and reads of the general way below.
    struct stat st {};
    if (folders_->probe(root, filePath, st) != 0 && errno == ENOENT &&
        folders_->probe(root, resumeRecordPath(filePath), st) != 0 && errno == ENOENT) {
      DownloadTask* t = createTask({0, 0, fileSize - 1}, path, filePath, md5, fileSize, onDone,
                                   onSpeed, userData, retries, urlIndex, root);
      t->stagePath = stagingPath(filePath);
      t->truncateStage = true;
      t->recordSeen = false;
      registerRange(*t);
      return;
    }
  }
  // The file and its resume record are reached by path: no link on the way may lead out.
  if (!isDirectory(root))
    createFolderChain(root);
  clearLinksBeneath(root, filePath);
  // Files of several ranges are hashed as they arrive, so the check at the end stays short.
  const bool hashing = !md5.empty() && fileSize > tuning_.rangeSize;
  auto create = [&](const BlockRange& r) {
    DownloadTask* t =
        createTask(r, path, filePath, md5, fileSize, onDone, onSpeed, userData, retries, urlIndex);
    t->hashing = hashing;
    registerRange(*t);
  };
  if (md5.empty()) {
    create({0, 0, fileSize - 1});
    return;
  }
  std::vector<BlockRange> ranges;
  if (readResumeRecord(filePath, md5, fileSize, ranges)) {
    int64_t missing = 0;
    for (const BlockRange& r : ranges) {
      create(r);
      missing += r.end - r.begin + 1;
    }
    downloadedBytes_ += fileSize - missing;
    if (hashing) {
      hasher_->track(filePath, fileSize);
      advanceHash(filePath);
    }
    return;
  }
  struct stat st {};
  const bool missing = ::lstat(filePath.c_str(), &st) != 0 && errno == ENOENT;
  FileDigest digest;
  if (!missing && fileMatchesMd5(filePath, md5, digest)) {
    downloadedBytes_ += digest.size;
    if (small)
      ::unlink(stagingPath(filePath).c_str());
    if (onDone)
      onDone(userData, kDownloadOk, path, "");
    return;
  }
  if (small && missing) {
    // One request brings the whole file: it is written under a temporary name and renamed into
    // place once its digest holds, so nothing partial ever carries the file's name and no record
    // is needed. A file that is there already (stale or partial) keeps the record's way below.
    DownloadTask* t = createTask({0, 0, fileSize - 1}, path, filePath, md5, fileSize, onDone,
                                 onSpeed, userData, retries, urlIndex);
    t->stagePath = stagingPath(filePath);
    t->truncateStage = true;
    registerRange(*t);
    return;
  }
  // The record goes first: from the moment the file is cut or created until its last range
  // lands, a record must say it is unfinished, or a crash in between would leave a partial file
  // that looks complete to whoever finds it.
  ranges = cutRanges(fileSize, tuning_.rangeSize);
  if (!writeResumeRecord(filePath, md5, ranges)) {
    const bool full = isDiskFullError(errno);
    if (onDone) {
      onDone(userData, full ? kDownloadDiskFull : kDownloadWriteFailed, path,
             full ? "disk full: " + resumeRecordPath(filePath)
                  : "write failed: " + resumeRecordPath(filePath) + ": cannot be written");
    }
    return;
  }
  // Whatever is there is stale; starting from an empty file keeps old bytes past the new size
  // from spoiling the digest.
  if (fileExists(filePath))
    ::truncate(filePath.c_str(), 0);
  for (const BlockRange& r : ranges)
    create(r);
  if (hashing)
    hasher_->track(filePath, fileSize);
}

void DownloadManager::healFile(const std::string& path,
                               const std::string& filePath,
                               const std::string& sourcePath,
                               const std::string& md5,
                               int64_t fileSize,
                               const std::vector<BlockRange>& ranges,
                               DownloadDoneCallback onDone,
                               DownloadSpeedCallback onSpeed,
                               int userData) {
  if (activeAddresses_.empty() || md5.empty() || fileSize <= 0 || fileSize > kMaxManifestFileSize ||
      ranges.empty()) {
    downloadFile(path, filePath, md5, fileSize, std::move(onDone), std::move(onSpeed), userData);
    return;
  }
  // Long spans are cut like whole files, so that they travel side by side.
  std::vector<BlockRange> pieces;
  for (const BlockRange& r : ranges) {
    for (int64_t begin = r.begin; begin <= r.end; begin += tuning_.rangeSize) {
      const int64_t end = std::min(r.end, begin + tuning_.rangeSize - 1);
      pieces.push_back({int64_t(pieces.size()), begin, end});
    }
  }
  fileRanges_.erase(filePath);
  const std::string root = writeRootOf(filePath);
  createFolderChain(root);
  clearLinksBeneath(root, filePath);
  // The record first: a crash while the copy is made leaves a file that says it is unfinished.
  if (!writeResumeRecord(filePath, md5, pieces)) {
    const bool full = isDiskFullError(errno);
    if (onDone) {
      onDone(userData, full ? kDownloadDiskFull : kDownloadWriteFailed, path,
             full ? "disk full: " + resumeRecordPath(filePath)
                  : "write failed: " + resumeRecordPath(filePath) + ": cannot be written");
    }
    return;
  }
  if (!stageCopy(root, sourcePath, filePath)) {
    appendTrace("heal copy failed:" + sourcePath + ": fetched whole");
    ::unlink(filePath.c_str());
    ::unlink(resumeRecordPath(filePath).c_str());
    downloadFile(path, filePath, md5, fileSize, std::move(onDone), std::move(onSpeed), userData);
    return;
  }
  const bool hashing = fileSize > tuning_.rangeSize;
  for (const BlockRange& r : pieces) {
    DownloadTask* t = createTask(r, path, filePath, md5, fileSize, onDone, onSpeed, userData, 0, 0);
    t->hashing = hashing;
    t->healing = true;
    registerRange(*t);
  }
  if (hashing) {
    hasher_->track(filePath, fileSize);
    advanceHash(filePath);
  }
}

bool DownloadManager::stageCopy(const std::string& root,
                                const std::string& sourcePath,
                                const std::string& filePath) {
  const int in = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0)
    return false;
  const int out = openBeneath(root, filePath, O_WRONLY | O_CREAT | O_TRUNC);
  bool ok = out >= 0;
  // In the kernel where it can (and shared blocks on file systems that allow it).
  bool kernel = true;
  off_t at = 0;
  std::vector<char> buffer;
  while (ok) {
    ssize_t n = 0;
    if (kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) &&
          at == 0) {
        kernel = false;
        buffer.resize(size_t{1} << 20);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      for (ssize_t written = 0; n > 0 && written < n;) {
        const ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
        if (w < 0 && errno == EINTR)
          continue;
        if (w <= 0) {
          n = -1;
          errno = EIO;
          break;
        }
        written += w;
      }
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    at += n;
  }
  if (out >= 0)
    ::close(out);
  ::close(in);
  return ok;
}

DownloadTask* DownloadManager::createTask(const BlockRange& range,
                                          const std::string& path,
                                          const std::string& filePath,
                                          const std::string& md5,
                                          int64_t fileSize,
                                          const DownloadDoneCallback& onDone,
                                          const DownloadSpeedCallback& onSpeed,
                                          int userData,
                                          int retries,
                                          int urlIndex,
                                          const std::string& writeRoot) {
  auto task = std::make_unique<DownloadTask>();
  task->owner = this;
  task->path = path;
  task->filePath = filePath;
  task->writeRoot = writeRoot.empty() ? writeRootOf(filePath) : writeRoot;
  task->md5 = md5;
  task->blockIndex = range.blockIndex;
  task->position = range.begin;
  task->end = range.end;
  task->fileSize = fileSize;
  task->onDone = onDone;
  task->onSpeed = onSpeed;
  task->userData = userData;
  task->retries = retries;
  task->urlIndex = urlIndex;
  task->lastFlushTick = now();
  DownloadTask* raw = task.get();
  queue_.push_back(std::move(task));
  return raw;
}

void DownloadManager::registerRange(const DownloadTask& task) {
  fileRanges_[task.filePath].push_back({task.blockIndex, task.position, task.end});
}

void DownloadManager::removeRange(const DownloadTask& task) {
  auto it = fileRanges_.find(task.filePath);
  if (it == fileRanges_.end())
    return;
  std::erase_if(it->second, [&](const BlockRange& r) { return r.blockIndex == task.blockIndex; });
  if (it->second.empty())
    fileRanges_.erase(it);
}

void DownloadManager::advanceHash(const std::string& filePath) {
  auto it = fileRanges_.find(filePath);
  if (it == fileRanges_.end())
    return;
  int64_t end = INT64_MAX;
  for (const BlockRange& r : it->second) {
    if (r.begin <= r.end)
      end = std::min(end, r.begin);
  }
  hasher_->advance(filePath, end);
}

void DownloadManager::finishTask(DownloadTask& task,
                                 int code,
                                 const std::string& message,
                                 bool notify) {
  if (task.fd >= 0) {
    ::close(task.fd);
    task.fd = -1;
  }
  if (task.transfer) {
    detachTransfer(task.transfer);
    task.transfer = nullptr;
  }
  if (notify && task.onDone)
    task.onDone(task.userData, code, task.path, message);
  // A staged file had none of its own, but a malformed one an earlier run left is stale now too.
  if (code == kDownloadOk && message.empty() && task.recordSeen)
    ::unlink(resumeRecordPath(task.filePath).c_str());
}

void DownloadManager::saveRecord(DownloadTask& task) {
  if (task.md5.empty() || task.staged())
    return;
  std::lock_guard<std::mutex> guard(task.lock);
  auto it = fileRanges_.find(task.filePath);
  if (it == fileRanges_.end())
    return;
  for (BlockRange& r : it->second) {
    if (r.blockIndex == task.blockIndex) {
      r.begin = task.position;
      r.end = task.end;
    }
  }
  writeResumeRecord(task.filePath, task.md5, it->second);
}

bool DownloadManager::isActive(const DownloadTask* task) {
  std::lock_guard<std::recursive_mutex> guard(activeLock_);
  for (const TaskPtr& t : active_) {
    if (t.get() == task)
      return true;
  }
  return false;
}

DownloadTask* DownloadManager::activeTask(CURL* handle) {
  std::lock_guard<std::recursive_mutex> guard(activeLock_);
  for (const TaskPtr& t : active_) {
    if (t->transfer == handle)
      return t.get();
  }
  return nullptr;
}

DownloadManager::TaskPtr DownloadManager::takeActive(CURL* handle) {
  std::lock_guard<std::recursive_mutex> guard(activeLock_);
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if ((*it)->transfer == handle) {
      TaskPtr t = std::move(*it);
      active_.erase(it);
      return t;
    }
  }
  return nullptr;
}

bool DownloadManager::countRetry(DownloadTask& task) {
  if (++task.retries >= retriesPerAddress_) {
    task.retries = 0;
    ++task.urlIndex;
  }
  return task.urlIndex >= 0 && static_cast<size_t>(task.urlIndex) < activeAddresses_.size();
}

void DownloadManager::dropFileTasks(const std::string& filePath) {
  std::vector<TaskPtr> dropped;
  {
    std::lock_guard<std::recursive_mutex> guard(activeLock_);
    for (auto it = active_.begin(); it != active_.end();) {
      if ((*it)->filePath == filePath) {
        dropped.push_back(std::move(*it));
        it = active_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto it = queue_.begin(); it != queue_.end();) {
    if ((*it)->filePath == filePath) {
      dropped.push_back(std::move(*it));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = verifying_.begin(); it != verifying_.end();) {
    if (it->task->filePath == filePath) {
      hasher_->cancel(it->ticket);
      dropped.push_back(std::move(it->task));
      it = verifying_.erase(it);
    } else {
      ++it;
    }
  }
  // Running ranges bring the record up to the bytes really written; waiting ones were saved
  // when they last stopped.
  for (TaskPtr& t : dropped) {
    if (t->fd >= 0)
      saveRecord(*t);
    finishTask(*t, kDownloadOk, "cancel", false);
  }
  fileRanges_.erase(filePath);
  hasher_->forget(filePath);
  flusher_->forget(filePath);
}

void DownloadManager::togglePause() {
  std::vector<CURL*> handles;
  {
    std::lock_guard<std::recursive_mutex> guard(activeLock_);
    for (const TaskPtr& t : active_)
      handles.push_back(t->transfer);
  }
  if (!paused_) {
    paused_ = true;
    for (CURL* h : handles)
      curl_easy_pause(h, CURLPAUSE_ALL);
    if (notifier_)
      notifier_->postToMainWindow(kMsgDownloadPaused, 0, 1);
    trackTransferStep("pause");
    trackTransferMilestone("15", "click_launch_pause_game", true);
  } else {
    paused_ = false;
    for (CURL* h : handles) {
      // A held transfer stays held: the bucket, not the player, lets it go.
      const DownloadTask* t = activeTask(h);
      if (!t || !t->rateHeld)
        curl_easy_pause(h, CURLPAUSE_CONT);
    }
    releaseHeld();
    resetStatistics();
    if (telemetry_)
      telemetry_->trackTransferResumed();
    if (notifier_)
      notifier_->postToMainWindow(kMsgDownloadPaused, 0, 0);
  }
}

void DownloadManager::cancelAll(int mode) {
  std::vector<TaskPtr> tasks;
  {
    std::lock_guard<std::recursive_mutex> guard(activeLock_);
    for (TaskPtr& t : active_)
      tasks.push_back(std::move(t));
    active_.clear();
  }
  for (TaskPtr& t : queue_)
    tasks.push_back(std::move(t));
  queue_.clear();
  for (Verifying& v : verifying_) {
    hasher_->cancel(v.ticket);
    tasks.push_back(std::move(v.task));
  }
  verifying_.clear();
  // Bring each record up to the bytes really written, so the next run resumes from there.
  for (TaskPtr& t : tasks) {
    if (t->fd >= 0)
      saveRecord(*t);
  }
  for (TaskPtr& t : tasks) {
    finishTask(*t, kDownloadOk, "cancel", false);
    hasher_->forget(t->filePath);
    flusher_->forget(t->filePath);
    // A small file starts again from scratch anyway; its temporary is not left lying about.
    if (t->staged())
      ::unlink(t->stagePath.c_str());
  }
  fileRanges_.clear();
  folders_->clear();
  held_.clear();
  paused_ = false;
  totalBytes_ = downloadedBytes_ = 0;
  lastProgressTick_ = lastSpeedTick_ = 0;
  reportedBytes_ = 0;
  samples_.clear();
  resetStatistics();
  mode_ = mode;
  limiter_.setRate(limitFor(mode), now());
}

int64_t DownloadManager::limitFor(int mode) const {
  if (!settings_)
    return 0;
  int64_t kib = settings_->speedLimitKiB(mode);
  return kib > 0 ? kib * 1024 : 0;
}

void DownloadManager::reapplyLimit(int mode) {
  if (mode != mode_)
    return;
  limiter_.setRate(limitFor(mode), now());
  // A lifted or raised limit lets the held transfers go at once.
  releaseHeld();
  samples_.clear();
}

void DownloadManager::beginDownloadSet(int64_t totalBytes) {
  totalBytes_ = totalBytes;
  startTick_ = now();
}

void DownloadManager::resetStatistics() {
  speed_ = 0;
  minSpeed_ = 100000000000;
  maxSpeed_ = 0;
  minSpeedFile_.clear();
  snapshotBytes_ = 0;
  startTick_ = now();
}

void DownloadManager::reportSpeedSample(double sample) {
  samples_.push_back(sample);
  while (samples_.size() > 60)
    samples_.pop_front();
  // The clock rather than the pump's tick: samples also arrive between pumps.
  const int64_t tick = now();
  if (paused_ || tickDelta(lastSpeedTick_, tick) < 1000)
    return;
  lastSpeedTick_ = tick;
  int64_t sum = 0;
  for (double s : samples_)
    sum += static_cast<int64_t>(s);
  int64_t tasks = std::max<int64_t>(1, static_cast<int64_t>(active_.size()));
  speed_ = sum / static_cast<int64_t>(samples_.size()) * tasks;
  int64_t remaining = 0;
  if (totalBytes_ >= downloadedBytes_ && speed_ > 0)
    remaining = (totalBytes_ - downloadedBytes_) / speed_;
  if (speed_ < minSpeed_ && samples_.size() > 30) {
    minSpeed_ = speed_;
    minSpeedFile_ = lastSpeedFile_;
  }
  if (speed_ > maxSpeed_)
    maxSpeed_ = speed_;
  snapshotBytes_ = downloadedBytes_;
  if (notifier_)
    notifier_->postToMainWindow(kMsgDownloadSpeed, remaining, speed_);
}

TransferFigures DownloadManager::figures() const {
  TransferFigures f;
  f.speed = speed_;
  f.snapshotBytes = snapshotBytes_;
  f.elapsedMs = tickDelta(startTick_, now());
  f.minSpeed = minSpeed_;
  f.maxSpeed = maxSpeed_;
  f.minSpeedFile = minSpeedFile_;
  return f;
}

void DownloadManager::trackTransferStep(const std::string& actionType) {
  if (telemetry_)
    telemetry_->trackTransferStep(actionType, figures());
}

void DownloadManager::trackTransferMilestone(const std::string& actionId,
                                             const std::string& eventName,
                                             bool onlyWhileMoving) {
  if (telemetry_)
    telemetry_->trackTransferMilestone(actionId, eventName, onlyWhileMoving, figures());
}

void DownloadManager::appendTrace(const std::string& text) {
  if (traceLogPath_.empty())
    return;
  std::FILE* f = std::fopen(traceLogPath_.c_str(), "ab");
  if (!f)
    return;
  std::fputs(text.c_str(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

}  // namespace arden
