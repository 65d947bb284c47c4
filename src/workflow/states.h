#pragma once

// The nine workflow states. Each runs on the worker thread and chooses its successor itself.

#include <cstdint>
#include <string>
#include <vector>

#include "context/version_keys.h"
#include "manifest/version_map.h"
#include "workflow/state.h"
#include "workflow/workflow_rules.h"

namespace arden::workflow {

// Asks the gate for this run's servers and options and builds the local manifest.
class PrepareState : public WorkflowState {
 public:
  explicit PrepareState(int phase) : WorkflowState(phase) {}
  int type() const override { return kPrepareState; }
  void enter(State* previous) override;
  void update() override;
  void exit(State* next) override;
  void onRequestDone(int status,
                     const std::string& url,
                     const std::string& body,
                     const std::string& message) override;

 private:
  void prepareLauncher();
  void prepareGame();
  std::vector<std::string> gameCopyTargets(const VersionMap& local) const;

  std::string localKey_, remoteKey_, manifestPath_, tempManifestPath_, baseFolder_;
  bool remoteKnown_ = false;
  int total_ = 0;
  std::vector<std::string> pending_;
};

// Fetches the phase's published manifest.
class RequestRemoteState : public WorkflowState {
 public:
  explicit RequestRemoteState(int phase) : WorkflowState(phase) {}
  int type() const override { return kRequestRemoteState; }
  void enter(State* previous) override;
  void update() override;
  void onRequestDone(int status,
                     const std::string& url,
                     const std::string& body,
                     const std::string& message) override;

 private:
  void skipLauncherUpdate();

  std::string remoteKey_, tempManifestPath_;
};

// Compares local and remote manifests and picks the next step.
class CheckVersionState : public WorkflowState {
 public:
  explicit CheckVersionState(int phase) : WorkflowState(phase) {}
  int type() const override { return kCheckVersionState; }
  void enter(State* previous) override;
  void update() override;
  void exit(State* next) override;

 private:
  std::string localKey_, remoteKey_, updateKey_, manifestPath_, tempManifestPath_;
  std::vector<std::string> localOnly_;
};

// Fetches "patch_list.txt" for the installed version.
class RequestPatchState : public WorkflowState {
 public:
  explicit RequestPatchState(int phase) : WorkflowState(phase) {}
  int type() const override { return kRequestPatchState; }
  void enter(State* previous) override;
  void update() override;
  void onRequestDone(int status,
                     const std::string& url,
                     const std::string& body,
                     const std::string& message) override;

 private:
  std::string patchKey_;
  std::string remotePath_;
  bool refused_ = false;  // the list arrived but its signature did not hold
};

// Hands every file of the update manifest to the transfer engine and waits for them.
class DownloadFilesState : public WorkflowState {
 public:
  explicit DownloadFilesState(int phase) : WorkflowState(phase) {}
  int type() const override { return kDownloadFilesState; }
  void enter(State* previous) override;
  void update() override;
  void exit(State* next) override;
  void onFileDownloaded(int status, const std::string& path, const std::string& message) override;
  void onProbeDone(int status,
                   const std::string& url,
                   bool exists,
                   const std::string& message) override;

 private:
  void startBatch();
  void reportDownloadFinished();
};

// Moves the downloaded files into place, applying patches, and advances the manifest.
class ApplyUpdateState : public WorkflowState {
 public:
  explicit ApplyUpdateState(int phase) : WorkflowState(phase) {}
  int type() const override { return kApplyUpdateState; }
  void enter(State* previous) override;
  void update() override;
  void exit(State* next) override;

 private:
  void applyLauncherUpdate();
  void applyGameSlice();
  // Applies the patch for name onto oldFile, writing newFile; 0 or the error code to report,
  // with the system error behind it (0 when there is none).
  int applyPatch(const std::string& oldFile,
                 const std::string& newFile,
                 const std::string& patchFile,
                 int& systemError);
  // A patched file must match the published digest before it replaces anything.
  bool patchedResultMatches(const std::string& file, const std::string& md5);
  // Hands the files whose patch failed to a second download batch, fetched whole.
  bool fetchWholeFiles();

  bool wholeFileRound_ = false;
  std::vector<std::string> refetch_;
  int total_ = 0;
  std::vector<std::string> remaining_;
  std::vector<std::string> failures_;
  std::string applyVersion_;
  std::vector<std::string> applied_;
  std::string fullDiskFile_;  // a write there found its disk full: the run stops
};

// The idle state: starts the game, refreshes, re-checks and looks for pre-download content.
class EnterGameState : public WorkflowState {
 public:
  EnterGameState() : WorkflowState() {}
  int type() const override { return kEnterGameState; }
  void enter(State* previous) override;
  void update() override;
  void onRequestDone(int status,
                     const std::string& url,
                     const std::string& body,
                     const std::string& message) override;

 private:
  void startGame();
  void afterPublishedManifest(const std::string& body);
  void afterNextVersion(const std::string& body);
  void decidePreDownload();

  IdleIntervals intervals_;
  int checkStep_ = 0;
  std::vector<std::string> contentServers_;
  std::vector<std::string> preDownloadServers_;
};

// Where a failed game-phase run waits; shows the retry dialog when asked to.
class ExceptionState : public WorkflowState {
 public:
  ExceptionState(int code, std::string message, std::string detail, bool withDialog);
  int type() const override { return kExceptionState; }
  void enter(State* previous) override;
};

// Fetches the next game version's content beside the main workflow.
class PreDownloadState : public WorkflowState {
 public:
  PreDownloadState() : WorkflowState() {}
  int type() const override { return kPreDownloadState; }
  void enter(State* previous) override;
  void update() override;
  void exit(State* next) override;
  void onFileDownloaded(int status, const std::string& path, const std::string& message) override;
  void onRequestDone(int status,
                     const std::string& url,
                     const std::string& body,
                     const std::string& message) override;
  void onProbeDone(int status,
                   const std::string& url,
                   bool exists,
                   const std::string& message) override;
  void onProgress(double speed) override;

  int subStep() const { return counterA; }

 private:
  void fail(int code, std::string message, std::string detail);
  void publishStep();
  void readNextManifest(const std::string& url, const std::string& body);
  void queueTransfers();
  void finish();
  std::string versionFolder() const;

  bool contentPending_ = false;
};

}  // namespace arden::workflow
