// arden sign: signs every manifest and patch list of a published content tree.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "manifest/block_index.h"
#include "manifest/content_signature.h"
#include "manifest/content_statement.h"
#include "manifest/file_util.h"

namespace arden::cli {
namespace {

constexpr const char* kUsage =
    "usage: arden sign TREE --key PRIVATE [--product NAME] [--serial N] [--expires-in DAYS]\n"
    "                  [--predownload]\n"
    "\n"
    "Writes \"<file>.sig\" beside every \"version_map.txt\", \"launcher_version_map.txt\" and\n"
    "\"patchs/<from>/patch_list.txt\" and \"block_index_<version>.bin\" below TREE: a signed\n"
    "statement of the file's SHA-256, what the file is (game, launcher or pre-download manifest,\n"
    "patch list from <from>, block index), the product\n"
    "(default ardenvale), a serial (default: the signing time in seconds; it must only grow)\n"
    "and an expiry (--expires-in; none when absent). Launchers refuse a statement older than\n"
    "one they accepted: to roll players back, sign the old release again. --predownload signs\n"
    "the tree's manifest as the next version served to pre-download mirrors. Sign after the last\n"
    "change to a manifest. See docs/signed-content.md.\n";

// Root key files are recognised only by starting with exactly this text. rootKeyFileText prepends
// it and isRootKeyFile tests for it as a prefix, so changing it leaves existing root key files
// unrecognised.
constexpr const char* kRootMark =
    "# arden root key: signs key lists only (arden sign-keys). Keep it offline.\n";
constexpr int64_t kSecondsPerDay = 86400;
// At most 36500 days, so the expiry stays near 3.15e9 seconds and cannot overflow when added to
// the current time.
constexpr int64_t kMaxDays = 36500;

// Accepts only plain ASCII digits, at most 18 of them so std::stoll cannot overflow. Signs, spaces
// and empty text fail, while leading zeros pass ("007" gives 7).
bool readPositive(const std::string& text, int64_t limit, int64_t& out) {
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  out = std::stoll(text);
  // Zero is refused because a zero serial or expiry in StatementOptions means unset:
  // signContentTree then uses the signing time or no expiry.
  return out > 0 && out <= limit;
}

// The role of a file of the tree, by its path relative to the tree; empty for files not signed.
std::string roleOf(const std::string& relative, bool preDownload) {
  // Matched against the whole relative path, so only the manifest at the top of the tree is
  // signed. --predownload changes its role rather than adding a second one.
  if (relative == "version_map.txt")
    return preDownload ? kPreDownloadManifestRole : kGameManifestRole;
  if (relative == "launcher_version_map.txt")
    return kLauncherManifestRole;
  if (relative.find('/') == std::string::npos && isBlockIndexName(relative))
    return kBlockIndexRole;
  std::vector<std::string> parts;
  splitString(relative, "/", parts);
  // Exactly three parts are required: "patchs/10076_0_0/patch_list.txt" gives
  // patchListRole("10076_0_0"), while deeper or shallower paths get no role.
  if (parts.size() == 3 && parts[0] == "patchs" && !parts[1].empty() &&
      parts[2] == "patch_list.txt")
    return patchListRole(parts[1]);
  return {};
}

}  // namespace

std::string rootKeyFileText(const std::string& privatePem) {
  return kRootMark + privatePem;
}

bool isRootKeyFile(const std::string& text) {
  return text.rfind(kRootMark, 0) == 0;
}

// Returns false when the word at i is not a statement option, leaving i alone so the caller can
// try its own options. Otherwise it returns true, having moved i onto the value it used, with
// error set when the value is missing or bad. error is never cleared, so it must be empty on
// entry.
bool readStatementOption(const Args& args,
                         size_t& i,
                         StatementOptions& options,
                         std::string& error) {
  const std::string& word = args[i];
  if (word == "--predownload") {
    options.preDownload = true;
    return true;
  }
  if (word != "--product" && word != "--serial" && word != "--expires-in")
    return false;
  // A missing value still counts as this option's word, so the caller reports it instead of
  // calling the word unknown.
  if (i + 1 >= args.size()) {
    error = word + " needs a value";
    return true;
  }
  const std::string& value = args[++i];
  int64_t number = 0;
  if (word == "--product") {
    options.product = value;
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.';
        }))
      error = "--product is lower-case letters, digits, '-', '_' and '.'";
  } else if (word == "--serial") {
    if (readPositive(value, 999999999999999999, number))
      options.serial = number;
    else
      error = "--serial is a positive whole number";
  } else if (readPositive(value, kMaxDays, number)) {
    // Days become seconds: --expires-in 30 stores 2592000.
    options.expiresIn = number * kSecondsPerDay;
  } else {
    error = "--expires-in is a whole number of days from 1 to " + std::to_string(kMaxDays);
  }
  return true;
}

bool signContentTree(const std::string& tree,
                     const std::string& keyPath,
                     const StatementOptions& options,
                     std::string& error) {
  std::string privatePem;
  if (!readWholeFile(keyPath, privatePem)) {
    error = keyPath + ": cannot be read";
    return false;
  }
  if (isRootKeyFile(privatePem)) {
    error = keyPath +
            ": a root key signs key lists only (arden sign-keys); sign content with a "
            "signing key the key list names";
    return false;
  }
  std::vector<std::string> files;
  if (listFilesRecursive(tree, files) < 0) {
    error = tree + ": not a readable folder";
    return false;
  }
  std::sort(files.begin(), files.end());
  // One clock reading serves the whole run, so every statement written now shares the same default
  // serial and expiry base.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  StatementFields fields;
  fields.product = options.product;
  fields.serial = options.serial ? options.serial : now;
  fields.expires = options.expiresIn ? now + options.expiresIn : 0;
  int count = 0;
  for (const std::string& path : files) {
    // Only paths beginning with the tree text plus '/' are considered, which is why runSign
    // normalises the tree before calling. The relative rest of the path decides the role.
    if (path.size() <= tree.size() + 1 || path.compare(0, tree.size() + 1, tree + "/") != 0)
      continue;
    fields.role = roleOf(path.substr(tree.size() + 1), options.preDownload);
    if (fields.role.empty())
      continue;
    std::string content, signature;
    if (!readWholeFile(path, content)) {
      error = path + ": cannot be read";
      return false;
    }
    if (!writeStatement(privatePem, content, fields, signature, error)) {
      error = keyPath + ": " + error;
      return false;
    }
    // Written beside and renamed, so a mirror never serves half a signature.
    const std::string target = signatureFileName(path);
    const std::string temp = target + ".signing";
    std::error_code ec;
    // The comma expression renames only after a full write and turns the rename's error code into
    // the failure test. Either failure removes the temporary file.
    if (!writeWholeFile(temp, signature) ||
        (std::filesystem::rename(temp, target, ec), static_cast<bool>(ec))) {
      std::filesystem::remove(temp, ec);
      error = target + ": cannot be written";
      return false;
    }
    std::printf("signed %s as %s\n", path.c_str(), fields.role.c_str());
    ++count;
  }
  // A tree holding no manifest, patch list or block index is reported as an error rather than a
  // silent success.
  if (count == 0) {
    error = tree + ": holds no manifest to sign";
    return false;
  }
  return true;
}

int runSign(const Args& args) {
  std::string tree, key, error;
  StatementOptions options;
  // Arguments are handled in order, so -h after a bad argument is never reached. The first word
  // not starting with '-' is the tree; a second such word, or --key without a value, is rejected.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (readStatementOption(args, i, options, error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "arden sign: %s\n", error.c_str());
        return 2;
      }
    } else if (args[i] == "--key" && i + 1 < args.size()) {
      key = args[++i];
    } else if (!args[i].empty() && args[i][0] != '-' && tree.empty()) {
      tree = args[i];
    } else {
      std::fprintf(stderr, "arden sign: unexpected argument '%s'\n%s", args[i].c_str(), kUsage);
      return 2;
    }
  }
  // A missing tree or key prints only the usage, with exit code 2 like the other argument errors.
  if (tree.empty() || key.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!signContentTree(normalisePath(tree, false), key, options, error)) {
    std::fprintf(stderr, "arden sign: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace arden::cli
