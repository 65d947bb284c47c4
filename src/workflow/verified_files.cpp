/*
 * Caches MD5 verdicts keyed by a file's stat identity. remember stores a digest only for a regular
 * file whose current size matches the given non-zero size, and vouchesFor answers from that map
 * without reading the file's bytes.
 */
#include "workflow/verified_files.h"

#include <sys/stat.h>

namespace arden::workflow {

bool VerifiedFiles::identityOf(const std::string& path, Identity& out) {
  struct stat st {};
  // lstat does not follow a symlink, so links, like directories, get no identity.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  out = Identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                 static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                 static_cast<int64_t>(st.st_mtim.tv_nsec)};
  return true;
}

void VerifiedFiles::remember(const std::string& path, const std::string& md5, int64_t size) {
  Identity identity;
  if (!md5.empty() && size > 0 && identityOf(path, identity) && std::get<2>(identity) == size)
    md5s_[identity] = md5;
}

bool VerifiedFiles::vouchesFor(const std::string& path, const std::string& md5) const {
  Identity identity;
  if (md5.empty() || !identityOf(path, identity))
    return false;
  auto found = md5s_.find(identity);
  return found != md5s_.end() && found->second == md5;
}

}  // namespace arden::workflow
