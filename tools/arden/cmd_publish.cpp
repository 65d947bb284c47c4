// arden publish: turns the folder of a new release, and the folders of earlier releases, into a
// content tree that content servers serve: the files by manifest path, the manifest, and for each
// earlier version a patch directory with its patch list.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "manifest/block_index.h"
#include "manifest/file_util.h"
#include "manifest/manifest_generator.h"
#include "manifest/version_map.h"
#include "patch/patch_maker.h"

namespace arden::cli {
namespace {

constexpr const char* kUsage =
    "usage: arden publish --release DIR --version V [--previous DIR:V ...] --out DIR\n"
    "                     [--suffix .patch|.vmdiff] [--launcher] [--sign-key PRIVATE]\n"
    "                     [--allow-older] [--product NAME] [--serial N] [--expires-in DAYS]\n"
    "                     [--predownload] [--patch-format standard|compact]\n"
    "\n"
    "A game version is three decimal numbers joined by \"_\" (\"10077_2_0\"): the launcher\n"
    "shows it as a dotted version and decides from its first number which arguments the game\n"
    "gets. A launcher version (--launcher) is decimal numbers joined by \".\" (\"1.0.1\").\n"
    "A version must be newer than the one the tree holds (--allow-older to roll back on\n"
    "purpose); game versions are ordered by the first number, then the third, then the second.\n"
    "\n"
    "Writes into --out every file of the release by its manifest path, the manifest\n"
    "(\"version_map.txt\", or \"launcher_version_map.txt\" with --launcher), and for each\n"
    "--previous release \"patchs/<base>/\" with one patch per changed file and "
    "\"patch_list.txt\".\n"
    "A patch that is not smaller than its file is left out of the list. The base is the earlier\n"
    "version (with --launcher, its \".\" turned into \"_\").\n"
    "With --launcher every patch is written under both suffixes, whatever --suffix says:\n"
    "launchers fetch their own patches under the suffix of their last game update.\n"
    "A game release also gets \"block_index_<version>.bin\": the SHA-256 of every 1 MiB block\n"
    "of each file above 4 MiB, so that launchers heal a damaged copy block by block.\n"
    "With --sign-key every manifest and block index of --out gets its signed statement beside\n"
    "it; --product, --serial, --expires-in and --predownload say what it states (see arden sign).\n"
    "--patch-format compact writes patches in the smaller compact container, which launchers\n"
    "older than this one cannot read; \"standard\" (the default) is read by every launcher.\n";

constexpr const char* kProbeFile = "TORV.exe";

struct Release {
  std::string dir;
  std::string version;
  VersionMap map;
};

struct Options {
  Release release;
  std::vector<Release> previous;
  std::string out;
  std::string suffix = ".patch";
  std::string signKey;
  StatementOptions statement;
  bool launcher = false;
  bool allowOlder = false;
  PatchFormat patchFormat = PatchFormat::kStandard;
};

// A request that is well formed but would harm players or leak the key: refused, nothing written.
int refuse(const std::string& message) {
  std::fprintf(stderr, "arden publish: %s\n", message.c_str());
  return 2;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "arden publish: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Numbers of a version text in its publishing form: "A_B_C" for the game, "1.0.1" for the
// launcher; each a plain decimal of at most nine digits, so it fits the launcher's 32-bit reading.
bool versionNumbers(const std::string& version, bool launcher, std::vector<int64_t>& numbers) {
  numbers.clear();
  std::vector<std::string> parts;
  splitString(version, launcher ? "." : "_", parts);
  if (launcher ? parts.empty() : parts.size() != 3)
    return false;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 9 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    numbers.push_back(std::stoll(part));
  }
  return true;
}

std::string versionRule(bool launcher) {
  return launcher ? "a launcher version is decimal numbers joined by \".\", such as 1.0.1"
                  : "a game version is three decimal numbers joined by \"_\", such as 10077_2_0";
}

// Negative when a is older than b, 0 when equal, positive when newer. The game's order is the
// launcher's: first number, then third, then second.
int compareVersionNumbers(const std::vector<int64_t>& a,
                          const std::vector<int64_t>& b,
                          bool launcher) {
  std::vector<int64_t> x = a, y = b;
  if (!launcher) {
    std::swap(x[1], x[2]);
    std::swap(y[1], y[2]);
  }
  x.resize(std::max(x.size(), y.size()), 0);
  y.resize(x.size(), 0);
  return x < y ? -1 : (x == y ? 0 : 1);
}

std::string manifestName(bool launcher) {
  return launcher ? "launcher_version_map.txt" : "version_map.txt";
}

std::string patchBase(const Release& previous, bool launcher) {
  std::string base = previous.version;
  if (launcher)
    std::replace(base.begin(), base.end(), '.', '_');
  return base;
}

// Hashes every file below the release folder (links that stay inside it are followed); a
// manifest lying at its top is not part of the release.
bool scanRelease(Release& release, std::string& error) {
  release.dir = normalisePath(release.dir, false);
  if (!isDirectory(release.dir)) {
    error = release.dir + ": not a readable folder";
    return false;
  }
  if (!hashFilesIntoMap(release.dir, {}, {""}, release.map, error)) {
    error = "cannot be published: " + error;
    return false;
  }
  release.map.erase("version_map.txt");
  release.map.erase("launcher_version_map.txt");
  return true;
}

// The names a patch is written under. A launcher looks its own patches up with whichever
// suffix its last game update found (".patch" before any), never probing for them, so launcher
// patches carry both names and are found either way.
std::vector<std::string> patchSuffixes(const Options& o) {
  if (o.launcher)
    return {".patch", ".vmdiff"};
  return {o.suffix};
}

bool copyIntoTree(const std::string& from, const std::string& to, std::string& error) {
  std::string folder, name;
  if (splitPath(to, folder, name) && !createFolderChain(folder)) {
    error = folder + ": cannot be created";
    return false;
  }
  const std::string temp = to + ".publishing";
  std::error_code ec;
  std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec)
    std::filesystem::rename(temp, to, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    error = to + ": cannot be written from " + from;
    return false;
  }
  return true;
}

bool writeTreeFile(const std::string& path, const std::string& bytes, std::string& error) {
  std::string folder, name;
  if ((splitPath(path, folder, name) && !createFolderChain(folder)) ||
      !writeWholeFile(path, bytes)) {
    error = path + ": cannot be written";
    return false;
  }
  return true;
}

bool makeFilePatch(const std::string& oldPath,
                   const std::string& newPath,
                   PatchFormat format,
                   std::string& patch,
                   std::string& error) {
  std::string oldData, newData;
  if (!readWholeFile(oldPath, oldData) || !readWholeFile(newPath, newData)) {
    error = "cannot read " + oldPath + " or " + newPath;
    return false;
  }
  return makePatch(oldData, newData, patch, error, format);
}

// One patch directory: a patch for every file that changed between the two releases and whose
// patch is smaller than the file itself.
bool publishPatches(const Options& o, const Release& previous, std::string& error) {
  const std::string dir = o.out + "/patchs/" + patchBase(previous, o.launcher);
  deleteTree(dir);  // stale patches of an earlier run must not linger beside the new list
  VersionMap remaining = previous.map, diff, list;
  std::vector<std::string> removed;
  diffVersionMaps(remaining, o.release.map, diff, removed);
  int64_t listedBytes = 0;
  bool probeWritten = false;
  for (const auto& [name, entry] : diff) {
    if (!previous.map.count(name))
      continue;  // a new file is fetched whole
    if (entry.size > kMaxPatchedFileSize || previous.map.at(name).size > kMaxPatchedFileSize)
      continue;
    std::string patch;
    if (!makeFilePatch(previous.dir + "/" + name, o.release.dir + "/" + name, o.patchFormat, patch,
                       error))
      return false;
    const bool smaller = int64_t(patch.size()) < entry.size;
    const bool probe = name == kProbeFile && o.suffix == ".patch" && !o.launcher;
    if (!smaller && !probe)
      continue;
    for (const std::string& suffix : patchSuffixes(o)) {
      if (!writeTreeFile(dir + "/" + name + suffix, patch, error))
        return false;
    }
    probeWritten = probeWritten || probe;
    if (smaller) {
      list[name] = {md5Hex(patch), int64_t(patch.size())};
      listedBytes += int64_t(patch.size());
    }
  }
  // The launcher picks the ".patch" naming only when it finds this file, so it always exists.
  if (o.suffix == ".patch" && !o.launcher && !probeWritten) {
    const std::string newProbe = o.release.dir + "/" + kProbeFile;
    const std::string oldProbe =
        previous.map.count(kProbeFile) ? previous.dir + "/" + kProbeFile : newProbe;
    std::string patch;
    if (!makeFilePatch(oldProbe, newProbe, o.patchFormat, patch, error) ||
        !writeTreeFile(dir + "/" + kProbeFile + o.suffix, patch, error))
      return false;
  }
  if (!createFolderChain(dir) ||
      !writeVersionMap(dir + "/patch_list.txt", list, o.release.version)) {
    error = dir + "/patch_list.txt: cannot be written";
    return false;
  }
  std::printf("patchs/%s: %zu patches, %lld bytes\n", patchBase(previous, o.launcher).c_str(),
              list.size(), static_cast<long long>(listedBytes));
  return true;
}

// The block digests of the release's large files, so that a damaged installed copy is healed
// by fetching its bad blocks only.
bool publishBlockIndex(const Options& o, std::string& error) {
  BlockIndex index;
  std::string bytes;
  if (!buildBlockIndex(o.release.dir, o.release.map, o.release.version, index, error) ||
      !encodeBlockIndex(index, bytes, error))
    return false;
  const std::string name = blockIndexName(o.release.version);
  if (!writeTreeFile(o.out + "/" + name, bytes, error))
    return false;
  std::printf("%s: %zu files in blocks of %lld bytes\n", name.c_str(), index.files.size(),
              static_cast<long long>(index.blockSize));
  return true;
}

int parseOptions(const Args& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    std::string error;
    if (readStatementOption(args, i, o.statement, error)) {
      if (!error.empty())
        return usageError(error);
    } else if (a == "--launcher") {
      o.launcher = true;
    } else if (a == "--allow-older") {
      o.allowOlder = true;
    } else if (!hasValue) {
      return usageError("unexpected or incomplete argument '" + a + "'");
    } else if (a == "--release") {
      o.release.dir = args[++i];
    } else if (a == "--version") {
      o.release.version = args[++i];
    } else if (a == "--out") {
      o.out = normalisePath(args[++i], false);
    } else if (a == "--sign-key") {
      o.signKey = args[++i];
    } else if (a == "--patch-format") {
      const std::string& format = args[++i];
      if (format != "standard" && format != "compact")
        return usageError("--patch-format is standard or compact");
      o.patchFormat = format == "compact" ? PatchFormat::kCompact : PatchFormat::kStandard;
    } else if (a == "--suffix") {
      o.suffix = args[++i];
      if (o.suffix != ".patch" && o.suffix != ".vmdiff")
        return usageError("--suffix is .patch or .vmdiff");
    } else if (a == "--previous") {
      const std::string& value = args[++i];
      const size_t colon = value.rfind(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
        return usageError("--previous takes DIR:VERSION");
      o.previous.push_back({value.substr(0, colon), value.substr(colon + 1), {}});
    } else {
      return usageError("unknown option '" + a + "'");
    }
  }
  if (o.release.dir.empty() || o.release.version.empty() || o.out.empty())
    return usageError("--release, --version and --out are required");
  std::vector<int64_t> numbers;
  if (!versionNumbers(o.release.version, o.launcher, numbers))
    return usageError("version '" + o.release.version +
                      "' cannot be used: " + versionRule(o.launcher));
  for (const Release& p : o.previous) {
    if (!versionNumbers(p.version, o.launcher, numbers))
      return usageError("--previous version '" + p.version +
                        "' cannot be used: " + versionRule(o.launcher));
  }
  return 0;
}

// The first file whose presence or MD5 differs between two manifests; empty when none does.
std::string firstDifference(const VersionMap& a, const VersionMap& b) {
  VersionMap remaining = a, diff;
  std::vector<std::string> removed;
  diffVersionMaps(remaining, b, diff, removed);
  if (!diff.empty())
    return diff.begin()->first;
  for (const std::string& name : removed)
    if (name != "version")  // the flat form's version entry is no file
      return name;
  return {};
}

bool isSameOrInside(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const std::string p = std::filesystem::weakly_canonical(path, ec).string();
  const std::string f = std::filesystem::weakly_canonical(folder, ec).string();
  return !p.empty() && !f.empty() && (p == f || p.rfind(f + "/", 0) == 0);
}

// What must be refused before anything is written: a tree inside the release (the next publish
// would ship it as game files), a key others can read, and a version that would take players
// back or is the tree's own with other files.
int checkBeforeWriting(const Options& o) {
  if (isSameOrInside(o.out, o.release.dir))
    return refuse(o.out + ": the output folder lies inside the release folder " + o.release.dir +
                  "; the next publish would ship it as game files");
  for (const Release& p : o.previous) {
    if (isSameOrInside(o.out, p.dir))
      return refuse(o.out + ": the output folder lies inside the release folder " + p.dir);
  }
  if (!o.signKey.empty()) {
    struct stat info {};
    if (::stat(o.signKey.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
      return refuse(o.signKey +
                    ": the private key can be read by other users; make it "
                    "private first (chmod 600)");
    if (std::string keyText; readWholeFile(o.signKey, keyText) && isRootKeyFile(keyText))
      return refuse(o.signKey +
                    ": a root key signs key lists only (arden sign-keys); sign "
                    "content with a signing key the key list names");
  }
  const std::string manifest = o.out + "/" + manifestName(o.launcher);
  if (!fileExists(manifest))
    return 0;
  VersionMap published;
  std::string error;
  if (!loadVersionMap(manifest, published, error))
    return 0;  // nothing usable to compare with: the new manifest replaces it
  const std::string current = readManifestVersion(manifest, "");
  std::vector<int64_t> mine, theirs;
  if (current.empty() || !versionNumbers(current, o.launcher, theirs) ||
      !versionNumbers(o.release.version, o.launcher, mine))
    return 0;
  const int order = compareVersionNumbers(mine, theirs, o.launcher);
  if (order > 0 || o.allowOlder)
    return 0;
  if (order == 0 && firstDifference(published, o.release.map).empty())
    return 0;  // the same release published again
  if (order == 0)
    return refuse(manifest + ": version " + current +
                  " is already published with other files; players who have it would never "
                  "get them. Publish a newer version");
  return refuse(manifest + ": the tree holds version " + current + ", newer than " +
                o.release.version +
                "; publishing it would take every player back (use "
                "--allow-older to roll back on purpose)");
}

// The tree's manifest of a --previous version is what players of that version have: patches
// made from other files would not apply, and players would fetch whole files.
int checkPreviousAgainstTree(const Options& o, const Release& previous) {
  const std::string manifest = o.out + "/" + manifestName(o.launcher);
  if (readManifestVersion(manifest, "") != previous.version)
    return 0;
  VersionMap published;
  std::string error;
  if (!loadVersionMap(manifest, published, error))
    return 0;
  const std::string first = firstDifference(published, previous.map);
  if (first.empty())
    return 0;
  return refuse(previous.dir + ": not what was published as version " + previous.version + " (" +
                first + " differs from " + manifest + ")");
}

}  // namespace

int runPublish(const Args& args) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (int rc = parseOptions(args, o))
    return rc;
  std::string error;
  if (!scanRelease(o.release, error)) {
    std::fprintf(stderr, "arden publish: %s\n", error.c_str());
    return 1;
  }
  if (!o.launcher && o.suffix == ".patch" && !o.release.map.count(kProbeFile)) {
    std::fprintf(stderr,
                 "arden publish: the release has no %s; launchers find \".patch\" patches by "
                 "probing %s.patch, so publish it with --suffix .vmdiff\n",
                 kProbeFile, kProbeFile);
    return 1;
  }
  for (Release& p : o.previous) {
    if (!scanRelease(p, error)) {
      std::fprintf(stderr, "arden publish: %s\n", error.c_str());
      return 1;
    }
    if (int rc = checkPreviousAgainstTree(o, p))
      return rc;
  }
  if (int rc = checkBeforeWriting(o))
    return rc;
  for (const auto& [name, entry] : o.release.map) {
    if (!copyIntoTree(o.release.dir + "/" + name, o.out + "/" + name, error)) {
      std::fprintf(stderr, "arden publish: %s\n", error.c_str());
      return 1;
    }
  }
  const std::string manifest = o.out + "/" + manifestName(o.launcher);
  if (!writeVersionMap(manifest, o.release.map, o.release.version)) {
    std::fprintf(stderr, "arden publish: %s: cannot be written\n", manifest.c_str());
    return 1;
  }
  if (!o.launcher && !publishBlockIndex(o, error)) {
    std::fprintf(stderr, "arden publish: %s\n", error.c_str());
    return 1;
  }
  for (const Release& p : o.previous) {
    if (!publishPatches(o, p, error)) {
      std::fprintf(stderr, "arden publish: %s\n", error.c_str());
      return 1;
    }
  }
  if (!o.signKey.empty() && !signContentTree(o.out, o.signKey, o.statement, error)) {
    std::fprintf(stderr, "arden publish: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu files, version %s\n", manifest.c_str(), o.release.map.size(),
              o.release.version.c_str());
  return 0;
}

}  // namespace arden::cli
