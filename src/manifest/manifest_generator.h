#pragma once

// Publisher-side manifest building: hashing a folder's files into a version map. Used by the
// launcher's generator modes and by the publisher's tool.

#include <string>
#include <vector>

#include "manifest/version_map.h"

namespace arden {

// Hashes the named files (paths relative to root; missing ones are skipped) and then every file
// below each named tree, into map with "/"-separated relative paths. False with a message when a
// file that was listed cannot be hashed.
bool hashFilesIntoMap(const std::string& root,
                      const std::vector<std::string>& files,
                      const std::vector<std::string>& trees,
                      VersionMap& map,
                      std::string& error);

// The launcher's own files in the current folder -> "launcher_version_map.txt".
void makeLauncherManifest(const std::string& version);
// Every file below "dependence" in the current folder -> "dependence_version_map.txt".
void makeDependenceManifest(const std::string& version);

}  // namespace arden
