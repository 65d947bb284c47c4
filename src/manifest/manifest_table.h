#pragma once

// A manifest read for comparing: one array of rows in byte-wise path order, whose names and
// digests point into the table's own copy of the file. Reading and comparing 200,000 files then
// costs no allocation per file. Values only; no thread affinity.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/version_map.h"

namespace arden {

struct ManifestRow {
  std::string_view path;
  std::string_view md5;
  int64_t size = 0;
};

// Bytes the rows point into: a manifest's text, decoded in place, or names copied from a map.
class ManifestText {
 public:
  ManifestText() = default;
  ManifestText(ManifestText&& other) noexcept;
  ManifestText& operator=(ManifestText&& other) noexcept;
  ManifestText(const ManifestText&) = delete;
  ManifestText& operator=(const ManifestText&) = delete;
  ~ManifestText();

  // Room for size bytes and a zero byte after them; false when the memory cannot be had.
  bool allocate(size_t size);
  char* data() { return data_; }
  size_t size() const { return size_; }

 private:
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

class ManifestTable {
 public:
  // Both manifest forms, with the same refusals and messages as parseVersionMap; the table is
  // left empty on failure.
  bool parse(std::string_view text, std::string& error);
  // The file read in one go; messages start with the path, as loadVersionMap's do.
  bool load(const std::string& path, std::string& error);
  // Copies a map read some other way; false (and empty) when the memory cannot be had.
  bool assign(const VersionMap& map);

  const std::vector<ManifestRow>& rows() const { return rows_; }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const ManifestRow* find(std::string_view path) const;
  VersionMap toMap() const;

 private:
  void clear();
  // Rows in file order: sorted once, the last of equal paths kept.
  void settle();
  bool parseText(ManifestText&& text);

  ManifestText text_;
  std::vector<ManifestRow> rows_;
};

// What an installation of older lacks to become newer: rows of newer that older lacks or lists
// with another md5 (never the "version" entry), and the paths only older has, both in path order.
// The rows point into the tables, which must outlive them.
struct ManifestDiff {
  std::vector<const ManifestRow*> fetch;
  std::vector<std::string_view> localOnly;
};
void diffManifestTables(const ManifestTable& older, const ManifestTable& newer, ManifestDiff& diff);

}  // namespace arden
