#pragma once

// The machine identifier ("pc_id"): computer name, CPU hash and, when the adapter list could be
// read, the adapter value, all as decimal text. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace arden {

// Sum of the eight 16-bit halves of the four registers CPUID leaf 0 returns; not reduced to 16
// bits.
uint32_t cpuHashFromRegisters(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);

// One adapter's hardware address: bytes at odd positions count shifted left by 8, kept to 16 bits.
uint16_t adapterHash16(const std::vector<uint8_t>& address);

// With two or more adapters: (smaller hash of the first two) * 65536 + (larger); with one, its
// hash; nullopt when there is none (the list counts as unreadable).
std::optional<uint32_t> adapterValue(const std::vector<std::vector<uint8_t>>& addresses);

std::string machineIdText(const std::string& computerName,
                          uint32_t cpuHash,
                          std::optional<uint32_t> adapter);

}  // namespace arden
