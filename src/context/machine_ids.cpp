#include "context/machine_ids.h"

#include <string_view>

#include "platform/system_info.h"

namespace arden {
namespace {

// machine-id(5) asks programs never to send the machine-id itself but an ID derived from it
// for the application. The keys only set this launcher's IDs apart from other programs' and from
// each other (the gate and the tracking endpoint see different identifiers); they are no secret,
// and changing one changes every machine's reported ID.
constexpr std::string_view kMachineGuidKey = "f8fac8d17badcfb5cdfeecb643781d51";
constexpr std::string_view kDeviceIdKey = "ardenvale-launcher device id 1";

std::string derive(std::string_view key, const std::string& machineIdPath) {
  return machineIdPath.empty() ? machineAppId(key) : machineAppId(key, machineIdPath);
}

}  // namespace

std::string reportedMachineGuid(const std::string& machineIdPath) {
  return derive(kMachineGuidKey, machineIdPath);
}

std::string reportedDeviceId(const std::string& machineIdPath) {
  return derive(kDeviceIdKey, machineIdPath);
}

}  // namespace arden
