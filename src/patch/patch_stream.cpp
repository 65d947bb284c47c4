/*
 * Reads a patch file's three blocks as streams without holding the inflated inner patch.
 * StreamedPatch::open checks the whole file first. For the standard container, one inflate pass
 * counts the output, keeps the 32-byte header, and at the exact start of the control, diff and
 * extra blocks copies the inflater into an InflateCursor; each cursor later resumes from that
 * point with its own input buffer and pread offsets. For the compact container, every stream is
 * decoded once through a throwaway CompactBlocks before a fresh one is opened. control, diff and
 * extra then return the compact blocks when present, otherwise the three cursors, all sharing one
 * descriptor.
 */
#include "patch/patch_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "patch/patch_compact.h"

namespace arden {
namespace {

// Compressed bytes read per system call, by the checking pass and by each cursor.
constexpr int64_t kInputChunk = 256 * 1024;
// Output of the checking pass, which only counts the bytes and keeps the header.
constexpr int64_t kScanChunk = 256 * 1024;
// Reads smaller than this (the control block's triples) go through a cursor's own buffer.
constexpr int64_t kSmallRead = 64 * 1024;

uint32_t readU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Exactly size bytes at offset; a short read leaves systemError at 0.
bool preadFully(int fd, unsigned char* out, int64_t size, int64_t offset, int& systemError) {
  // pread leaves the descriptor's own position alone, so cursors sharing fd_ never disturb each
  // other.
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size_t(size), offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      systemError = errno;
    if (n <= 0)
      return false;
    out += n;
    size -= n;
    offset += n;
  }
  return true;
}

// Allocation uses nothrow, so a null result is the caller's out-of-memory signal instead of an
// exception.
std::unique_ptr<unsigned char[]> allocate(int64_t size) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size_t(size)]);
}

}  // namespace

InflateCursor::InflateCursor(int fd, int64_t fileOffset, int64_t fileEnd, int64_t length)
    : fd_(fd), fileOffset_(fileOffset), fileEnd_(fileEnd), left_(length) {}

InflateCursor::~InflateCursor() {
  if (live_)
    inflateEnd(&zs_);
}

bool InflateCursor::start(z_stream& source) {
  input_ = allocate(kInputChunk);
  buffered_ = allocate(kSmallRead);
  // The checking pass hands over its inflater with up to kInputChunk unread input bytes. They are
  // copied here because the pass keeps reusing its own buffer, and fileOffset_ already points past
  // them.
  if (!input_ || !buffered_ || source.avail_in > kInputChunk || inflateCopy(&zs_, &source) != Z_OK)
    return false;
  live_ = true;
  if (source.avail_in > 0)
    std::memcpy(input_.get(), source.next_in, source.avail_in);
  zs_.next_in = input_.get();
  zs_.avail_in = source.avail_in;
  return true;
}

bool InflateCursor::inflateInto(unsigned char* out, int64_t n) {
  // A cursor that was never started serves an empty block, so only zero-length reads succeed.
  if (!live_)
    return n == 0;
  while (n > 0) {
    // Input is refilled only once the current chunk is used up: at most kInputChunk bytes from
    // fileOffset_, never past fileEnd_.
    if (zs_.avail_in == 0 && fileOffset_ < fileEnd_) {
      const int64_t size = std::min(kInputChunk, fileEnd_ - fileOffset_);
      int systemError = 0;
      if (!preadFully(fd_, input_.get(), size, fileOffset_, systemError))
        return false;
      fileOffset_ += size;
      zs_.next_in = input_.get();
      zs_.avail_in = uInt(size);
    }
    // avail_out is a 32-bit count, so each inflate call fills at most 1 GiB of out.
    const uInt room = uInt(std::min<int64_t>(n, 1 << 30));
    zs_.next_out = out;
    zs_.avail_out = room;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    const int64_t produced = room - zs_.avail_out;
    out += produced;
    n -= produced;
    if (n == 0)
      break;
    // No progress because the chunk ran out while the file still has data: the loop goes round to
    // read more instead of failing.
    if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && fileOffset_ < fileEnd_)
      continue;
    if (rc != Z_OK)
      return false;  // the stream ended early, is damaged, or changed since it was checked
  }
  return true;
}

bool InflateCursor::read(unsigned char* out, int64_t n) {
  if (n < 0 || n > left_)
    return false;
  // left_ counts bytes not yet handed to the caller, buffered ones included, so asking for more
  // than left_ would run into the next block.
  const int64_t fromBuffer = std::min(n, bufferedEnd_ - bufferedPos_);
  if (fromBuffer > 0) {
    std::memcpy(out, buffered_.get() + bufferedPos_, size_t(fromBuffer));
    bufferedPos_ += fromBuffer;
    out += fromBuffer;
    n -= fromBuffer;
    left_ -= fromBuffer;
  }
  if (n == 0)
    return true;
  // The buffer is empty here, so everything left is still compressed.
  bool ok;
  if (n >= kSmallRead) {
    ok = inflateInto(out, n);
  } else {
    // Small reads inflate up to 64 KiB ahead into buffered_, never past the block's end. With
    // left_ = 100,000, a 24-byte read inflates 65,536 bytes, returns 24, and the following small
    // reads come from the buffer.
    const int64_t fill = std::min(kSmallRead, left_);
    ok = inflateInto(buffered_.get(), fill);
    if (ok) {
      std::memcpy(out, buffered_.get(), size_t(n));
      bufferedPos_ = n;
      bufferedEnd_ = fill;
    }
  }
  // A failed read zeroes left_, so every later nonzero read is refused.
  left_ = ok ? left_ - n : 0;
  return ok;
}

BlockSource* StreamedPatch::control() const {
  // compact_ is set only by scanCompact, so its presence picks the container.
  return compact_ ? compact_->control() : cursors_[0].get();
}

BlockSource* StreamedPatch::diff() const {
  return compact_ ? compact_->diff() : cursors_[1].get();
}

BlockSource* StreamedPatch::extra() const {
  return compact_ ? compact_->extra() : cursors_[2].get();
}

StreamedPatch::~StreamedPatch() {
  // The cursors read through fd_, so they are released before the descriptor is closed.
  for (auto& cursor : cursors_)
    cursor.reset();
  compact_.reset();
  if (fd_ >= 0)
    ::close(fd_);
}

bool StreamedPatch::open(const std::string& path, int& systemError, std::string& error) {
  systemError = 0;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    systemError = errno;
    error = path + ": cannot open: " + std::strerror(systemError);
    return false;
  }
  if (!scan(systemError, error)) {
    // A failed check drops any cursors or compact blocks already made, so no block of a refused
    // patch can be read.
    for (auto& cursor : cursors_)
      cursor.reset();
    compact_.reset();
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool StreamedPatch::scan(int& systemError, std::string& error) {
  struct stat st {};
  unsigned char head[8];
  if (::fstat(fd_, &st) != 0) {
    systemError = errno;
  } else if (preadFully(fd_, head, 8, 0, systemError)) {
    // Only the first 8 bytes are read here; they decide between the compact path, which reads its
    // own head, and the standard N and M.
    if (isCompactPatch(std::string_view(reinterpret_cast<const char*>(head), 8)))
      return scanCompact(int64_t(st.st_size), systemError, error);
    innerSize_ = readU32(head);
    const int64_t packedLength = readU32(head + 4);
    // Trust the length only as far as the file backs it.
    if (packedLength <= int64_t(st.st_size) - 8)
      return inflateAll(8, 8 + packedLength, systemError, error);
  }
  error = "short read of the patch" +
          (systemError ? std::string(": ") + std::strerror(systemError) : std::string());
  return false;
}

// One pass over the whole stream that keeps nothing but the header: it stops at the start of each
// block to hand a copy of the inflater to that block's cursor, and checks that exactly N bytes come
// out (one byte past N is enough to show a stream that is too long).
bool StreamedPatch::inflateAll(int64_t fileOffset,
                               int64_t fileEnd,
                               int& systemError,
                               std::string& error) {
  const uint64_t innerLength = uint64_t(innerSize_);
  auto input = allocate(kInputChunk);
  auto scratch = allocate(kScanChunk);
  if (!input || !scratch) {
    error = "no memory to read the patch";
    return false;
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    error = "zlib cannot start";
    return false;
  }
  // headerSeen flips once 32 bytes are out even if the header fails to parse; planned then stays
  // 0, no cursors are made, and the pass only checks the stream's length.
  bool headerSeen = false;
  int planned = 0;  // cursors whose block start is known
  int next = 0;     // the first cursor not yet started
  int64_t starts[3] = {}, ends[3] = {};
  bool ended = false;
  bool ok = true;
  while (ok) {
    if (!headerSeen && zs.total_out >= uint64_t(kInnerHeaderSize)) {
      headerSeen = true;
      InnerHeader h;
      if (parseInnerHeader(head_, h)) {
        const int64_t diffStart = kInnerHeaderSize + h.controlLength;
        const int64_t extraStart = diffStart + h.diffLength;
        starts[0] = kInnerHeaderSize, ends[0] = diffStart;
        starts[1] = diffStart, ends[1] = extraStart;
        starts[2] = extraStart, ends[2] = innerSize_;
        planned = 3;
      }
    }
    // Several blocks start at the same offset when one is empty: a zero control length puts
    // control and diff both at 32, so both cursors are made in one pass of this loop. A start
    // beyond N is never reached, and that cursor stays unset.
    for (; next < planned && uint64_t(starts[next]) == zs.total_out; ++next) {
      // ends[2] is N while extraStart comes from the header, so an overstated header could give a
      // negative span; it is clamped to 0.
      const int64_t length = std::max<int64_t>(0, ends[next] - starts[next]);
      auto cursor = std::make_unique<InflateCursor>(fd_, fileOffset, fileEnd, length);
      // Empty blocks get no inflater copy; start fails only on an allocation or a failed
      // inflateCopy.
      const bool started = length == 0 || cursor->start(zs);
      cursors_[next] = std::move(cursor);
      if (!started) {
        error = "no memory for a zlib cursor";
        ok = false;
      }
    }
    if (ended || !ok)
      break;

    // Output is capped at N + 1, so one byte beyond N is enough to catch a long stream. It is also
    // capped at 32 until the header is seen, and at the next block start so that total_out stops
    // exactly there for the copy. Each cap lies above total_out, so avail_out is never 0.
    uint64_t target = innerLength + 1;
    if (!headerSeen)
      target = std::min<uint64_t>(target, kInnerHeaderSize);
    if (next < planned)
      target = std::min<uint64_t>(target, uint64_t(starts[next]));
    if (zs.avail_in == 0 && fileOffset < fileEnd) {
      const int64_t size = std::min(kInputChunk, fileEnd - fileOffset);
      if (!preadFully(fd_, input.get(), size, fileOffset, systemError)) {
        error = "short read of the patch" +
                (systemError ? std::string(": ") + std::strerror(systemError) : std::string());
        ok = false;
        break;
      }
      fileOffset += size;
      zs.next_in = input.get();
      zs.avail_in = uInt(size);
    }
    const uint64_t before = zs.total_out;
    zs.next_out = scratch.get();
    zs.avail_out = uInt(std::min<uint64_t>(uint64_t(kScanChunk), target - before));
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // Output always lands at the start of scratch, and it stops at 32 until the header is seen, so
    // take covers exactly the header bytes this call produced.
    if (before < uint64_t(kInnerHeaderSize) && zs.total_out > before) {
      const uint64_t take = std::min<uint64_t>(zs.total_out, kInnerHeaderSize) - before;
      head_.append(reinterpret_cast<const char*>(scratch.get()), size_t(take));
    }
    if (zs.total_out > innerLength) {
      error = "zlib stream inflates to more than N (" + std::to_string(innerLength) + ") bytes";
      ok = false;
    } else if (rc == Z_STREAM_END) {
      ended = true;
    } else if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fileOffset == fileEnd) {
      error = "zlib stream ends early after " + std::to_string(zs.total_out) + " of " +
              std::to_string(innerLength) + " bytes";
      ok = false;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_in == 0)) {
      error = std::string("zlib stream is damaged: ") + (zs.msg ? zs.msg : "unknown");
      ok = false;
    }
  }
  // The stream ended cleanly but produced fewer than N bytes.
  if (ok && zs.total_out != innerLength) {
    error = "zlib stream inflates to " + std::to_string(zs.total_out) + " bytes, N is " +
            std::to_string(innerLength);
    ok = false;
  }
  inflateEnd(&zs);
  return ok;
}

bool StreamedPatch::scanCompact(int64_t fileSize, int& systemError, std::string& error) {
  // At most kCompactHeadMax bytes, fewer for a smaller file; parseCompactHead checks the lengths
  // it finds against fileSize.
  std::string head(size_t(std::min<int64_t>(fileSize, kCompactHeadMax)), '\0');
  if (!preadFully(fd_, reinterpret_cast<unsigned char*>(head.data()), int64_t(head.size()), 0,
                  systemError)) {
    error = "short read of the patch" +
            (systemError ? std::string(": ") + std::strerror(systemError) : std::string());
    return false;
  }
  CompactLayout layout;
  if (!parseCompactHead(head, fileSize, layout, error))
    return false;
  head_ = layout.headerBytes;
  innerSize_ = layout.innerSize();
  auto scratch = allocate(kScanChunk);
  if (!scratch) {
    error = "no memory to read the patch";
    return false;
  }
  // Every stream is decoded whole (lengths, the codecs' checks, the blocks it rebuilds) before any
  // block hands out a byte, so a damaged patch is refused before the new file is written.
  {
    // These checking blocks are consumed by reading them to the end, so a second CompactBlocks is
    // opened below for the applier.
    CompactBlocks check;
    if (!check.open(layout, fd_, {}, error))
      return false;
    int index = 0;
    for (BlockSource* block : {check.control(), check.diff(), check.extra()}) {
      ++index;
      bool ok = true;
      // Each block is drained in kScanChunk pieces into scratch, whose contents are discarded.
      while (ok && block->left() > 0)
        ok = block->read(scratch.get(), std::min(kScanChunk, block->left()));
      if (!ok) {
        error = "compact patch's streams are damaged or do not fill block " +
                std::to_string(index) + " of 3";
        return false;
      }
    }
    if (!check.endsCleanly()) {
      error = "compact patch's streams are damaged or longer than their blocks";
      return false;
    }
  }
  compact_ = std::make_unique<CompactBlocks>();
  if (!compact_->open(layout, fd_, {}, error))
    return false;
  return true;
}

}  // namespace arden
