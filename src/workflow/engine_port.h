#pragma once

// Binds the workflow's TransferPort to the process's DownloadManager. Worker thread only; the
// manager must be initialised before the first request. Without a content key, documents (gate
// answers, manifests, patch lists) are only fetched from https servers.

#include "transfer/download_manager.h"
#include "workflow/verified_files.h"
#include "workflow/workflow_host.h"

namespace arden::workflow {

class Workflow;

class EngineTransferPort : public TransferPort {
 public:
  explicit EngineTransferPort(DownloadManager& engine) : engine_(engine) {}
  // File completions go to this workflow, by the type numbers the states give; null drops them.
  void attach(Workflow* workflow) { workflow_ = workflow; }
  // Files the engine has downloaded and found to match their MD5 are remembered here; null
  // remembers nothing.
  void rememberVerifiedIn(VerifiedFiles* files) { verified_ = files; }

  void useGateAddresses() override { engine_.useGateAddresses(); }
  void useContentAddresses() override { engine_.useContentAddresses(); }
  void setContentAddresses(const std::vector<std::string>& fromGate) override {
    engine_.setContentAddresses(fromGate);
  }
  RequestResult downloadMemory(const std::string& path) override;
  ProbeResult probeFile(const std::string& path) override;
  void downloadFile(const std::string& remotePath,
                    const std::string& localFile,
                    const std::string& md5,
                    int64_t size,
                    int typeTag) override;
  void healFile(const std::string& remotePath,
                const std::string& localFile,
                const std::string& sourceFile,
                const std::string& md5,
                int64_t size,
                const std::vector<ByteSpan>& spans,
                int typeTag) override;
  void cancelAll(int mode) override { engine_.cancelAll(mode); }
  void resetStatistics() override { engine_.resetStatistics(); }
  int64_t beginBatch(int64_t totalBytes) override;
  void pump() override { engine_.pump(); }
  void reportSpeedSample(double speed) override { engine_.reportSpeedSample(speed); }
  void flushOnePost() override { engine_.flushOnePost(); }

 private:
  // True unless the attached workflow has a content key to hold documents to.
  bool documentsNeedTls() const;
  // Files are written below the workflow's folders only.
  void setWriteFolders();
  RequestResult fetchDocument(const std::string& path);

  DownloadManager& engine_;
  Workflow* workflow_ = nullptr;
  VerifiedFiles* verified_ = nullptr;
};

}  // namespace arden::workflow
