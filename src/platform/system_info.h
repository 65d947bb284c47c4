#pragma once

// Read-only facts about the machine and the moment, for telemetry and the gate requests. None of
// them fails loudly: each gives an empty or zero value when the system does not answer.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arden {

// Current UTC date "%4d-%02d-%02d" and time "%02d:%02d:%02d".
void utcDateTime(std::string& date, std::string& time);
// Kernel release as "major.minor.build" ("6.1.0" from "6.1.0-13-amd64").
std::string kernelVersion();
// "PRETTY_NAME" of an os-release file (quotes removed).
std::string osPrettyName(const std::string& osReleasePath = "/etc/os-release");
// "model name" of a cpuinfo file.
std::string cpuModelName(const std::string& cpuinfoPath = "/proc/cpuinfo");
// The first line of the machine-id file.
std::string machineGuidText(const std::string& path = "/etc/machine-id");
// An identifier of this machine for one application, which cannot be traced back to the
// machine-id: HMAC-SHA256 of the machine-id's first line under appKey, its first 16 bytes as 32
// lowercase hex digits. Empty when the file gives no machine-id.
std::string machineAppId(std::string_view appKey, const std::string& path = "/etc/machine-id");
std::string hostName();
// Hardware addresses of the interfaces that are not loopback, in interface order.
std::vector<std::vector<uint8_t>> adapterAddresses();
// EAX, EBX, ECX, EDX of CPUID leaf 0; false on processors without CPUID.
bool cpuidLeaf0(std::array<uint32_t, 4>& regs);
// The locale name the user's programs see: LC_ALL, then LC_MESSAGES, then LANG ("" if none).
std::string userLocaleName();
// Locale identifier for a name such as "ja_JP.UTF-8" (1041); 0 when unknown.
int localeIdFromName(std::string_view name);
// Territory of a locale name ("JP" of "ja_JP.UTF-8"), or empty.
std::string localeCountry(std::string_view name);

}  // namespace arden
