#pragma once

// The two identifiers the launcher reports for this machine: "machine_guid" (also "idfa" and the
// attribution "uuid") and the device identifier sent as "pc_id" and as the gate's "udid". Both are
// derived from the machine-id for this application alone, so neither can be traced back to the
// machine-id, and neither carries the host name or hardware numbers. Any thread.

#include <string>

namespace arden {

// HMAC-SHA256 identifiers, 32 lowercase hex digits; empty when machineIdPath (empty: the system's
// /etc/machine-id) gives no machine-id.
std::string reportedMachineGuid(const std::string& machineIdPath);
std::string reportedDeviceId(const std::string& machineIdPath);

}  // namespace arden
