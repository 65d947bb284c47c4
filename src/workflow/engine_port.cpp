#include "workflow/engine_port.h"

#include "workflow/workflow.h"

namespace arden::workflow {

RequestResult EngineTransferPort::downloadMemory(const std::string& path) {
  RequestResult result;
  result.status = -1;
  result.message = "DownloadMemory URL is empty";
  engine_.downloadMemory(
      path, "",
      [&result](int, int code, std::string label, const char* data, size_t length,
                std::string message) {
        result.status = code;
        result.url = std::move(label);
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

void EngineTransferPort::downloadFile(const std::string& remotePath,
                                      const std::string& localFile,
                                      const std::string& md5,
                                      int64_t size,
                                      int typeTag) {
  Workflow* workflow = workflow_;
  engine_.downloadFile(
      remotePath, localFile, md5, size,
      [workflow](int type, int code, const std::string& path, const std::string& message) {
        if (workflow)
          workflow->deliverFileDownloaded(type, code, path, message);
      },
      [workflow](int type, double speed) {
        if (workflow)
          workflow->deliverSpeedSample(type, speed);
      },
      typeTag);
}

int64_t EngineTransferPort::beginBatch(int64_t totalBytes) {
  engine_.beginDownloadSet(totalBytes);
  return engine_.downloadedBytes();
}

}  // namespace arden::workflow
