#pragma once

// One launcher per user: the first one holds the named instance lock for its whole life; a later
// one hands over to it and ends.

#include <memory>
#include <string>

namespace arden {

class InstanceLock;

enum class InstanceRole {
  First,      // this process holds the lock (or the lock cannot be made at all)
  Activated,  // another launcher runs; its main window was asked to come forward
  NoWindow,   // another launcher runs but shows no window yet
};

// Takes the launcher's lock into lock. When another process holds it, looks for that launcher's
// main window on the message bus and asks it to show, restore and raise itself.
InstanceRole claimSingleInstance(std::unique_ptr<InstanceLock>& lock,
                                 const std::string& lockFolder = {},
                                 const std::string& busFolder = {});

}  // namespace arden
