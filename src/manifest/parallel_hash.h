#pragma once

// Hashing many files on every core. Workers take files largest-first from one shared queue, so a
// big file starts at once instead of ending the run alone on one core (MD5 is sequential, a
// single file cannot be split). Results come back on the calling thread, which may therefore
// touch its own state (an ordered map, progress messages) without a lock.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "manifest/file_util.h"

namespace arden {

// Called on the calling thread once per path, in the order the files finish. ok is false when
// the file could not be opened or read.
using HashDone = std::function<void(size_t index, bool ok, const FileDigest& digest)>;

// Hashes every path and returns when all are done. workers 0 means one per core.
void hashFilesParallel(const std::vector<std::string>& paths,
                       const HashDone& onDone,
                       unsigned workers = 0);

}  // namespace arden
