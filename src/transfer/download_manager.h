#pragma once

// DownloadManager: the process-wide transfer engine. Files handed to downloadFile are cut into
// range tasks that run, at most five at once, on one libcurl multi handle with HTTP/2
// multiplexing; each file with a known MD5 keeps a resume record beside it, is verified when its
// last range lands, and is fetched again from the next base address on a mismatch. The engine also
// makes the launcher's small blocking requests (probeFile, fetchUrl, downloadMemory, postJson).
//
// Thread: everything runs on the worker thread, except running() and paused(), which any thread
// may read. The engine owns its tasks, transfer handles and resume records. Settings and
// notifications go through the interfaces of transfer_interfaces.h, which must outlive the engine's
// use of them.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "manifest/safe_write.h"
#include "transfer/download_task.h"
#include "transfer/file_hasher.h"
#include "transfer/network_policy.h"
#include "transfer/proxy_resolver.h"
#include "transfer/rate_limiter.h"
#include "transfer/resume_record.h"
#include "transfer/transfer_interfaces.h"
#include "transfer/write_back_flusher.h"

namespace arden {

class DownloadManager {
 public:
  // (userData, code, label, present, message)
  using ProbeCallback = std::function<
      void(int userData, int code, std::string label, bool present, std::string message)>;
  // (userData, code, label, data, length, message); data is valid during the call only.
  using DataCallback = std::function<void(int userData,
                                          int code,
                                          std::string label,
                                          const char* data,
                                          size_t length,
                                          std::string message)>;

  static DownloadManager& instance();

  // A file of at most this size that fits in one range, and that is not on disk yet, is written
  // under a temporary name and renamed into place when its digest holds, instead of keeping a
  // resume record beside it: two fewer file creations and a deletion per file, and a crash loses
  // at most this much.
  static constexpr int64_t kStagedFileLimit = int64_t{1} << 20;

  // Milliseconds modulo 2147483647, as transferTick gives them.
  using Clock = std::function<int64_t()>;

  // clock defaults to transferTick; tests pass their own to step time by hand.
  explicit DownloadManager(Clock clock = {});
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Reads the endpoints from settings, creates the multi handle and the first pooled handles,
  // truncates the trace file and sets running. telemetry may be null (reports are skipped).
  void initialise(TransferSettings* settings,
                  TransferNotifier* notifier,
                  TransferTelemetry* telemetry);
  void setTelemetry(TransferTelemetry* telemetry) { telemetry_ = telemetry; }
  // Clears running, sets paused, cancels every task (their resume records stay), drops deferred
  // posts and releases the pooled handles.
  void shutdown();
  bool running() const { return running_; }
  bool paused() const { return paused_; }
  // Clears running only: callbacks then abort the transfers in progress.
  void stopRunning() { running_ = false; }

  // Base addresses.
  void useGateAddresses() { activeAddresses_ = gateAddresses_; }
  void useContentAddresses() { activeAddresses_ = contentAddresses_; }
  // The configured content addresses when there are any, otherwise the fallback list.
  void setContentAddresses(const std::vector<std::string>& fallback);
  void setActiveAddresses(const std::vector<std::string>& addresses) {
    activeAddresses_ = addresses;
  }
  const std::vector<std::string>& activeAddresses() const { return activeAddresses_; }
  // The product folders files are written into; below them no link is ever followed. A file
  // outside all of them is confined to its own folder.
  void setWriteFolders(std::vector<std::string> folders);
  const std::vector<std::string>& gateAddresses() const { return gateAddresses_; }
  const std::vector<std::string>& contentAddresses() const { return contentAddresses_; }

  // File downloads. Results come through onDone, from this call or from a later pump.
  void downloadFile(const std::string& path,
                    const std::string& filePath,
                    const std::string& md5,
                    int64_t fileSize,
                    DownloadDoneCallback onDone,
                    DownloadSpeedCallback onSpeed,
                    int userData,
                    int retries = 0,
                    int urlIndex = 0);
  // Heals filePath from a local copy: stages sourcePath's bytes there, then fetches only ranges
  // (byte spans, end inclusive) and checks the whole file's MD5 as downloadFile does. When that
  // check fails the copy was worse than its index said, and the file is fetched whole from the
  // same address. Only the fetched bytes count towards the progress.
  void healFile(const std::string& path,
                const std::string& filePath,
                const std::string& sourcePath,
                const std::string& md5,
                int64_t fileSize,
                const std::vector<BlockRange>& ranges,
                DownloadDoneCallback onDone,
                DownloadSpeedCallback onSpeed,
                int userData);
  // Drives the transfers for a short while; call it on every worker tick.
  void pump();
  bool idle() const { return queue_.empty() && active_.empty() && verifying_.empty(); }
  size_t activeCount() const { return active_.size(); }
  size_t queuedCount() const { return queue_.size(); }

  void togglePause();
  // Finishes every task silently (resume records stay, with their latest positions), resets the
  // counters and statistics and selects the mode's speed limit.
  void cancelAll(int mode);
  // Applies the mode's current limit, when it is the engine's mode, to the transfers running.
  void reapplyLimit(int mode);
  int mode() const { return mode_; }
  // The total rate all range transfers share, in bytes per second; 0 when unlimited.
  int64_t rateLimit() const { return limiter_.rate(); }

  // Statistics.
  // Called by the download states when they begin a download set.
  void beginDownloadSet(int64_t totalBytes);
  void reportSpeedSample(double sample);
  void resetStatistics();
  int64_t totalBytes() const { return totalBytes_; }
  int64_t downloadedBytes() const { return downloadedBytes_; }
  int64_t speed() const { return speed_; }
  // Bytes received from servers since initialise: file bodies and simple requests' answers.
  int64_t fetchedBytes() const { return fetchedBytes_; }
  // Files healed from a local copy since initialise whose digest then held.
  int healedFiles() const { return healedFiles_; }
  TransferFigures figures() const;
  void trackTransferStep(const std::string& actionType);
  void trackTransferMilestone(const std::string& actionId,
                              const std::string& eventName,
                              bool onlyWhileMoving);

  void appendTrace(const std::string& text);
  // What this run learnt about its base addresses; reset by initialise.
  const NetworkPolicy& networkPolicy() const { return policy_; }

  // Simple blocking requests.
  bool probeFile(const std::string& path,
                 const std::string& body,
                 ProbeCallback onProbe,
                 int userData);
  bool fetchUrl(const std::string& url, const std::string& body, DataCallback onData, int userData);
  bool downloadMemory(const std::string& path,
                      const std::string& body,
                      DataCallback onData,
                      int userData);
  void postJson(const std::string& body, const std::string& url);
  // At most this many bodies wait per URL; queueing one more drops the oldest of that URL.
  static constexpr size_t kMaxDeferredPostsPerUrl = 1000;
  void queuePost(const std::string& body, const std::string& url, bool now);
  void flushOnePost();
  size_t deferredPostCount() const;
  std::string attributionEndpoint() const { return attributionUrl_; }
  const std::string& trackingUrl() const { return trackingUrl_; }
  void setTrackingUrl(const std::string& url) { trackingUrl_ = url; }
  void setAttributionUrl(const std::string& url) { attributionUrl_ = url; }

 private:
  std::string writeRootOf(const std::string& filePath) const;
  using TaskPtr = std::unique_ptr<DownloadTask>;
  struct EasyDeleter {
    void operator()(CURL* h) const;
  };
  using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

  // Tasks and ranges.
  DownloadTask* createTask(const BlockRange& range,
                           const std::string& path,
                           const std::string& filePath,
                           const std::string& md5,
                           int64_t fileSize,
                           const DownloadDoneCallback& onDone,
                           const DownloadSpeedCallback& onSpeed,
                           int userData,
                           int retries,
                           int urlIndex,
                           const std::string& writeRoot = {});
  void registerRange(const DownloadTask& task);
  void finishTask(DownloadTask& task, int code, const std::string& message, bool notify);
  void saveRecord(DownloadTask& task);
  bool isActive(const DownloadTask* task);
  TaskPtr takeActive(CURL* handle);
  void removeRange(const DownloadTask& task);
  // Tells the hasher how much of the file is final: everything before its lowest unfinished
  // range.
  void advanceHash(const std::string& filePath);
  // Counts a failed attempt; false when no base address is left.
  bool countRetry(DownloadTask& task);
  void dropFileTasks(const std::string& filePath);

  // Pump.
  // Where a queued task goes next, by what the network policy knows of its base addresses.
  enum class Route {
    kStart,  // on task.urlIndex (possibly moved past addresses that cannot serve it)
    kWait,   // every address left to it is held out by Retry-After
    kWhole,  // only addresses that answer ranges with whole files are left
  };
  Route routeTask(DownloadTask& task);
  // The base address a task uses, or an empty string when its index is out of range.
  std::string baseOf(const DownloadTask& task) const;
  // Moves a task to the next base address, its attempts there counted afresh; false when none is
  // left.
  bool moveToNextAddress(DownloadTask& task);
  // Starts a file again from byte 0 as one range, for base addresses that only send whole files.
  void restartWhole(TaskPtr task);
  // Removes a failed file, and its record, when not a byte of it was ever written; a staged
  // file's temporary always goes.
  void discardUntouched(const DownloadTask& task);
  // Returns how many queued tasks wait for a held-out address to come back.
  size_t startQueued();
  bool startTask(DownloadTask& task, std::string& error);
  void readCompletions();
  void onTransferDone(CURL* handle, CURLcode result);
  void refetch(TaskPtr task);
  // Copies sourcePath over filePath below root; false when it cannot.
  bool stageCopy(const std::string& root,
                 const std::string& sourcePath,
                 const std::string& filePath);
  // Ends the files whose digests the hasher has finished; true when one ended.
  bool collectVerified();
  // Posts the bytes done at most once a second, and at the end; now posts them at once unless
  // they were posted already.
  void maybeSendProgress(bool now = false);
  // pwrite of n bytes at offset into the task's file; false with the task's write error set.
  bool writeAt(DownloadTask& task, const char* data, int64_t n, int64_t offset);
  // Writes the bytes a staged file kept in memory while it arrived.
  void writeHeldBytes(DownloadTask& task);
  // The mode's limit in bytes per second for all transfers together; 0 when it is off.
  int64_t limitFor(int mode) const;
  // Refills the bucket and lets held transfers go, longest held first, while it has tokens.
  void releaseHeld();
  DownloadTask* activeTask(CURL* handle);
  CURL* takeHandle();
  void returnHandle(CURL* handle);
  // Takes a range's handle off the multi handle and back into the pool, unpaused.
  void detachTransfer(CURL* handle);
  void fillPool();

  static size_t writeCallback(char* data, size_t size, size_t count, void* user);
  static int speedCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  size_t onData(DownloadTask& task, const char* data, size_t n);

  // Simple requests.
  EasyPtr newRequest(const std::string& url,
                     const std::string& body,
                     long connectTimeout,
                     long timeout);
  CURLcode performRequest(CURL* handle);
  size_t requestBodyLimit() const {
    return static_cast<size_t>(std::max<int64_t>(0, tuning_.maxRequestBodyBytes));
  }

  int64_t now() const { return clock_(); }

  Clock clock_;
  TransferSettings* settings_ = nullptr;
  TransferNotifier* notifier_ = nullptr;
  TransferTelemetry* telemetry_ = nullptr;
  TransferTuning tuning_;
  std::string caBundle_;

  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  int retriesPerAddress_ = 3;
  int mode_ = kModeUpdate;
  std::vector<std::string> gateAddresses_, contentAddresses_, activeAddresses_;
  std::vector<std::string> configuredContentAddresses_;
  mutable std::mutex writeFoldersLock_;
  std::vector<std::string> writeFolders_;

  CURLM* multi_ = nullptr;
  std::deque<TaskPtr> queue_;
  std::vector<TaskPtr> active_;
  // Files whose last range landed, waiting for the hasher's digest.
  struct Verifying {
    TaskPtr task;
    FileHasher::Ticket ticket;
  };
  std::vector<Verifying> verifying_;
  std::recursive_mutex activeLock_;  // guards active_
  std::vector<CURL*> pool_;
  std::vector<CURL*> requests_;
  std::map<std::string, std::vector<BlockRange>> fileRanges_;
  std::unique_ptr<FileHasher> hasher_ = std::make_unique<FileHasher>();
  std::unique_ptr<WriteBackFlusher> flusher_ = std::make_unique<WriteBackFlusher>();
  // The folders small files are written to, held while a set of files runs.
  std::unique_ptr<HeldFolders> folders_ = std::make_unique<HeldFolders>();
  NetworkPolicy policy_;
  ProxyResolver proxies_;
  RateLimiter limiter_;
  // Transfers paused because the bucket was empty, in the order they were held; an entry whose
  // task is gone or no longer held is skipped.
  std::deque<CURL*> held_;
  const DownloadTask* releasing_ = nullptr;  // the held transfer releaseHeld is letting go

  int64_t totalBytes_ = 0;
  int64_t downloadedBytes_ = 0;
  int64_t fetchedBytes_ = 0;
  int healedFiles_ = 0;
  int64_t speed_ = 0;
  int64_t minSpeed_ = 100000000000;
  int64_t maxSpeed_ = 0;
  int64_t snapshotBytes_ = 0;
  std::string minSpeedFile_, lastSpeedFile_;
  std::deque<double> samples_;
  int64_t lastProgressTick_ = 0;
  int64_t reportedBytes_ = 0;  // the bytes done that the last progress message carried
  int64_t lastSpeedTick_ = 0;
  int64_t startTick_ = 0;
  int64_t tick_ = 0;
  std::string traceLogPath_;

  std::string trackingUrl_, attributionUrl_;
  std::map<std::string, std::deque<std::string>> deferredPosts_;
};

}  // namespace arden
