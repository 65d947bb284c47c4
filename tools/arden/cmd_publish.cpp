// arden publish: turns the folder of a new release, and the folders of earlier releases, into a
// content tree that content servers serve: the files by manifest path, the manifest, and for each
// earlier version a patch directory with its patch list.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "manifest/file_util.h"
#include "manifest/manifest_generator.h"
#include "manifest/version_map.h"
#include "patch/patch_maker.h"

namespace arden::cli {
namespace {

constexpr const char* kUsage =
    "usage: arden publish --release DIR --version V [--previous DIR:V ...] --out DIR\n"
    "                     [--suffix .patch|.vmdiff] [--launcher] [--sign-key PRIVATE]\n"
    "\n"
    "Writes into --out every file of the release by its manifest path, the manifest\n"
    "(\"version_map.txt\", or \"launcher_version_map.txt\" with --launcher), and for each\n"
    "--previous release \"patchs/<base>/\" with one patch per changed file and "
    "\"patch_list.txt\".\n"
    "A patch that is not smaller than its file is left out of the list. The base is the earlier\n"
    "version (with --launcher, its \".\" turned into \"_\").\n"
    "With --launcher every patch is written under both suffixes, whatever --suffix says:\n"
    "launchers fetch their own patches under the suffix of their last game update.\n"
    "With --sign-key every manifest of --out gets its signature beside it (see arden sign).\n";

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
  bool launcher = false;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "arden publish: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// A version becomes a folder name on the server, so it must be one harmless path segment.
bool isUsableVersion(const std::string& version) {
  return isSafeManifestPath(version) && version.find('/') == std::string::npos;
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
                   std::string& patch,
                   std::string& error) {
  std::string oldData, newData;
  if (!readWholeFile(oldPath, oldData) || !readWholeFile(newPath, newData)) {
    error = "cannot read " + oldPath + " or " + newPath;
    return false;
  }
  return makePatch(oldData, newData, patch, error);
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
    if (!makeFilePatch(previous.dir + "/" + name, o.release.dir + "/" + name, patch, error))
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
    if (!makeFilePatch(oldProbe, newProbe, patch, error) ||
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

int parseOptions(const Args& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--launcher") {
      o.launcher = true;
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
  if (!isUsableVersion(o.release.version))
    return usageError("version '" + o.release.version + "' cannot name a folder");
  for (const Release& p : o.previous) {
    if (!isUsableVersion(p.version) || !isUsableVersion(patchBase(p, o.launcher)))
      return usageError("version '" + p.version + "' cannot name a folder");
  }
  return 0;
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
  }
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
  for (const Release& p : o.previous) {
    if (!publishPatches(o, p, error)) {
      std::fprintf(stderr, "arden publish: %s\n", error.c_str());
      return 1;
    }
  }
  if (!o.signKey.empty() && !signContentTree(o.out, o.signKey, error)) {
    std::fprintf(stderr, "arden publish: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu files, version %s\n", manifest.c_str(), o.release.map.size(),
              o.release.version.c_str());
  return 0;
}

}  // namespace arden::cli
