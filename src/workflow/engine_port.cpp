/*
 * Adapts the workflow's transfer requests to the download manager. Documents and probes are
 * fetched by handing the manager a callback that fills a local result, which is then returned.
 * File downloads and block heals are queued with callbacks that remember files the engine verified
 * and pass each completion and speed sample to the attached workflow. Each file request first sets
 * the write folders from the workflow's values. Without a content key, document fetches narrow the
 * manager's active address list to servers that are not plain http, then restore it.
 */
#include "workflow/engine_port.h"

#include <algorithm>

#include "transfer/transfer_util.h"
#include "workflow/workflow.h"

namespace arden::workflow {

// No attached workflow counts as no content key, so the https-only rule applies.
bool EngineTransferPort::documentsNeedTls() const {
  return !workflow_ || workflow_->values().contentKey.empty();
}

RequestResult EngineTransferPort::downloadMemory(const std::string& path) {
  if (!documentsNeedTls())
    return fetchDocument(path);
  // Without a content key nothing but TLS vouches for a manifest, a patch list or a gate answer,
  // so plain http servers of the list are passed over for them (files stay held to the MD5s).
  const std::vector<std::string> all = engine_.activeAddresses();
  std::vector<std::string> secure;
  std::copy_if(all.begin(), all.end(), std::back_inserter(secure),
               [](const std::string& address) { return !isPlainHttp(address); });
  // Equal sizes mean no server of the list is plain http, so the list is used unchanged; an empty
  // list also takes this path, since both sizes are zero.
  if (secure.size() == all.size())
    return fetchDocument(path);
  // Every server is plain http, so no request is made and the refusal carries the first address as
  // its url.
  if (secure.empty()) {
    RequestResult refused;
    refused.status = -1;
    refused.url = all.empty() ? path : all.front();
    refused.message = path + " refused: the servers use plain http, and without a content key " +
                      "manifests, patch lists and gate answers are fetched over https only";
    return refused;
  }
  // The narrowed list serves this one fetch, and the full list is put back straight after. For
  // example, with three servers of which one is plain http, the fetch sees two and later requests
  // see all three again.
  engine_.setActiveAddresses(secure);
  RequestResult result = fetchDocument(path);
  engine_.setActiveAddresses(all);
  return result;
}

RequestResult EngineTransferPort::fetchDocument(const std::string& path) {
  RequestResult result;
  // These defaults are returned unchanged if the callback never runs.
  result.status = -1;
  result.message = "DownloadMemory URL is empty";
  // The callback writes into a local by reference, so this relies on the manager calling it before
  // downloadMemory returns.
  engine_.downloadMemory(
      path, "",
      [&result](int, int code, std::string label, const char* data, size_t length,
                std::string message) {
        result.status = code;
        result.url = std::move(label);
        // A null data pointer yields an empty body whatever length is reported.
        result.body.assign(data ? data : "", data ? length : 0);
        result.message = std::move(message);
      },
      0);
  return result;
}

ProbeResult EngineTransferPort::probeFile(const std::string& path) {
  ProbeResult result;
  result.status = -1;
  result.url = path;
  result.message = "ProbeFile URL is empty";
  engine_.probeFile(
      path, "",
      [&result](int, int code, std::string label, bool present, std::string message) {
        result.status = code;
        result.url = std::move(label);
        result.exists = present;
        result.message = std::move(message);
      },
      0);
  return result;
}

namespace {

// A file the engine verified is remembered, so the final check need not read it again.
DownloadDoneCallback deliverDone(Workflow* workflow,
                                 VerifiedFiles* verified,
                                 const std::string& localFile,
                                 const std::string& md5,
                                 int64_t size) {
  // The closure holds its own copies of the file name, digest and size, so it outlives the
  // caller's strings; only code 0 counts as verified.
  return [workflow, verified, localFile, md5, size](int type, int code, const std::string& path,
                                                    const std::string& message) {
    if (verified && code == 0)
      verified->remember(localFile, md5, size);
    if (workflow)
      workflow->deliverFileDownloaded(type, code, path, message);
  };
}

DownloadSpeedCallback deliverSpeed(Workflow* workflow) {
  return [workflow](int type, double speed) {
    if (workflow)
      workflow->deliverSpeedSample(type, speed);
  };
}

}  // namespace

void EngineTransferPort::setWriteFolders() {
  if (workflow_) {
    const WorkflowValues& v = workflow_->values();
    engine_.setWriteFolders({v.gamePath, v.updateFolder, v.preDownloadFolder, v.launcherFolder});
  }
}

void EngineTransferPort::downloadFile(const std::string& remotePath,
                                      const std::string& localFile,
                                      const std::string& md5,
                                      int64_t size,
                                      int typeTag) {
  setWriteFolders();
  engine_.downloadFile(remotePath, localFile, md5, size,
                       deliverDone(workflow_, verified_, localFile, md5, size),
                       deliverSpeed(workflow_), typeTag);
}

void EngineTransferPort::healFile(const std::string& remotePath,
                                  const std::string& localFile,
                                  const std::string& sourceFile,
                                  const std::string& md5,
                                  int64_t size,
                                  const std::vector<ByteSpan>& spans,
                                  int typeTag) {
  setWriteFolders();
  std::vector<BlockRange> ranges;
  // Each range gets its position as its id: spans [0,4096) and [8192,12288) become ranges 0 and 1.
  for (const ByteSpan& span : spans)
    ranges.push_back({int64_t(ranges.size()), span.begin, span.end});
  engine_.healFile(remotePath, localFile, sourceFile, md5, size, ranges,
                   deliverDone(workflow_, verified_, localFile, md5, size), deliverSpeed(workflow_),
                   typeTag);
}

int64_t EngineTransferPort::beginBatch(int64_t totalBytes) {
  engine_.beginDownloadSet(totalBytes);
  // The bytes already counted as downloaded, which the caller reports beside the batch total.
  return engine_.downloadedBytes();
}

}  // namespace arden::workflow
