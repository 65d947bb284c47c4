#pragma once

// The interface of every update-workflow step. The workflow derives the nine step classes from it
// (type numbers 1 to 9); the launcher context owns the current step and the pre-download step and
// swaps them in setState. Every operation runs on the worker thread (thread 1). Only `result` and
// `step` may be read from another thread, through the context's snapshot.

#include <atomic>
#include <cstdint>
#include <string>

namespace arden {

enum StateType : int {
  kPrepareState = 1,
  kRequestRemoteState = 2,
  kCheckVersionState = 3,
  kRequestPatchState = 4,
  kDownloadFilesState = 5,
  kApplyUpdateState = 6,
  kEnterGameState = 7,
  kExceptionState = 8,
  kPreDownloadState = 9,
};

enum StatePhase : int32_t { kLauncherPhase = 0, kGamePhase = 1 };

// The pre-download's published step while its files transfer (before it, it discovers, asks the
// gate, reads manifests and checks the files already there).
inline constexpr int32_t kPreDownloadTransferStep = 5;

class State {
 public:
  explicit State(int32_t phase) : phase(phase) {}
  State() : State(kGamePhase) {}
  virtual ~State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  virtual int type() const = 0;
  // previous is still alive while enter runs; it is destroyed right after.
  virtual void enter(State* previous) { (void)previous; }
  virtual void update() {}
  virtual void exit(State* next) { (void)next; }

  // Results of the transfer engine, delivered only while this state's type is current.
  virtual void onFileDownloaded(int status,
                                const std::string& remotePath,
                                const std::string& message) {
    (void)status, (void)remotePath, (void)message;
  }
  virtual void onRequestDone(int status,
                             const std::string& url,
                             const std::string& body,
                             const std::string& message) {
    (void)status, (void)url, (void)body, (void)message;
  }
  virtual void onProbeDone(int status,
                           const std::string& url,
                           bool exists,
                           const std::string& message) {
    (void)status, (void)url, (void)exists, (void)message;
  }
  virtual void onProgress(double speed) { (void)speed; }

  const int32_t phase;  // kLauncherPhase or kGamePhase, fixed at construction
  // 0 working, positive done (or a sub-step number), negative failed. Atomic because the UI
  // reads it through the context's snapshot while the worker writes it.
  std::atomic<int32_t> result{0};
  int32_t errorCode = 0;
  std::string errorMessage;  // UTF-8
  std::string errorDetail;   // UTF-8: URL, path, body or list of failed files
  bool showRetry = false;
  int32_t counterA = 0;  // queued files, or a sub-step
  int32_t counterB = 0;  // finished files
  // The sub-step as the UI may read it (counterA belongs to the worker); states that have
  // sub-steps publish it on every update.
  std::atomic<int32_t> step{0};
};

}  // namespace arden
