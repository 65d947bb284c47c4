#pragma once

// Files whose MD5 this process has checked, remembered by identity (device, inode, size,
// modification time) so a later check of the same bytes can skip reading them again. A rename
// keeps the identity; any write, truncation or replacement changes it, and the file is read
// again.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace arden::workflow {

class VerifiedFiles {
 public:
  // Records that the file at path, of this many bytes, has just been found to have this MD5.
  // Empty files and files of another size are not remembered: nothing vouches for them.
  void remember(const std::string& path, const std::string& md5, int64_t size);
  // True when path is, by identity, a file remembered with this MD5.
  bool vouchesFor(const std::string& path, const std::string& md5) const;

 private:
  using Identity = std::tuple<uint64_t, uint64_t, int64_t, int64_t, int64_t>;
  static bool identityOf(const std::string& path, Identity& out);

  std::map<Identity, std::string> md5s_;
};

}  // namespace arden::workflow
