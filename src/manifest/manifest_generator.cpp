#include "manifest/manifest_generator.h"

#include "manifest/file_util.h"

namespace arden {
namespace {

constexpr char kDefaultVersion[] = "1.0.0";

void writeManifestOf(const std::vector<std::string>& files,
                     const std::vector<std::string>& trees,
                     const std::string& version,
                     const std::string& output) {
  VersionMap map;
  std::string error;
  hashFilesIntoMap(".", files, trees, map, error);
  writeVersionMap(output, map, version.empty() ? kDefaultVersion : version);
}

}  // namespace

bool hashFilesIntoMap(const std::string& root,
                      const std::vector<std::string>& files,
                      const std::vector<std::string>& trees,
                      VersionMap& map,
                      std::string& error) {
  const std::string base = normalisePath(root, true);
  std::vector<std::string> candidates;
  for (const std::string& name : files)
    candidates.push_back(base + name);
  for (const std::string& tree : trees)
    listFilesRecursive(base + tree, candidates);
  bool ok = true;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& candidate = candidates[i];
    FileDigest digest;
    if (!fileMd5(candidate, digest)) {
      // A fixed name that is absent is expected; a listed file that cannot be read is not.
      if (i >= files.size()) {
        error = candidate + ": cannot be read";
        ok = false;
      }
      continue;
    }
    map[candidate.substr(base.size())] = FileEntry{digest.md5, digest.size};
  }
  return ok;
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
