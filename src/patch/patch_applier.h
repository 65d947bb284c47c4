#pragma once

// The launcher's binary patch applier: turns the old version of one file into the new one. Both
// variants only read the old file and the patch, and build the result under a temporary name
// beside the new path that is renamed into place on success, so a failure never leaves a
// truncated new file (an earlier file at the new path stays as it was). Callable from any thread;
// no state is shared between calls.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace arden {

// Detail codes beside the system error codes.
inline constexpr int kPatchDetailNoSystemError = 10001;
inline constexpr int kPatchDetailBadHeader = 10002;
// Size of one piece of a streamed run: the cancel flag is checked between pieces.
inline constexpr int64_t kPatchPieceSize = 52428800;
// Largest slice of a piece moved at once, and so the size of each of the streaming variant's two
// work buffers: memory stays flat without changing where a run can be cancelled.
inline constexpr int64_t kPatchSliceSize = 4 * 1024 * 1024;

// Holds old file, new file and inner patch in memory. 0 on success, -1 on failure; diagnostics go
// to the standard output.
int applyPatchInMemory(const std::string& oldPath,
                       const std::string& newPath,
                       const std::string& patchPath);

// Works through the files in pieces of kPatchPieceSize, inflating the patch as it goes: memory
// stays a few MiB whatever the sizes of the files and the patch. 0 on success; -1 the patch cannot
// be read, -2 bad header, -3 old file cannot be opened, -4 new file cannot be created or committed
// (detail: the system error), or a result of runStreamingCore. quitRequested (may be null) is
// checked between pieces.
int applyPatchStreaming(const std::string& oldPath,
                        const std::string& newPath,
                        const std::string& patchPath,
                        int& detail,
                        const std::atomic<bool>* quitRequested = nullptr);

// The building blocks, exposed for the tests and the fuzz target.

// Applies an inner patch to old data held in memory. patchName names the patch in diagnostics.
// 0 and the new data on success; -1 with a diagnostic on the standard output otherwise.
int applyInnerPatchInMemory(std::string_view inner,
                            std::string_view oldData,
                            std::string& newData,
                            const std::string& patchName);

// Applies an inner patch held in memory between two open files: reads oldFd (oldSize bytes) with
// positioned reads and writes newFd from offset 0 with positioned writes. 0 when the new file is
// complete; -6 bad header, -8/-9 the control/diff block runs past the patch, -10/-11 a work buffer
// cannot be allocated, -12 the loop stopped (detail: -1 control block exhausted, -2 bad triple, -3
// diff run failed or was cancelled, -4 extra run too long, -5 extra run failed, -6 cancelled),
// -13 the new file cannot be written (detail: the system error, e.g. ENOSPC).
int runStreamingCore(std::string_view inner,
                     int oldFd,
                     int64_t oldSize,
                     int newFd,
                     int& detail,
                     const std::atomic<bool>* quitRequested);

}  // namespace arden
