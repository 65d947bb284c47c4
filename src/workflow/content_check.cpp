#include "workflow/content_check.h"

#include "manifest/content_signature.h"
#include "workflow/workflow.h"

namespace arden::workflow {

bool signedContentAccepted(Workflow& workflow,
                           const std::string& remotePath,
                           const std::string& body,
                           std::string& error) {
  const std::string& setting = workflow.values().contentKey;
  if (setting.empty())
    return true;
  std::string publicPem;
  if (!loadContentKey(setting, publicPem, error)) {
    error = remotePath + " refused: " + error;
    return false;
  }
  const std::string signaturePath = signatureFileName(remotePath);
  const RequestResult signature = workflow.transfer().downloadMemory(signaturePath);
  if (signature.status < 0) {
    error = remotePath + " refused: its signature " + signaturePath + " cannot be fetched (" +
            signature.message + ")";
    return false;
  }
  std::string why;
  if (!verifyContent(publicPem, body, signature.body, why)) {
    error = remotePath + " refused: " + why;
    return false;
  }
  return true;
}

}  // namespace arden::workflow
