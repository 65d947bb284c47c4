/*
 * Applies an inner patch in one of two ways. The in-memory variant reads the patch, the old file
 * and the whole result into strings, then writes the result through a PendingFile. The streaming
 * variant opens the old file for positioned reads, creates the pending output, checks the block
 * bounds and hands the patch's three cursors to runBlockLoop. Both commit the PendingFile only
 * after the whole result is written, so any error return leaves it uncommitted. Opens that fail
 * with a busy-file error are retried a few times with a short pause.
 */
#include "patch/patch_applier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "patch/patch_blocks.h"
#include "patch/patch_files.h"
#include "patch/patch_format.h"
#include "patch/patch_stream.h"

namespace arden {
namespace {

// Three attempts with two 150 ms pauses between them: a busy file costs at most about 300 ms of
// waiting before its error is returned.
constexpr int kOpenAttempts = 3;
constexpr auto kBusyWait = std::chrono::milliseconds(150);

// Errors that mean "someone else holds the file right now" rather than "this cannot work".
bool isBusyError(int error) {
  return error == EACCES || error == EBUSY || error == ETXTBSY || error == EAGAIN;
}

template <typename OpenFn>
int openWithRetries(OpenFn open, int& systemError) {
  // The pause happens only between attempts, never after the last one. Any error that isBusyError
  // rejects returns at once.
  for (int attempt = 1;; ++attempt) {
    int fd = open();
    if (fd >= 0)
      return fd;
    // errno is taken before sleep_for or the next open can overwrite it.
    systemError = errno;
    if (attempt == kOpenAttempts || !isBusyError(systemError))
      return -1;
    std::this_thread::sleep_for(kBusyWait);
  }
}

// The old file for positioned reads, with its size; -1 with the error otherwise.
int openOldFile(const std::string& path, int64_t& size, int& systemError) {
  const int fd =
      openWithRetries([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }, systemError);
  if (fd < 0)
    return -1;
  struct stat st {};
  // A successful open is not enough. An fstat failure, a directory (EISDIR) or any other
  // non-regular file (EINVAL) closes the descriptor and returns -1, so no descriptor leaks.
  if (::fstat(fd, &st) != 0)
    systemError = errno;
  else if (!S_ISREG(st.st_mode))
    systemError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else
    systemError = 0;
  if (systemError != 0) {
    ::close(fd);
    return -1;
  }
  // The size comes from fstat on the open descriptor, so it describes the same file that the later
  // positioned reads see.
  size = int64_t(st.st_size);
  return fd;
}

}  // namespace

int applyPatchInMemory(const std::string& oldPath,
                       const std::string& newPath,
                       const std::string& patchPath) {
  std::string inner, error;
  int systemError = 0;
  if (!readPatchFile(patchPath, inner, systemError, error))
    return -1;
  InnerHeader header;
  // A patch shorter than the inner header gets its own message, before parseInnerHeader is even
  // asked.
  if (inner.size() < size_t(kInnerHeaderSize)) {
    std::printf("fread(%s)", patchPath.c_str());
    return -1;
  }
  if (!parseInnerHeader(inner, header)) {
    std::printf("Corrupt patch\n");
    return -1;
  }
  std::string oldData;
  if (!readFileBytes(oldPath, oldData)) {
    std::printf("old file: %s", oldPath.c_str());
    return -1;
  }
  std::string newData;
  const int rc = applyInnerPatchInMemory(inner, oldData, newData, patchPath);
  // -2 is told apart from other failures only because its message was already printed.
  if (rc == -2)
    return -1;  // the allocation failure has been reported
  if (rc != 0) {
    std::printf("bapatch failed:");
    return -1;
  }
  // Patch and old data are replaced by empty strings before the write, so only the new data needs
  // to stay alive from here on.
  inner = std::string();
  oldData = std::string();

  PendingFile out(newPath);
  if (out.create() < 0) {
    std::printf("failed to write new file: %s", newPath.c_str());
    return -1;
  }
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop resumes at the offset reached. EINTR is
  // retried, and a zero-byte write fails instead of looping forever.
  while (written < newData.size()) {
    ssize_t n = ::write(out.fd(), newData.data() + written, newData.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      std::printf("failed to write to new file: %s", newPath.c_str());
      return -1;
    }
    if (n == 0) {
      std::printf("failed to write to new file: %s, diff size(%u:%u)", newPath.c_str(),
                  unsigned(written), unsigned(newData.size()));
      return -1;
    }
    written += size_t(n);
  }
  // Reached only after every byte is written. Every earlier return leaves out uncommitted.
  if (!out.commit()) {
    std::printf("failed to write new file: %s", newPath.c_str());
    return -1;
  }
  return 0;
}

int applyPatchStreaming(const std::string& oldPath,
                        const std::string& newPath,
                        const std::string& patchPath,
                        int& detail,
                        const std::atomic<bool>* quitRequested) {
  // Reset first, so a successful run reports detail 0.
  detail = 0;
  StreamedPatch patch;
  std::string error;
  int systemError = 0;
  if (!patch.open(patchPath, systemError, error)) {
    // Failures without a system error still get a nonzero detail.
    detail = systemError ? systemError : kPatchDetailNoSystemError;
    return -1;
  }
  InnerHeader header;
  if (!parseInnerHeader(patch.head(), header)) {
    detail = kPatchDetailBadHeader;
    return -2;
  }
  int64_t oldSize = 0;
  const int oldFd = openOldFile(oldPath, oldSize, systemError);
  if (oldFd < 0) {
    detail = systemError;
    return -3;
  }
  PendingFile out(newPath);
  // Creating the pending file gets the same busy-file retries as opening the old file.
  if (openWithRetries([&] { return out.create(); }, systemError) < 0) {
    ::close(oldFd);
    detail = systemError;
    return -4;
  }
  // The bounds are checked before any cursor is used. A missing cursor turns into -9 instead of
  // being dereferenced.
  int rc = checkBlockBounds(header, patch.innerSize());
  if (rc == 0 && !(patch.control() && patch.diff() && patch.extra()))
    rc = -9;  // cannot happen once the bounds hold; never dereference a missing cursor
  if (rc == 0) {
    rc = runBlockLoop(header, *patch.control(), *patch.diff(), *patch.extra(), oldFd, oldSize,
                      out.fd(), detail, quitRequested);
  }
  ::close(oldFd);
  // The old descriptor is already closed on this path. A nonzero rc returns with the output never
  // committed.
  if (rc != 0)
    return rc;
  if (!out.commit()) {
    // errno is read right after the failed commit, before another call can change it.
    detail = errno;
    return -4;
  }
  return 0;
}

}  // namespace arden
