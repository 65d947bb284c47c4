// arden sign-keys: the root key vouches for the signing keys of a content tree.

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "commands.h"
#include "manifest/content_signature.h"
#include "manifest/content_statement.h"
#include "manifest/file_util.h"

namespace arden::cli {
namespace {

// Printed to stdout for --help; printed to stderr when a required argument is missing and after an
// unexpected argument.
constexpr const char* kUsage =
    "usage: arden sign-keys TREE --root-key ROOT_PRIVATE --key PUBLIC [--key PUBLIC ...]\n"
    "                       [--product NAME] [--serial N] [--expires-in DAYS]\n"
    "\n"
    "Writes TREE/keys.txt, the list of the public keys that may sign the tree's content, and\n"
    "keys.txt.sig, its statement signed with the root key (made by arden keygen --root and kept\n"
    "offline). Launchers configured with the root's public key take content signed by any key\n"
    "of an unexpired list: to rotate a signing key, sign a new list naming the new key. The\n"
    "list's serial (default: the signing time) must only grow; --expires-in bounds how long the\n"
    "listed keys are trusted (no expiry when absent).\n";

// Reports a failure of the work itself with exit code 1, kept apart from the code 2 that the
// parser returns for a wrong command line.
int fail(const std::string& message) {
  std::fprintf(stderr, "arden sign-keys: %s\n", message.c_str());
  return 1;
}

}  // namespace

int runSignKeys(const Args& args) {
  std::string tree, rootKey, error;
  std::vector<std::string> keyPaths;
  StatementOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] != "--predownload" && readStatementOption(args, i, options, error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "arden sign-keys: %s\n", error.c_str());
        return 2;
      }
    } else if (args[i] == "--root-key" && i + 1 < args.size()) {
      rootKey = args[++i];
    } else if (args[i] == "--key" && i + 1 < args.size()) {
      keyPaths.push_back(args[++i]);
    } else if (!args[i].empty() && args[i][0] != '-' && tree.empty()) {
      tree = args[i];
    } else {
      std::fprintf(stderr, "arden sign-keys: unexpected argument '%s'\n%s", args[i].c_str(),
                   kUsage);
      return 2;
    }
  }
  // The tree, the root key and at least one --key are all required; lacking any of them prints the
  // usage and returns 2 before any file is read.
  if (tree.empty() || rootKey.empty() || keyPaths.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string rootPem;
  if (!readWholeFile(rootKey, rootPem))
    return fail(rootKey + ": cannot be read");
  // A private key without the root mark is refused here, so a content-signing key cannot be used
  // to vouch for a key list.
  if (!isRootKeyFile(rootPem))
    return fail(rootKey + ": not a root key (make one with arden keygen --root)");
  std::vector<std::string> publicPems;
  for (const std::string& path : keyPaths) {
    std::string pem;
    // Keys are loaded in command-line order and the first failure stops the command; nothing has
    // been written to the tree at that point.
    if (!loadContentKey(path, pem, error))
      return fail(error);
    publicPems.push_back(pem);
  }
  std::string list, statement;
  if (!writeKeyList(publicPems, list, error))
    return fail(error);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  StatementFields fields;
  fields.role = kKeyListRole;
  fields.product = options.product;
  // Without --serial, the serial is the current Unix time, so lists signed later get larger
  // serials. With --expires-in parsed to 86400 seconds at time 1000000, expires is 1000000 + 86400
  // = 1086400; 0 leaves the list without expiry.
  fields.serial = options.serial ? options.serial : now;
  fields.expires = options.expiresIn ? now + options.expiresIn : 0;
  if (!writeStatement(rootPem, list, fields, statement, error))
    return fail(rootKey + ": " + error);
  // The tree folder must already exist. The list is written before its signature, so a failed
  // second write leaves a list that no longer matches the signature file beside it.
  const std::string folder = normalisePath(tree, false);
  const std::string listPath = joinPath(folder, kKeyListName);
  // A launcher fetching between the two writes finds a statement of other bytes and refuses
  // the list for that run; it never trusts a key the root did not sign.
  if (!isDirectory(folder) || !writeWholeFile(listPath, list) ||
      !writeWholeFile(signatureFileName(listPath), statement))
    return fail(listPath + ": cannot be written");
  // On success the list path, key count and serial are reported on stdout, and the command returns
  // 0.
  std::printf("%s: %zu signing keys, serial %lld\n", listPath.c_str(), publicPems.size(),
              static_cast<long long>(fields.serial));
  return 0;
}

}  // namespace arden::cli
