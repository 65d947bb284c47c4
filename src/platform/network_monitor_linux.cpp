#include "platform/network_monitor.h"

#include <gio/gio.h>

namespace arden {

bool connectionMetered() {
  // GLib's default monitor picks the best backend present (NetworkManager's when it runs) and
  // answers false when it cannot tell.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (!monitor)
    return false;
  return g_network_monitor_get_network_metered(monitor) != FALSE;
}

}  // namespace arden
