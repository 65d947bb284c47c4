#pragma once

// Named locks between processes of one user: a lock file per name, held with an exclusive
// open-file-description lock on the whole file. The kernel releases the lock when its holder
// exits or dies, so a crashed holder never blocks anyone. Other programs (the game) take part by
// locking the same file with fcntl record locks; docs/game-link.md describes the protocol.

#include <memory>
#include <string>

namespace arden {

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock. Null when another holder has it (heldElsewhere set) or the lock file cannot
  // be opened (heldElsewhere clear). folder empty: the runtime folder.
  static std::unique_ptr<InstanceLock> acquire(const std::string& name,
                                               bool* heldElsewhere,
                                               const std::string& folder = {});
  // Whether someone holds the lock now; only asks, never takes it, not even for a moment.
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
