/*
 * Gives the patch code two POSIX file operations: reading a whole regular file into a string, and
 * writing a new file through PendingFile. PendingFile creates a temporary beside the target, is
 * filled with writeAll, and replaces the target only when commit renames it. create must come
 * before writeAll and commit, and the destructor closes and removes whatever commit did not put in
 * place.
 */
#include "patch/patch_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "base/temp_names.h"

namespace arden {
namespace {

// Executables the launcher starts must stay runnable after an update replaced them.
mode_t modeFor(const std::string& path) {
  // Only the last path component is compared, so a target in any directory with one of the three
  // names gets 0755.
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name == "TORV.exe" || name == "launcher.exe" || name == "launcher_temp.exe" ? 0755 : 0644;
}

}  // namespace

PendingFile::~PendingFile() {
  if (fd_ >= 0)
    ::close(fd_);
  if (!tempPath_.empty())
    ::unlink(tempPath_.c_str());
}

int PendingFile::create() {
  std::string path = tempTemplateFor(target_);
  // mkostemp rewrites the template's trailing characters in place, so path holds the real
  // temporary name afterwards.
  fd_ = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0)
    return -1;
  tempPath_ = path;
  ::fchmod(fd_, modeFor(target_));
  return fd_;
}

bool PendingFile::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

bool PendingFile::commit() {
  const int fd = fd_;
  // fd_ is cleared before close so the destructor never closes it again; if the rename fails,
  // tempPath_ stays set and the temporary is removed.
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(tempPath_.c_str(), target_.c_str()) != 0)
    return false;
  tempPath_.clear();
  return true;
}

bool readFileBytes(const std::string& path, std::string& data) {
  data.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    try {
      data.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    // A read of 0 before the buffer is full ends the loop with ok false, so a file that shrank
    // after fstat is refused.
    done += ok ? size_t(n) : 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace arden
