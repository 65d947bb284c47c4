/*
 * Checks fetched content against the configured content key before the workflow uses it.
 * signedContentAccepted fetches the signature file for a path. A bare signature is verified
 * directly, but only while no signed statement has ever been accepted for the product. Otherwise
 * the statement is read, its signing key is found through signingKeyFor, and it is checked against
 * role, product, the current time and the highest serial recorded. SerialRecord keeps those
 * serials in a JSON file in the save folder, so an older statement is not accepted later.
 * contentRefusalTextId maps the refusal messages built here to text ids.
 */
#include "workflow/content_check.h"

#include <json/value.h>

#include <ctime>

#include "manifest/content_signature.h"
#include "manifest/content_statement.h"
#include "manifest/file_util.h"
#include "workflow/workflow.h"

namespace arden::workflow {

namespace {

constexpr const char* kSerialsFile = "content_serials.json";
// Splits the file path from the reason in every refusal built here. contentRefusalTextId searches
// for this exact mark.
constexpr std::string_view kRefusedMark = " refused: ";

std::string roleText(ContentRole role, const std::string& remotePath) {
  switch (role) {
    case ContentRole::kGameManifest:
      return kGameManifestRole;
    case ContentRole::kLauncherManifest:
      return kLauncherManifestRole;
    case ContentRole::kPreDownloadManifest:
      return kPreDownloadManifestRole;
    case ContentRole::kBlockIndex:
      return kBlockIndexRole;
    case ContentRole::kPatchList:
      break;
  }
  // "patchs/<from>/patch_list.txt": the folder names the version the list patches from.
  std::string folder, name, parent, from;
  // The first split gives the folder and the file name. The second split takes the last folder
  // name as the version the list patches from.
  splitPath(remotePath, folder, name);
  splitPath(folder, parent, from);
  return patchListRole(from);
}

// The highest serials accepted on this computer, by "<product> <role>".
class SerialRecord {
 public:
  explicit SerialRecord(const std::string& saveFolder)
      : path_(joinPath(saveFolder, kSerialsFile)), folder_(saveFolder) {
    std::string errors;
    // An unreadable file, or one that is not a JSON object, starts an empty record, so every
    // highest serial reads 0.
    if (!readJsonFile(path_, root_, errors) || !root_.isObject())
      root_ = Json::Value(Json::objectValue);
  }

  // A key that is missing or not an integer reads as 0.
  int64_t highest(const std::string& key) const {
    const Json::Value& value = root_[key];
    return value.isInt64() ? value.asInt64() : 0;
  }

  // Whether a signed statement for product was ever accepted here.
  bool anyFor(const std::string& product) const {
    for (const std::string& key : root_.getMemberNames()) {
      // Matching the prefix with its trailing space keeps product "a" from matching keys of
      // product "ab".
      if (key.rfind(product + " ", 0) == 0)
        return true;
    }
    return false;
  }

  void raise(const std::string& key, int64_t serial) {
    // Serials only go up. An equal serial is still written when the key is new, so a first
    // acceptance is recorded and anyFor turns true.
    if (serial <= highest(key) && root_.isMember(key))
      return;
    root_[key] = Json::Int64(serial);
    // The whole record is rewritten, creating the save folder when it is missing.
    createFolderChain(folder_);
    writeJsonFile(path_, root_);
  }

 private:
  std::string path_, folder_;
  Json::Value root_;
};

// The public key that may sign statement: the configured key itself, or a key named by the key
// list the configured (root) key signed.
bool signingKeyFor(Workflow& workflow,
                   const Statement& statement,
                   const std::string& configuredPem,
                   const StatementExpectation& content,
                   SerialRecord& serials,
                   std::string& keyPem,
                   std::string& why) {
  if (statement.keyId == contentKeyId(configuredPem)) {
    keyPem = configuredPem;
    return true;
  }
  // The key list and its signature are fetched on every statement that is not signed by the
  // configured key.
  const std::string listPath = kKeyListName;
  const RequestResult list = workflow.transfer().downloadMemory(listPath);
  const RequestResult listSignature =
      workflow.transfer().downloadMemory(signatureFileName(listPath));
  if (list.status < 0 || listSignature.status < 0) {
    why = "it is signed by key " + statement.keyId +
          ", which is not the content key, and no key list " + listPath + " can be fetched";
    return false;
  }
  const std::string serialKey = content.product + " " + kKeyListRole;
  // The key list is held to its own role and its own highest serial, under the same time and
  // product.
  StatementExpectation expected{kKeyListRole, content.product, content.now,
                                serials.highest(serialKey)};
  Statement listStatement;
  std::map<std::string, std::string> keys;
  // The list must be signed by the configured key itself. A key named in a list cannot sign
  // another list.
  if (!readStatement(listSignature.body, listStatement, why) ||
      listStatement.keyId != contentKeyId(configuredPem) ||
      !statementAccepts(listStatement, configuredPem, list.body, expected, why) ||
      !readKeyList(list.body, keys, why)) {
    if (why.empty())
      why = "it is not signed by the content key";
    why = "its key list " + listPath + " is refused: " + why;
    return false;
  }
  // The list's serial is raised before the lookup, so it is raised even when the statement's key
  // is not listed.
  serials.raise(serialKey, listStatement.serial);
  const auto found = keys.find(statement.keyId);
  if (found == keys.end()) {
    why = "it is signed by key " + statement.keyId + ", which the key list does not name";
    return false;
  }
  keyPem = found->second;
  return true;
}

}  // namespace

bool signedContentAccepted(Workflow& workflow,
                           const std::string& remotePath,
                           ContentRole role,
                           const std::string& body,
                           std::string& error) {
  const WorkflowValues& values = workflow.values();
  const std::string& setting = values.contentKey;
  // With no content key set, every body is accepted and no signature is fetched.
  if (setting.empty())
    return true;
  const std::string refused = remotePath + std::string(kRefusedMark);
  std::string configuredPem;
  if (!loadContentKey(setting, configuredPem, error)) {
    error = refused + error;
    return false;
  }
  const std::string signaturePath = signatureFileName(remotePath);
  const RequestResult signature = workflow.transfer().downloadMemory(signaturePath);
  if (signature.status < 0) {
    error = refused + "its signature " + signaturePath + " cannot be fetched (" +
            signature.message + ")";
    return false;
  }
  const std::string& product = values.contentProduct;
  // Loaded on each call, so serials raised by signingKeyFor or by earlier calls are seen.
  SerialRecord serials(values.saveFolder);
  std::string why;
  if (!isStatementText(signature.body)) {
    // A bare signature says nothing of role, age or expiry: once this computer has taken signed
    // statements for the product, one is a replay of an old release.
    if (serials.anyFor(product)) {
      error =
          refused + "it carries a bare signature, but signed statements were accepted here before";
      return false;
    }
    if (!verifyContent(configuredPem, body, signature.body, why)) {
      error = refused + why;
      return false;
    }
    return true;
  }
  Statement statement;
  if (!readStatement(signature.body, statement, why)) {
    error = refused + why;
    return false;
  }
  const std::string serialKey = product + " " + roleText(role, remotePath);
  // Patch lists and block indexes are not kept: the files they produce are held to the
  // manifest's digests.
  const bool kept = role != ContentRole::kPatchList && role != ContentRole::kBlockIndex;
  // Expiry is judged against the current wall-clock time in seconds.
  const StatementExpectation expected{roleText(role, remotePath), product,
                                      static_cast<int64_t>(std::time(nullptr)),
                                      kept ? serials.highest(serialKey) : 0};
  std::string keyPem;
  if (!signingKeyFor(workflow, statement, configuredPem, expected, serials, keyPem, why) ||
      !statementAccepts(statement, keyPem, body, expected, why)) {
    error = refused + why;
    return false;
  }
  if (kept)
    serials.raise(serialKey, statement.serial);
  return true;
}

// Parses messages shaped as "Signature Failed:<path> refused: <reason>". file gets the path. Empty
// is returned, with file cleared, when either marker is missing. Reasons matching neither phrase
// map to the general refused id.
std::string contentRefusalTextId(std::string_view message, std::string& file) {
  file.clear();
  constexpr std::string_view kFailed = "Signature Failed:";
  const size_t start = message.find(kFailed);
  if (start == std::string_view::npos)
    return {};
  const std::string_view rest = message.substr(start + kFailed.size());
  const size_t mark = rest.find(kRefusedMark);
  if (mark == std::string_view::npos)
    return {};
  file = std::string(rest.substr(0, mark));
  const std::string_view why = rest.substr(mark + kRefusedMark.size());
  if (why.find("is older than what is installed") != std::string_view::npos)
    return "STRING_ERROR_CONTENT_OLDER";
  if (why.find("has expired") != std::string_view::npos)
    return "STRING_ERROR_CONTENT_EXPIRED";
  return "STRING_ERROR_CONTENT_REFUSED";
}

}  // namespace arden::workflow
