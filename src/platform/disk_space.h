#pragma once

// Where a path's data lives and how much room is left there.

#include <cstdint>
#include <string>

namespace arden {

// The mount point of the filesystem holding the path, or its nearest existing parent. A relative
// path is taken from the current folder. Empty when nothing of it exists.
std::string mountPointOf(const std::string& path);
// Bytes available to the caller on the filesystem holding the path (or its nearest existing
// parent). False when that cannot be measured.
bool freeSpaceOf(const std::string& path, int64_t& bytes);

}  // namespace arden
