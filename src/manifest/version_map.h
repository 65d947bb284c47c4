#pragma once

// Version maps (manifests): every file of a product with its MD5 and size, plus a version text.
// Values only; no thread affinity.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace arden {

struct FileEntry {
  std::string md5;
  int64_t size = 0;
  bool operator==(const FileEntry&) const = default;
};

// Path with "/" separators -> entry, in byte-wise path order. A flat manifest's "version" entry
// lives here like any other entry; mapVersion reads it.
using VersionMap = std::map<std::string, FileEntry>;

// The largest file size a manifest may give (1 TiB). Larger sizes are refused: no game ships such
// a file, and the transfer engine would plan one range task per 32 MiB of it.
inline constexpr int64_t kMaxManifestFileSize = int64_t{1} << 40;

// Empties the map and parses either manifest form. False with a message for a syntax error, an
// empty text, a root that is not an object, or an entry that is not an object, has wrongly typed
// fields, a size above kMaxManifestFileSize, or names an unsafe path; the map is left empty on
// failure.
bool parseVersionMap(std::string_view text, VersionMap& map, std::string& error);
bool loadVersionMap(const std::string& path, VersionMap& map, std::string& error);
// Listed form: {"list": {...}, "version": version}, tab-indented.
std::string versionMapText(const VersionMap& map, const std::string& version);
bool writeVersionMap(const std::string& path, const VersionMap& map, const std::string& version);

// The "version" member of a manifest file (a string, or an object's "md5"), else the default.
std::string readManifestVersion(const std::string& path, const std::string& fallback);
// The md5 field of the entry named "version", or "".
std::string mapVersion(const VersionMap& map);

// True when a manifest path can be joined to a product folder without leaving it: relative,
// non-empty segments, no "." or ".." segment, no NUL, no backslash.
bool isSafeManifestPath(std::string_view path);

// Consumes oldMap: entries of newMap that are new or whose md5 differs go to diff; paths only in
// oldMap go to removed. The "version" entry never appears in diff.
void diffVersionMaps(VersionMap& oldMap,
                     const VersionMap& newMap,
                     VersionMap& diff,
                     std::vector<std::string>& removed);

// Version texts "A_B_C", ordered by A, then C, then B. Result codes: 0 candidate empty, -1 current
// empty, -2/-3/-4 candidate/current/atStart malformed, -7 older than atStart, -5 newer than
// atStart, 1 newer than current, -6 otherwise.
int compareVersions(std::string_view candidate, std::string_view current, std::string_view atStart);
struct VersionParts {
  int32_t a = 0, b = 0, c = 0;
};
bool splitVersion(std::string_view version, VersionParts& out);
// a <= b in the A, C, B order.
bool versionNotNewer(const VersionParts& a, const VersionParts& b);
std::string displayVersion(std::string_view version);

bool readApplyList(const std::string& path, std::string& version, std::vector<std::string>& paths);
// Writes only when version and paths are both non-empty.
void writeApplyList(const std::string& path,
                    const std::string& version,
                    const std::vector<std::string>& paths);

// Pre-download folder checks over the values the launcher context owns.
struct PreDownloadView {
  std::string preDownloadVersion;
  std::vector<std::string> preDownloadFolders;  // names inside the pre-download folder
  std::string preDownloadRoot;                  // the pre-download folder itself
};
// -1 no version; 1 no folder or unreadable map; 0 ready; 2 map of another version (the map's
// version entry, else the file's "version" member). Loads the folder's
// "predownload_version_map.txt" into localMap.
int preDownloadReady(const PreDownloadView& view, VersionMap& localMap);
// Deletes folders of versions not newer than gameVersion; keeps newer names, drops malformed
// names from the list (leaving their folders). Returns the kept count, -1 no game version, -2
// malformed game version.
int prunePreDownloadFolders(std::vector<std::string>& folders,
                            const std::string& preDownloadRoot,
                            const std::string& gameVersion);

}  // namespace arden
