#include "shell/single_instance.h"

#include "context/launcher_context.h"
#include "platform/instance_lock.h"
#include "platform/message_bus.h"

namespace arden {

InstanceRole claimSingleInstance(std::unique_ptr<InstanceLock>& lock,
                                 const std::string& lockFolder,
                                 const std::string& busFolder) {
  bool heldElsewhere = false;
  lock = InstanceLock::acquire(kLauncherInstanceName, &heldElsewhere, lockFolder);
  if (lock || !heldElsewhere)
    return InstanceRole::First;
  const std::string bus = busFolder.empty() ? defaultBusFolder() : busFolder;
  if (bus.empty())
    return InstanceRole::NoWindow;
  for (const BusPeer& peer : enumerateWindows(bus, {}, kLauncherWindowProperty)) {
    // Whether that window is hidden cannot be seen from another process; 2026 makes a hidden
    // window show and restore itself and brings a visible one to the front.
    BusMessage show;
    show.message = kMsgShowWindow;
    if (sendToWindow(peer, show))
      return InstanceRole::Activated;
  }
  return InstanceRole::NoWindow;
}

}  // namespace arden
