#pragma once

// Read-only ZIP package (deflate or stored entries, no password), opened from a file or from a
// buffer. Entry names are looked up after normaliseEntryName(). Single-threaded use.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class ZipPackage {
 public:
  // Largest entry read: far above any layout, table or picture, far below what a few KiB of
  // deflated zeros can claim.
  static constexpr uint64_t kMaxEntryBytes = uint64_t{48} << 20;

  ZipPackage();
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Both replace whatever was open. False (with a message) when the data is not a ZIP archive.
  bool openFile(const std::string& path, std::string* error = nullptr);
  bool openMemory(std::string bytes, std::string* error = nullptr);
  void close();
  bool isOpen() const;

  bool contains(std::string_view name) const;
  // False when the entry is missing, encrypted or its data is damaged (CRC mismatch).
  bool read(std::string_view name, std::string& out, std::string* error = nullptr) const;
  // Normalised names of every file entry, sorted.
  std::vector<std::string> entryNames() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
