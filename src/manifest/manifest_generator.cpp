#include "manifest/manifest_generator.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "manifest/file_util.h"
#include "manifest/parallel_hash.h"

namespace arden {
namespace {

constexpr char kDefaultVersion[] = "1.0.0";

struct TreeWalk {
  std::string realRoot;  // canonical, without a trailing "/" (empty for "/")
  // Folders on the way down from the root, so a link back up is seen before it recurses forever.
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  std::vector<std::string>* out = nullptr;
  std::string error;
};

// The root itself counts as inside: a link to it is a loop, reported as such.
bool insideRoot(const std::string& real, const std::string& realRoot) {
  if (real == realRoot || (realRoot.empty() && real == "/"))
    return true;
  return real.size() > realRoot.size() && real.compare(0, realRoot.size(), realRoot) == 0 &&
         real[realRoot.size()] == '/';
}

bool isAncestor(const TreeWalk& walk, const struct stat& st) {
  for (const auto& [dev, ino] : walk.ancestors) {
    if (dev == st.st_dev && ino == st.st_ino)
      return true;
  }
  return false;
}

// A link is taken at its own name when it resolves to a file or folder inside the root.
bool followLink(TreeWalk& walk, const std::string& link, struct stat& st) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(link.c_str(), nullptr), &std::free);
  if (!real) {
    walk.error = link + ": symbolic link " +
                 (errno == ELOOP ? "forms a loop" : "leads nowhere (its target is missing)");
    return false;
  }
  if (!insideRoot(real.get(), walk.realRoot)) {
    walk.error = link + ": symbolic link leads outside the folder, to " + real.get();
    return false;
  }
  if (::stat(link.c_str(), &st) != 0) {
    walk.error = link + ": symbolic link cannot be followed";
    return false;
  }
  if (S_ISDIR(st.st_mode) && isAncestor(walk, st)) {
    walk.error = link + ": symbolic link forms a loop (it leads to a folder above it)";
    return false;
  }
  return true;
}

bool walkFolder(TreeWalk& walk, const std::string& folder, const struct stat& self) {
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) {
    walk.error = folder + ": cannot be listed";
    return false;
  }
  walk.ancestors.emplace_back(self.st_dev, self.st_ino);
  std::vector<std::pair<std::string, struct stat>> subfolders;
  bool ok = true;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::string child = folder + "/" + entry->d_name;
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0)
      continue;
    if (S_ISLNK(st.st_mode) && !followLink(walk, child, st)) {
      ok = false;
      break;
    }
    if (S_ISREG(st.st_mode))
      walk.out->push_back(std::move(child));
    else if (S_ISDIR(st.st_mode))
      subfolders.emplace_back(std::move(child), st);
  }
  ::closedir(dir);
  if (!ok)
    return false;
  for (const auto& [sub, st] : subfolders) {
    if (!walkFolder(walk, sub, st))
      return false;
  }
  walk.ancestors.pop_back();
  return true;
}

void writeManifestOf(const std::vector<std::string>& files,
                     const std::vector<std::string>& trees,
                     const std::string& version,
                     const std::string& output) {
  VersionMap map;
  std::string error;
  if (!hashFilesIntoMap(".", files, trees, map, error)) {
    // A manifest that leaves files out must not be shipped, nor an older one in its place.
    std::fprintf(stderr, "%s not written: %s\n", output.c_str(), error.c_str());
    ::unlink(output.c_str());
    return;
  }
  writeVersionMap(output, map, version.empty() ? kDefaultVersion : version);
}

}  // namespace

bool listReleaseFiles(const std::string& root,
                      const std::string& tree,
                      std::vector<std::string>& out,
                      std::string& error) {
  error.clear();
  const std::string base = normalisePath(root, false);
  const std::string folder = normalisePath(tree.empty() ? base : joinPath(base, tree), false);
  struct stat st {};
  if (::stat(folder.empty() ? "/" : folder.c_str(), &st) != 0 && errno == ENOENT)
    return true;
  if (!S_ISDIR(st.st_mode)) {
    error = folder + ": not a folder";
    return false;
  }
  TreeWalk walk;
  std::unique_ptr<char, decltype(&std::free)> real(
      ::realpath(base.empty() ? "/" : base.c_str(), nullptr), &std::free);
  if (!real) {
    error = base + ": cannot be resolved";
    return false;
  }
  walk.realRoot = normalisePath(real.get(), false);
  walk.out = &out;
  // Folders from the root down to the tree count as ancestors too.
  for (std::string up = folder; up.size() > base.size();) {
    std::string parent, name;
    if (!splitPath(up, parent, name))
      break;
    struct stat pst {};
    if (parent.size() >= base.size() && ::stat(parent.empty() ? "/" : parent.c_str(), &pst) == 0)
      walk.ancestors.emplace_back(pst.st_dev, pst.st_ino);
    up = parent;
  }
  if (!walkFolder(walk, folder, st)) {
    error = walk.error;
    return false;
  }
  return true;
}

bool hashFilesIntoMap(const std::string& root,
                      const std::vector<std::string>& files,
                      const std::vector<std::string>& trees,
                      VersionMap& map,
                      std::string& error) {
  // Exactly one separator after the root, however the caller wrote it ("DIR//" included), so
  // the manifest paths start right after it.
  const std::string base = normalisePath(normalisePath(root, false), true);
  std::vector<std::string> candidates;
  for (const std::string& name : files)
    candidates.push_back(base + name);
  for (const std::string& tree : trees) {
    if (!listReleaseFiles(base, tree, candidates, error))
      return false;
  }
  // A name the launcher would refuse must be caught here, before it is published.
  for (size_t i = files.size(); i < candidates.size(); ++i) {
    const std::string name = candidates[i].substr(base.size());
    if (!isSafeManifestPath(name)) {
      error = candidates[i] + ": the file name \"" + name +
              "\" is not a safe relative path and would be refused by the launcher";
      return false;
    }
  }
  // A fixed name that is absent is expected; a listed file that cannot be read is not. The
  // message names the last such file in listing order, whatever order the workers finish in.
  size_t failed = candidates.size();
  hashFilesParallel(candidates, [&](size_t i, bool ok, const FileDigest& digest) {
    if (ok)
      map[candidates[i].substr(base.size())] = FileEntry{digest.md5, digest.size};
    else if (i >= files.size() && (failed == candidates.size() || i > failed))
      failed = i;
  });
  if (failed != candidates.size()) {
    error = candidates[failed] + ": cannot be read";
    return false;
  }
  return true;
}

void makeLauncherManifest(const std::string& version) {
  writeManifestOf({"launcher.exe", "resources.zip", "SourceHanSansCNRegular.ttf",
                   "SourceHanSansCNBold.ttf", "LomaN.ttf", "LomaB.ttf"},
                  {"cef"}, version, "launcher_version_map.txt");
}

void makeDependenceManifest(const std::string& version) {
  writeManifestOf({}, {"dependence"}, version, "dependence_version_map.txt");
}

}  // namespace arden
