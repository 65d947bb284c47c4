#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime_folder.h"

namespace arden {

namespace {

std::string lockPath(const std::string& name, const std::string& folder) {
  const std::string& base = folder.empty() ? runtimeFolder() : folder;
  if (base.empty())
    return {};
  return base + "/" + name + ".lock";
}

// O_CLOEXEC matters: processes the launcher starts must not inherit its locks.
int openLockFile(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The whole file. Open-file-description locks belong to the descriptor, not the
// process, so two opens in one process exclude each other as two processes do, and a holder's
// lock goes when its last descriptor closes (or the process dies).
struct flock wholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

bool InstanceLock::validName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..")
    return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok)
      return false;
  }
  return true;
}

InstanceLock::~InstanceLock() {
  close(fd_);
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::string& name,
                                                    bool* heldElsewhere,
                                                    const std::string& folder) {
  if (heldElsewhere)
    *heldElsewhere = false;
  if (!validName(name))
    return nullptr;
  const std::string path = lockPath(name, folder);
  if (path.empty())
    return nullptr;
  const int fd = openLockFile(path);
  if (fd < 0)
    return nullptr;
  struct flock fl = wholeFile(F_WRLCK);
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0)
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, path));
  const int err = errno;
  if (heldElsewhere)
    *heldElsewhere = (err == EAGAIN || err == EACCES);
  close(fd);
  return nullptr;
}

bool InstanceLock::isHeld(const std::string& name, const std::string& folder) {
  if (!validName(name))
    return false;
  const std::string path = lockPath(name, folder);
  if (path.empty())
    return false;
  const int fd = openLockFile(path);
  if (fd < 0)
    return false;
  // Asks without taking anything, so a probe can never turn a starting holder away, and two
  // probes never see each other.
  struct flock fl = wholeFile(F_WRLCK);
  int rc;
  do {
    rc = fcntl(fd, F_OFD_GETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  close(fd);
  return rc == 0 && fl.l_type != F_UNLCK;
}

}  // namespace arden
