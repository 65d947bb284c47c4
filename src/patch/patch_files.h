#pragma once

// File access shared by the applier and the maker: whole-file reads and a new file that appears
// under its name only once complete. Internal to the patch library.

#include <string>
#include <string_view>

namespace arden {

// A new file under a temporary name beside the target, renamed over it by commit(); removed when
// destroyed uncommitted. Executables the launcher starts get mode 0755, everything else 0644.
class PendingFile {
 public:
  explicit PendingFile(const std::string& target) : target_(target) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // The descriptor, or -1 with errno set.
  int create();
  int fd() const { return fd_; }
  bool writeAll(std::string_view bytes);
  // Closes and renames into place; false with errno set on failure.
  bool commit();

 private:
  std::string target_;
  std::string tempPath_;
  int fd_ = -1;
};

bool readFileBytes(const std::string& path, std::string& data);

}  // namespace arden
