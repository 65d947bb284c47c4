// Manifests and apply lists arrive from servers and disk: neither reader may crash on any input.

#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

#include "manifest/file_util.h"
#include "manifest/manifest_table.h"
#include "manifest/version_map.h"
#include "manifest/version_map_fast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  arden::VersionMap map;
  std::string error;
  const bool mapOk = arden::parseVersionMap(text, map, error);
  if (mapOk) {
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
  // The table reads what the map reader reads, holds each path once in order, and finds itself.
  arden::ManifestTable table;
  std::string tableError;
  if (table.parse(text, tableError) != mapOk || (!mapOk && !table.empty()))
    __builtin_trap();
  if (mapOk) {
    if (table.toMap() != map || tableError != "")
      __builtin_trap();
    const auto& rows = table.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if ((i > 0 && !(rows[i - 1].path < rows[i].path)) || table.find(rows[i].path) != &rows[i])
        __builtin_trap();
    }
    arden::ManifestDiff same, fromNothing;
    arden::diffManifestTables(table, table, same);
    arden::diffManifestTables(arden::ManifestTable(), table, fromNothing);
    if (!same.fetch.empty() || !same.localOnly.empty() || !fromNothing.localOnly.empty())
      __builtin_trap();
  }
  // Whatever the quick reader takes, the general reader takes alike.
  std::string inPlace = text;
  std::vector<arden::ManifestRow> rows;
  if (arden::readManifestRowsQuick(inPlace.data(), inPlace.size(), rows)) {
    arden::VersionMap general;
    if (!arden::parseVersionMapGeneral(text, general, error))
      __builtin_trap();
    arden::VersionMap quick;
    for (const arden::ManifestRow& row : rows)
      quick.insert_or_assign(std::string(row.path),
                             arden::FileEntry{std::string(row.md5), row.size});
    if (quick != general)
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
