// The two apply loops: the in-memory one, and the streaming one over any source of block bytes.
// Every length, position and run is checked against the block it comes from before a byte moves,
// with 64-bit arithmetic whose only unbounded quantity (the old position) is overflow-checked.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "patch/patch_applier.h"
#include "patch/patch_blocks.h"
#include "patch/patch_format.h"

namespace arden {
namespace {

// A forward reader over one block of the inner patch; it never passes the block's end.
struct BlockReader {
  const unsigned char* data;
  int64_t pos;
  int64_t end;
  int64_t left() const { return end - pos; }
};

bool readTriple(BlockReader& control, PatchTriple& t) {
  if (control.left() < 24)
    return false;
  const unsigned char* p = control.data + control.pos;
  t = {decodePatchValue(p), decodePatchValue(p + 8), decodePatchValue(p + 16)};
  control.pos += 24;
  return true;
}

bool readTriple(BlockSource& control, PatchTriple& t) {
  unsigned char p[24];
  if (control.left() < 24 || !control.read(p, 24))
    return false;
  t = {decodePatchValue(p), decodePatchValue(p + 8), decodePatchValue(p + 16)};
  return true;
}

// The part [lo, hi) of a run of length x at old position oldPos that lies inside [0, oldSize).
// x is at most 2^32, so the arithmetic below stays far from the int64 limits once oldPos is known
// to be within (-x, oldSize).
bool oldOverlap(int64_t oldPos, int64_t x, int64_t oldSize, int64_t& lo, int64_t& hi) {
  if (oldPos >= oldSize || oldPos <= -x)
    return false;
  lo = oldPos < 0 ? -oldPos : 0;
  hi = std::min(x, oldSize - oldPos);
  return lo < hi;
}

void addBytes(unsigned char* into, const unsigned char* from, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    into[i] = static_cast<unsigned char>(into[i] + from[i]);
}

bool preadFully(int fd, unsigned char* out, int64_t size, int64_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size_t(size), offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    out += n;
    size -= n;
    offset += n;
  }
  return true;
}

bool pwriteFully(int fd, const unsigned char* data, int64_t size, int64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size_t(size), offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0)
      errno = ENOSPC;  // a regular file takes no bytes only when there is no room
    if (n <= 0)
      return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

bool quitting(const std::atomic<bool>* quitRequested) {
  return quitRequested && quitRequested->load(std::memory_order_relaxed);
}

void printCorrupt() {
  std::printf("Corrupt patch\n");
}

}  // namespace

int applyInnerPatchInMemory(std::string_view inner,
                            std::string_view oldData,
                            std::string& newData,
                            const std::string& patchName) {
  newData.clear();
  InnerHeader h;
  if (inner.size() < size_t(kInnerHeaderSize)) {
    std::printf("fread(%s)", patchName.c_str());
    return -1;
  }
  if (!parseInnerHeader(inner, h)) {
    printCorrupt();
    return -1;
  }
  const int64_t size = int64_t(inner.size());
  const int64_t diffStart = kInnerHeaderSize + h.controlLength;
  const int64_t extraStart = diffStart + h.diffLength;
  if (diffStart > size || extraStart > size) {
    std::printf("fseeko(%s, %lld)", patchName.c_str(),
                static_cast<long long>(diffStart > size ? diffStart : extraStart));
    return -1;
  }
  // Every new byte consumes one diff or extra byte, so a larger Z can only be a corrupt patch;
  // refusing it here keeps a hostile Z from sizing the allocation.
  if (h.newSize > size - diffStart) {
    printCorrupt();
    return -1;
  }
  try {
    newData.resize(size_t(h.newSize));
  } catch (const std::bad_alloc&) {
    std::printf("Failed to allocate memory for new");
    return -2;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(inner.data());
  const auto* old = reinterpret_cast<const unsigned char*>(oldData.data());
  const int64_t oldSize = int64_t(oldData.size());
  auto* out = reinterpret_cast<unsigned char*>(newData.data());
  BlockReader control{base, kInnerHeaderSize, diffStart};
  BlockReader diff{base, diffStart, extraStart};
  BlockReader extra{base, extraStart, size};
  int64_t newPos = 0;
  int64_t oldPos = 0;
  while (newPos < h.newSize) {
    PatchTriple t;
    if (!readTriple(control, t) || t.x < 0 || t.y < 0 || newPos + t.x > h.newSize ||
        diff.left() < t.x) {
      printCorrupt();
      newData.clear();
      return -1;
    }
    std::memcpy(out + newPos, base + diff.pos, size_t(t.x));
    int64_t lo, hi;
    if (oldOverlap(oldPos, t.x, oldSize, lo, hi))
      addBytes(out + newPos + lo, old + oldPos + lo, hi - lo);
    diff.pos += t.x;
    newPos += t.x;
    if (__builtin_add_overflow(oldPos, t.x, &oldPos) || newPos + t.y > h.newSize ||
        extra.left() < t.y || __builtin_add_overflow(oldPos, t.z, &oldPos)) {
      printCorrupt();
      newData.clear();
      return -1;
    }
    std::memcpy(out + newPos, base + extra.pos, size_t(t.y));
    extra.pos += t.y;
    newPos += t.y;
  }
  return 0;
}

bool ViewSource::read(unsigned char* out, int64_t n) {
  if (n < 0 || n > left())
    return false;
  std::memcpy(out, block_.data(), size_t(n));
  block_.remove_prefix(size_t(n));
  return true;
}

int checkBlockBounds(const InnerHeader& header, int64_t innerSize) {
  const int64_t diffStart = kInnerHeaderSize + header.controlLength;
  if (diffStart > innerSize)
    return -8;
  if (diffStart + header.diffLength > innerSize)
    return -9;
  return 0;
}

int runStreamingCore(std::string_view inner,
                     int oldFd,
                     int64_t oldSize,
                     int newFd,
                     int& detail,
                     const std::atomic<bool>* quitRequested) {
  detail = 0;
  InnerHeader h;
  if (!parseInnerHeader(inner, h))
    return -6;
  if (const int rc = checkBlockBounds(h, int64_t(inner.size())); rc != 0)
    return rc;
  const size_t diffStart = size_t(kInnerHeaderSize + h.controlLength);
  const size_t extraStart = diffStart + size_t(h.diffLength);
  ViewSource control(inner.substr(size_t(kInnerHeaderSize), size_t(h.controlLength)));
  ViewSource diff(inner.substr(diffStart, size_t(h.diffLength)));
  ViewSource extra(inner.substr(extraStart));
  return runBlockLoop(h, control, diff, extra, oldFd, oldSize, newFd, detail, quitRequested);
}

int runBlockLoop(const InnerHeader& h,
                 BlockSource& control,
                 BlockSource& diff,
                 BlockSource& extra,
                 int oldFd,
                 int64_t oldSize,
                 int newFd,
                 int& detail,
                 const std::atomic<bool>* quitRequested) {
  detail = 0;
  // Pieces stay kPatchPieceSize long, the unit of cancellation; each moves through the two work
  // buffers a slice at a time, so memory does not grow with the piece. No slice is larger than
  // the block it comes from.
  const int64_t bufferSize =
      std::max<int64_t>(1, std::min(kPatchSliceSize, std::max(diff.left(), extra.left())));
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[size_t(bufferSize)]);
  if (!work)
    return -10;
  std::unique_ptr<unsigned char[]> oldSlice(new (std::nothrow) unsigned char[size_t(bufferSize)]);
  if (!oldSlice)
    return -11;

  int64_t newPos = 0;
  int64_t oldPos = 0;
  int writeError = 0;  // the new file could not be written: not the patch's fault

  // One run in pieces: stream bytes, plus old bytes when withOld, written at newPos onwards.
  auto copyRun = [&](BlockSource& stream, int64_t length, bool withOld) {
    for (int64_t done = 0; done < length;) {
      if (done > 0 && quitting(quitRequested))
        return false;
      const int64_t piece = std::min(length - done, kPatchPieceSize);
      if (stream.left() < piece)
        return false;
      for (int64_t sliceAt = done; sliceAt < done + piece;) {
        const int64_t slice = std::min(done + piece - sliceAt, bufferSize);
        if (!stream.read(work.get(), slice))
          return false;
        int64_t lo, hi;
        if (withOld && oldOverlap(oldPos + sliceAt, slice, oldSize, lo, hi)) {
          if (!preadFully(oldFd, oldSlice.get(), hi - lo, oldPos + sliceAt + lo))
            return false;
          addBytes(work.get() + lo, oldSlice.get(), hi - lo);
        }
        if (!pwriteFully(newFd, work.get(), slice, newPos + sliceAt)) {
          writeError = errno != 0 ? errno : EIO;
          return false;
        }
        sliceAt += slice;
      }
      done += piece;
    }
    return true;
  };

  while (newPos < h.newSize) {
    PatchTriple t;
    if (!readTriple(control, t)) {
      detail = -1;
      break;
    }
    if (t.x < 0 || t.y < 0 || newPos + t.x > h.newSize) {
      detail = -2;
      break;
    }
    // oldPos + x cannot overflow before the run: oldPos was checked and x is below 2^32.
    if (oldPos > INT64_MAX - t.x || !copyRun(diff, t.x, true)) {
      detail = -3;
      break;
    }
    newPos += t.x;
    if (newPos + t.y > h.newSize) {
      detail = -4;
      break;
    }
    if (!copyRun(extra, t.y, false)) {
      detail = -5;
      break;
    }
    if (quitting(quitRequested)) {
      detail = -6;
      break;
    }
    int64_t moved;
    if (__builtin_add_overflow(t.x, t.z, &moved) ||
        __builtin_add_overflow(oldPos, moved, &oldPos)) {
      detail = -2;
      break;
    }
    newPos += t.y;
  }
  if (writeError != 0) {
    detail = writeError;
    return -13;
  }
  return detail < 0 ? -12 : 0;
}

}  // namespace arden
