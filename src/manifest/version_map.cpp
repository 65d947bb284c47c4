/*
 * Reads, writes and compares version maps and the version texts that name them. parseVersionMap
 * and loadVersionMap hand the text to ManifestTable and copy out its map. parseVersionMapGeneral
 * builds the map from a JSON tree, taking either the flat form, with entries at the root, or the
 * listed form under "list", and checks each entry path with isSafeManifestPath. Writing builds the
 * text directly when every name is plain ASCII and otherwise goes through the JSON writer. Version
 * texts "A_B_C" split into three int32 parts ordered A, then C, then B, which drive
 * compareVersions, displayVersion and pre-download pruning.
 */
#include "manifest/version_map.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <json/value.h>

#include "manifest/file_util.h"
#include "manifest/manifest_table.h"
#include "manifest/version_map_fast.h"

namespace arden {
namespace {

constexpr char kVersionKey[] = "version";

// Adds no escaping; the result is only for error messages.
std::string quoted(std::string_view path) {
  return "\"" + std::string(path) + "\"";
}

// Reads one entry object; false with a message naming the entry and the mismatch.
bool readEntry(const std::string& path,
               const Json::Value& value,
               FileEntry& entry,
               std::string& error) {
  if (!value.isObject()) {
    error = "entry " + quoted(path) + " is not an object";
    return false;
  }
  // An absent md5 reads as null and is allowed, which leaves entry.md5 untouched.
  const Json::Value& md5 = value["md5"];
  if (md5.isString()) {
    entry.md5 = md5.asString();
  } else if (!md5.isNull()) {
    error = "entry " + quoted(path) + ": md5 is not a string";
    return false;
  }
  const Json::Value& size = value["size"];
  if (size.isNull()) {
    entry.size = 0;
  } else if (size.isInt64() && size.asInt64() > kMaxManifestFileSize) {
    error = "entry " + quoted(path) + ": size " + std::to_string(size.asInt64()) +
            " is above the limit of 1 TiB per file";
    return false;
  } else if (size.isInt64() && size.asInt64() >= 0) {
    entry.size = size.asInt64();
  } else if (size.isIntegral() || (size.isDouble() && std::fabs(size.asDouble()) >= 9.2e18)) {
    error = "entry " + quoted(path) + ": size is out of range";
    return false;
  } else {
    error = "entry " + quoted(path) + ": size is not an integer";
    return false;
  }
  return true;
}

// flatForm is true when the manifest has no "list" member; only then may "version" be a bare
// string.
bool readEntries(const Json::Value& members, bool flatForm, VersionMap& map, std::string& error) {
  for (auto it = members.begin(); it != members.end(); ++it) {
    const std::string path = it.name();
    FileEntry entry;
    if (flatForm && path == kVersionKey && it->isString()) {
      // A flat manifest that names its version as a plain string still carries a version.
      entry.md5 = it->asString();
    } else {
      // "version" is exempt from the path check but otherwise must be a well-formed entry object.
      if (path != kVersionKey && !isSafeManifestPath(path)) {
        error = "entry " + quoted(path) + " is not a safe relative path";
        return false;
      }
      if (!readEntry(path, *it, entry, error))
        return false;
    }
    map[path] = std::move(entry);
  }
  return true;
}

// strtol-like: leading blanks and a sign, digits up to the first non-digit; must start with one.
bool readVersionPart(const std::string& text, int32_t& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  // end == begin means no digit was read. Values outside int32, such as "3000000000", are refused,
  // while trailing text is ignored, so "12abc" reads as 12.
  if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(value);
  return true;
}

// Orders by a, then c, then b: the first, third and second parts of the text.
int compareParts(const VersionParts& x, const VersionParts& y) {
  if (x.a != y.a)
    return x.a < y.a ? -1 : 1;
  if (x.c != y.c)
    return x.c < y.c ? -1 : 1;
  if (x.b != y.b)
    return x.b < y.b ? -1 : 1;
  return 0;
}

}  // namespace

bool isSafeManifestPath(std::string_view path) {
  if (path.empty() || path.front() == '/')
    return false;
  size_t start = 0;
  // `<=` gives a trailing slash one more, empty segment, so "a/" fails just as "a//b" does.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..")
      return false;
    for (char c : segment) {
      if (c == '\0' || c == '\\')
        return false;
    }
    // After the last segment, start becomes path.size() + 1, which ends the loop.
    start = end + 1;
  }
  return true;
}

bool parseVersionMapGeneral(std::string_view text, VersionMap& map, std::string& error) {
  map.clear();
  Json::Value root;
  if (!parseJson(text, root, error))
    return false;
  if (!root.isObject()) {
    error = "manifest is not a JSON object";
    return false;
  }
  // The presence of "list" alone chooses the listed form; other root members, "version" included,
  // are then ignored here.
  const bool listed = root.isMember("list");
  if (listed && !root["list"].isObject()) {
    error = "manifest member \"list\" is not an object";
    return false;
  }
  if (!readEntries(listed ? root["list"] : root, !listed, map, error)) {
    // Entries read before the failing one are discarded, so failure always leaves an empty map.
    map.clear();
    return false;
  }
  return true;
}

bool parseVersionMap(std::string_view text, VersionMap& map, std::string& error) {
  // Cleared first, so a failed parse leaves the map empty.
  map.clear();
  ManifestTable table;
  if (!table.parse(text, error))
    return false;
  map = table.toMap();
  return true;
}

bool loadVersionMap(const std::string& path, VersionMap& map, std::string& error) {
  map.clear();
  ManifestTable table;
  if (!table.load(path, error))
    return false;
  map = table.toMap();
  return true;
}

namespace {

// Printable ASCII without quote or backslash: written as is, whatever the JSON writer.
bool plainText(std::string_view text) {
  for (unsigned char c : text) {
    // Controls, non-ASCII bytes, quotes and backslashes would need escaping, so any of them sends
    // the caller to the general writer.
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
      return false;
  }
  return true;
}

// The same bytes the JSON writer gives for a manifest of plain names, written directly: the
// general writer builds a value tree first and takes most of a second for 200,000 files.
bool plainVersionMapText(const VersionMap& map, const std::string& version, std::string& out) {
  if (!plainText(version))
    return false;
  // A size estimate only: 64 bytes per entry cover the fixed punctuation and the size digits.
  size_t bytes = 64 + version.size();
  for (const auto& [path, entry] : map) {
    if (!plainText(path) || !plainText(entry.md5))
      return false;
    bytes += path.size() + entry.md5.size() + 64;
  }
  out.clear();
  out.reserve(bytes);
  out += "{\n\t\"list\" : ";
  // An empty map is written as "{}," on the same line as its key.
  if (map.empty()) {
    out += "{},";
  } else {
    out += "\n\t{";
    bool first = true;
    for (const auto& [path, entry] : map) {
      out += first ? "\n\t\t\"" : ",\n\t\t\"";
      first = false;
      out += path;
      out += "\" : \n\t\t{\n\t\t\t\"md5\" : \"";
      out += entry.md5;
      out += "\",\n\t\t\t\"size\" : ";
      out += std::to_string(entry.size);
      out += "\n\t\t}";
    }
    out += "\n\t},";
  }
  // "version" comes after "list" because the writer orders members by key.
  out += "\n\t\"version\" : \"";
  out += version;
  out += "\"\n}";
  return true;
}

}  // namespace

// A flat map's own "version" entry is written as one more list entry.
std::string versionMapText(const VersionMap& map, const std::string& version) {
  std::string text;
  if (plainVersionMapText(map, version, text))
    return text;
  Json::Value root(Json::objectValue);
  root["version"] = version;
  Json::Value& list = root["list"] = Json::Value(Json::objectValue);
  for (const auto& [path, entry] : map) {
    Json::Value item(Json::objectValue);
    item["md5"] = entry.md5;
    item["size"] = Json::Int64(entry.size);
    list[path] = std::move(item);
  }
  return jsonFileText(root);
}

bool writeVersionMap(const std::string& path, const VersionMap& map, const std::string& version) {
  return writeWholeFile(path, versionMapText(map, version));
}

std::string readManifestVersion(const std::string& path, const std::string& fallback) {
  Json::Value root;
  std::string errors;
  if (!readJsonFile(path, root, errors) || !root.isObject() || !root.isMember(kVersionKey))
    return fallback;
  const Json::Value& version = root[kVersionKey];
  if (version.isString())
    return version.asString();
  if (!version.isObject())
    return fallback;
  const Json::Value& md5 = version["md5"];
  // An object version whose md5 cannot become a string gives an empty text, not the fallback.
  return md5.isConvertibleTo(Json::stringValue) ? md5.asString() : std::string();
}

std::string mapVersion(const VersionMap& map) {
  auto it = map.find(kVersionKey);
  return it == map.end() ? std::string() : it->second.md5;
}

void diffVersionMaps(VersionMap& oldMap,
                     const VersionMap& newMap,
                     VersionMap& diff,
                     std::vector<std::string>& removed) {
  diff.clear();
  // With an empty old map every new entry is in the diff; removed is appended to and never
  // cleared.
  if (oldMap.empty()) {
    diff = newMap;
  } else {
    // Both maps are in path order: one merged walk instead of a lookup per path, and the diff
    // grows at its end.
    auto it = oldMap.begin();
    for (const auto& [path, entry] : newMap) {
      // Old paths smaller than the current new path exist only in the old map and stay behind to
      // be reported as removed.
      while (it != oldMap.end() && it->first < path)
        ++it;
      if (it == oldMap.end() || it->first != path) {
        diff.emplace_hint(diff.end(), path, entry);
        continue;
      }
      if (it->second.md5 != entry.md5)
        diff.emplace_hint(diff.end(), path, entry);
      // Erasing matched paths leaves only old-only paths. For example, old {a,b,c} and new {b,d}
      // give a diff holding d (and b if its md5 differs), and a and c go to removed.
      it = oldMap.erase(it);
    }
    for (const auto& [path, entry] : oldMap)
      removed.push_back(path);
  }
  diff.erase(kVersionKey);
}

bool splitVersion(std::string_view version, VersionParts& out) {
  std::vector<std::string> parts;
  // Exactly three "_" parts are required, so "1_2" fails. The text order A_B_C fills a, b, c.
  if (splitString(version, "_", parts) != 3)
    return false;
  return readVersionPart(parts[0], out.a) && readVersionPart(parts[1], out.b) &&
         readVersionPart(parts[2], out.c);
}

bool versionNotNewer(const VersionParts& a, const VersionParts& b) {
  return compareParts(a, b) <= 0;
}

int compareVersions(std::string_view candidate,
                    std::string_view current,
                    std::string_view atStart) {
  if (candidate.empty())
    return 0;
  if (current.empty())
    return -1;
  VersionParts cand, cur, start;
  if (!splitVersion(candidate, cand))
    return -2;
  if (!splitVersion(current, cur))
    return -3;
  if (!atStart.empty()) {
    if (!splitVersion(atStart, start))
      return -4;
    // When atStart differs from current, the candidate must equal atStart in the A, C, B order
    // before it is compared with current.
    if (atStart != current) {
      const int order = compareParts(cand, start);
      if (order < 0)
        return -7;
      if (order > 0)
        return -5;
    }
  }
  // Example: candidate "5_1_2" against current "4_9_9" with no atStart compares a first, 5 > 4,
  // and gives 1.
  return compareParts(cand, cur) > 0 ? 1 : -6;
}

std::string displayVersion(std::string_view version) {
  VersionParts parts;
  // Malformed texts are shown unchanged.
  if (!splitVersion(version, parts))
    return std::string(version);
  std::string r;
  int64_t n = parts.a;
  // Trace for "2010300_7_9": a = 2010300 gives "2." and n = 10300; 10300 is over 10000, giving
  // "1." and n = 300; 300/100 gives "3" and n = 0; the result is "2.1.3.0.9.7", ending with c and
  // then b.
  if (n > 1000000) {
    r = std::to_string(n / 1000000) + ".";
    n %= 1000000;
  }
  if (n < 10001) {
    r += "0.";
  } else {
    r += std::to_string(n / 10000) + ".";
    n %= 10000;
  }
  if (n < 100) {
    r += "0";
  } else {
    r += std::to_string(n / 100);
    n %= 100;
  }
  r += "." + std::to_string(n);
  return r + "." + std::to_string(parts.c) + "." + std::to_string(parts.b);
}

bool readApplyList(const std::string& path, std::string& version, std::vector<std::string>& paths) {
  Json::Value root;
  std::string errors;
  // version and paths are left unchanged unless the file has a string "version" and an array
  // "fileList".
  if (!readJsonFile(path, root, errors) || !root.isObject())
    return false;
  const Json::Value& v = root["version"];
  const Json::Value& list = root["fileList"];
  if (!v.isString() || !list.isArray())
    return false;
  version = v.asString();
  paths.clear();
  for (const Json::Value& item : list) {
    // Items that cannot become strings are skipped silently.
    if (item.isConvertibleTo(Json::stringValue))
      paths.push_back(item.asString());
  }
  return true;
}

void writeApplyList(const std::string& path,
                    const std::string& version,
                    const std::vector<std::string>& paths) {
  if (version.empty() || paths.empty())
    return;
  Json::Value root(Json::objectValue);
  root["version"] = version;
  Json::Value& list = root["fileList"] = Json::Value(Json::arrayValue);
  for (const std::string& p : paths)
    list.append(p);
  // The result of the write is not reported.
  writeJsonFile(path, root);
}

int preDownloadReady(const PreDownloadView& view, VersionMap& localMap) {
  if (view.preDownloadVersion.empty())
    return -1;
  bool found = false;
  // Ready requires a folder named exactly like the wanted version.
  for (const std::string& name : view.preDownloadFolders)
    found = found || name == view.preDownloadVersion;
  if (!found)
    return 1;
  localMap.clear();
  std::string error;
  const std::string file = joinPath(joinPath(view.preDownloadRoot, view.preDownloadVersion),
                                    "predownload_version_map.txt");
  if (!loadVersionMap(file, localMap, error))
    return 1;
  // The listed form keeps the version outside the entries: then the file's member tells it.
  std::string version = mapVersion(localMap);
  if (version.empty())
    version = readManifestVersion(file, "");
  // An absent or malformed version counts as another version and gives 2.
  return version == view.preDownloadVersion ? 0 : 2;
}

int prunePreDownloadFolders(std::vector<std::string>& folders,
                            const std::string& preDownloadRoot,
                            const std::string& gameVersion) {
  if (folders.empty())
    return 0;
  if (gameVersion.empty())
    return -1;
  VersionParts game;
  if (!splitVersion(gameVersion, game))
    return -2;
  std::vector<std::string> kept;
  for (const std::string& name : folders) {
    VersionParts parts;
    // Malformed names are dropped from the list, but their folders stay on disk.
    if (!splitVersion(name, parts))
      continue;
    // A folder whose version is equal to or older than the game's is deleted, and the deletion
    // result is not checked.
    if (versionNotNewer(parts, game))
      deleteTree(joinPath(preDownloadRoot, name));
    else
      kept.push_back(name);
  }
  folders = std::move(kept);
  return static_cast<int>(folders.size());
}

}  // namespace arden
