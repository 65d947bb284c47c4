// arden sign: signs every manifest of a published content tree.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "manifest/block_index.h"
#include "manifest/content_signature.h"
#include "manifest/file_util.h"

namespace arden::cli {
namespace {

constexpr const char* kUsage =
    "usage: arden sign TREE --key PRIVATE\n"
    "\n"
    "Writes \"<file>.sig\" beside every \"version_map.txt\", \"patch_list.txt\",\n"
    "\"launcher_version_map.txt\" and \"block_index_<version>.bin\" below TREE: the Ed25519\n"
    "signature of the file's exact bytes in base64, then a line feed. Sign after the last\n"
    "change to a manifest; a launcher holding the public key refuses a manifest whose\n"
    "signature is missing or wrong.\n";

bool isSignedName(const std::string& name) {
  return name == "version_map.txt" || name == "patch_list.txt" ||
         name == "launcher_version_map.txt" || isBlockIndexName(name);
}

}  // namespace

bool signContentTree(const std::string& tree, const std::string& keyPath, std::string& error) {
  std::string privatePem;
  if (!readWholeFile(keyPath, privatePem)) {
    error = keyPath + ": cannot be read";
    return false;
  }
  std::vector<std::string> files;
  if (listFilesRecursive(tree, files) < 0) {
    error = tree + ": not a readable folder";
    return false;
  }
  std::sort(files.begin(), files.end());
  int count = 0;
  for (const std::string& path : files) {
    std::string folder, name;
    if (!splitPath(path, folder, name) || !isSignedName(name))
      continue;
    std::string content, signature;
    if (!readWholeFile(path, content)) {
      error = path + ": cannot be read";
      return false;
    }
    if (!signContent(privatePem, content, signature, error)) {
      error = keyPath + ": " + error;
      return false;
    }
    // Written beside and renamed, so a mirror never serves half a signature.
    const std::string target = signatureFileName(path);
    const std::string temp = target + ".signing";
    std::error_code ec;
    if (!writeWholeFile(temp, signature) ||
        (std::filesystem::rename(temp, target, ec), static_cast<bool>(ec))) {
      std::filesystem::remove(temp, ec);
      error = target + ": cannot be written";
      return false;
    }
    std::printf("signed %s\n", path.c_str());
    ++count;
  }
  if (count == 0) {
    error = tree + ": holds no manifest to sign";
    return false;
  }
  return true;
}

int runSign(const Args& args) {
  std::string tree, key;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--key" && i + 1 < args.size()) {
      key = args[++i];
    } else if (!args[i].empty() && args[i][0] != '-' && tree.empty()) {
      tree = args[i];
    } else {
      std::fprintf(stderr, "arden sign: unexpected argument '%s'\n%s", args[i].c_str(), kUsage);
      return 2;
    }
  }
  if (tree.empty() || key.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  if (!signContentTree(normalisePath(tree, false), key, error)) {
    std::fprintf(stderr, "arden sign: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace arden::cli
