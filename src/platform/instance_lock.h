#pragma once

// Named locks between processes of one user: a lock file per name, held with flock. The kernel
// releases the lock when its holder exits or dies, so a crashed holder never blocks anyone.

#include <memory>
#include <string>

namespace arden {

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock, looking again for about 10 ms while it seems held (a probe holds it for a
  // moment). Null when another process holds it (heldElsewhere set) or the lock file cannot be
  // opened (heldElsewhere clear). folder empty: the runtime folder.
  static std::unique_ptr<InstanceLock> acquire(const std::string& name,
                                               bool* heldElsewhere,
                                               const std::string& folder = {});
  // Whether another process holds the lock now; leaves no lock behind.
  static bool isHeld(const std::string& name, const std::string& folder = {});
  // Names are letters, digits, "_", "-" and "."; anything else is refused.
  static bool validName(const std::string& name);

  const std::string& path() const { return path_; }

 private:
  InstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace arden
