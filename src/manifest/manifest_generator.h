#pragma once

// Publisher-side manifest building: hashing a folder's files into a version map. Used by the
// launcher's generator modes and by the publisher's tool.

#include <string>
#include <vector>

#include "manifest/version_map.h"

namespace arden {

// Appends root + "/" + relative path of every regular file below root/tree ("" for root itself).
// A symbolic link is listed at its own name when it resolves to a file or folder inside root;
// a link that leads outside, nowhere, or back up into its own folders makes the listing fail
// with a message naming it. A missing tree is empty. False with a message otherwise.
bool listReleaseFiles(const std::string& root,
                      const std::string& tree,
                      std::vector<std::string>& out,
                      std::string& error);

// Hashes the named files (paths relative to root; missing ones are skipped) and then every file
// below each named tree (listed as listReleaseFiles does), into map with "/"-separated relative
// paths. False with a message when a tree cannot be listed, a listed file has a name the
// launcher would refuse, or a listed file cannot be hashed.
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
