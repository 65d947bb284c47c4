/*
 * Pure arithmetic and text helpers that build the machine identifier from the computer name, a CPU
 * register hash and adapter address hashes.
 */
#include "telemetry/machine_id.h"

#include <algorithm>

namespace arden {

uint32_t cpuHashFromRegisters(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
  uint32_t sum = 0;
  for (const uint32_t r : {eax, ebx, ecx, edx}) {
    // Example: r = 0x00030005 adds 5 + 3 = 8.
    sum += (r & 0xFFFFu) + (r >> 16);
  }
  return sum;
}

uint16_t adapterHash16(const std::vector<uint8_t>& address) {
  uint32_t sum = 0;
  for (size_t i = 0; i < address.size(); ++i) {
    // Example: the bytes {1, 2, 3} give 1 + (2 << 8) + 3 = 516.
    sum += static_cast<uint32_t>(address[i]) << ((i % 2 == 1) ? 8 : 0);
  }
  return static_cast<uint16_t>(sum & 0xFFFFu);
}

std::optional<uint32_t> adapterValue(const std::vector<std::vector<uint8_t>>& addresses) {
  if (addresses.empty()) {
    return std::nullopt;
  }
  const uint16_t first = adapterHash16(addresses[0]);
  if (addresses.size() == 1) {
    return first;
  }
  const uint16_t second = adapterHash16(addresses[1]);
  // Ordering by min and max makes the value the same whichever of the two adapters is listed
  // first; any adapters beyond the second are ignored.
  return static_cast<uint32_t>(std::min(first, second)) * 65536u + std::max(first, second);
}

std::string machineIdText(const std::string& computerName,
                          uint32_t cpuHash,
                          std::optional<uint32_t> adapter) {
  // The parts are joined with no separator.
  std::string id = computerName + std::to_string(cpuHash);
  if (adapter) {
    id += std::to_string(*adapter);
  }
  return id;
}

}  // namespace arden
