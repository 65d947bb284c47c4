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
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (heldElsewhere)
      *heldElsewhere = (errno == EWOULDBLOCK);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd, path));
}

bool InstanceLock::isHeld(const std::string& name, const std::string& folder) {
  bool held = false;
  auto probe = acquire(name, &held, folder);
  return held;
}

}  // namespace arden
