// Manifests and apply lists arrive from servers and disk: neither reader may crash on any input.

#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

#include "manifest/file_util.h"
#include "manifest/version_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  arden::VersionMap map;
  std::string error;
  if (arden::parseVersionMap(text, map, error)) {
    for (const auto& [path, entry] : map) {
      if (path != "version" && !arden::isSafeManifestPath(path))
        __builtin_trap();
      if (entry.size < 0)
        __builtin_trap();
    }
    arden::VersionMap copy = map, diff;
    std::vector<std::string> removed;
    arden::diffVersionMaps(copy, map, diff, removed);
    if (!diff.empty() || !removed.empty())
      __builtin_trap();
  }
  // The apply list reader works on files; a per-process file keeps parallel runs apart.
  static const std::string path = "/tmp/arden-fuzz-apply-" + std::to_string(::getpid());
  if (arden::writeWholeFile(path, text)) {
    std::string version;
    std::vector<std::string> paths;
    arden::readApplyList(path, version, paths);
  }
  arden::compareVersions(text, "2_0_4", "");
  arden::displayVersion(text);
  return 0;
}
