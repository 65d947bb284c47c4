#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

constexpr int kAcquireAttempts = 40;
constexpr useconds_t kAcquireRetryMicroseconds = 250;

// O_CLOEXEC matters: processes the launcher starts must not inherit its locks.
int openLockFile(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
  // A probe holds the lock shared for a moment; a holder keeps it. Looking again a few times
  // tells the two apart, so a probe never turns a starting holder away.
  for (int attempt = 0;; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      return std::unique_ptr<InstanceLock>(new InstanceLock(fd, path));
    const int err = errno;
    if (err == EINTR)
      continue;
    if (err != EWOULDBLOCK || attempt == kAcquireAttempts - 1) {
      if (heldElsewhere)
        *heldElsewhere = (err == EWOULDBLOCK);
      close(fd);
      return nullptr;
    }
    usleep(kAcquireRetryMicroseconds);
  }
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
  // Shared, so two probes at once (the UI and the worker) never take each other for a holder.
  int rc;
  do {
    rc = flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const bool held = rc != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace arden
