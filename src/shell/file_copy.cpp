/*
 * Writes whole files through a temporary named after the target plus ".part" and the process id,
 * then renames it over the target. Both public calls go through replaceWith, which takes either an
 * open source descriptor or an in-memory buffer. ScopedFd closes each descriptor it holds when it
 * goes out of scope, including on early returns. A failure returns false, with an optional "path:
 * what: reason" message.
 */
#include "shell/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace arden {
namespace {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool report(std::string* error, const std::string& path, const char* what, int err) {
  if (error)
    *error = path + ": " + what + ": " + std::strerror(err);
  return false;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // A write interrupted by a signal is retried. A zero-byte write counts as failure, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Streams the bytes of source (an open descriptor, or data when source < 0) into a temporary
// file beside path and renames it into place.
bool replaceWith(const std::string& path,
                 int source,
                 std::string_view data,
                 mode_t mode,
                 std::string* error) {
  // The process id keeps two processes writing the same target from sharing a temporary, as in
  // "a.txt.part4012".
  const std::string temp = path + ".part" + std::to_string(::getpid());
  // The temporary is created with mode 0600. The requested mode is set only after every byte is
  // written.
  ScopedFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0)
    return report(error, temp, "cannot create", errno);
  bool ok = true;
  int err = 0;
  if (source < 0) {
    ok = writeAll(out.get(), data.data(), data.size());
  } else {
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(source, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n == 0)
        break;
      if (n < 0 || !writeAll(out.get(), buffer, static_cast<size_t>(n))) {
        ok = false;
        break;
      }
    }
  }
  if (!ok)
    err = errno;
  if (ok && (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0)) {
    ok = false;
    err = errno;
  }
  // The result of close is checked because some file systems report write errors only at close.
  // The rename happens only if every earlier step succeeded.
  if (::close(out.release()) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    // When errno was 0 after a failed write, EIO is reported instead.
    return report(error, path, "cannot write", err ? err : EIO);
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const std::string& path,
                         std::string_view data,
                         mode_t mode,
                         std::string* error) {
  return replaceWith(path, -1, data, mode, error);
}

bool copyFileAtomically(const std::string& from,
                        const std::string& to,
                        mode_t mode,
                        std::string* error) {
  ScopedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0)
    return report(error, from, "cannot open", errno);
  return replaceWith(to, in.get(), {}, mode, error);
}

}  // namespace arden

namespace arden {

bool isPlainRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\')
    return false;
  size_t start = 0;
  // The loop runs while start is at most the size, so the part after a trailing separator is
  // checked too, as an empty part: "a/" passes while "a/.." fails.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos)
      end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part == "." || part == "..")
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace arden
