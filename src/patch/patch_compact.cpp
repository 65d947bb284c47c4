#include "patch/patch_compact.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace arden {
namespace {

// Compressed bytes read per system call by a cursor.
constexpr int64_t kCursorInput = 256 * 1024;
constexpr int kLevel = 19;

uint64_t readU64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | p[i];
  return value;
}

void appendU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out.push_back(char(value >> (8 * i) & 0xFF));
}

// The smallest window that holds the whole block, within the readers' limit.
int windowLogFor(size_t length) {
  int log = 10;
  while (log < kCompactWindowLog && (size_t{1} << log) < length)
    ++log;
  return log;
}

bool compressFrame(std::string_view block, std::string& out, std::string& error) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx) {
    error = "patch: zstd cannot start";
    return false;
  }
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLogFor(block.size()));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
  const size_t start = out.size();
  out.resize(start + ZSTD_compressBound(block.size()));
  const size_t written =
      ZSTD_compress2(cctx, out.data() + start, out.size() - start, block.data(), block.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(written)) {
    out.resize(start);
    error = std::string("patch: zstd: ") + ZSTD_getErrorName(written);
    return false;
  }
  out.resize(start + written);
  return true;
}

ZSTD_DCtx* makeDecoder() {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (dctx && ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kCompactWindowLog))) {
    ZSTD_freeDCtx(dctx);
    return nullptr;
  }
  return dctx;
}

// Appends exactly expected bytes from one frame that fills frame exactly. The output grows with
// what really comes out, so a frame cannot make us reserve more than it produces.
bool inflateFrame(std::string_view frame, int64_t expected, std::string& out, std::string& error) {
  ZSTD_DCtx* dctx = makeDecoder();
  if (!dctx) {
    error = "patch: zstd cannot start";
    return false;
  }
  const size_t base = out.size();
  const uint64_t limit = uint64_t(expected) + 1;  // one byte past shows a frame that is too long
  uint64_t capacity = std::min<uint64_t>(limit, 1 << 20);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t produced = 0;
  size_t result = 1;
  bool ok = true;
  while (ok) {
    if (produced == capacity) {
      if (capacity == limit)
        break;
      capacity = std::min<uint64_t>(limit, capacity * 2);
    }
    out.resize(base + capacity);
    ZSTD_outBuffer o{out.data() + base, capacity, produced};
    result = ZSTD_decompressStream(dctx, &o, &in);
    const bool progress = o.pos > produced;
    produced = o.pos;
    if (ZSTD_isError(result)) {
      error = std::string("patch: zstd frame is damaged: ") + ZSTD_getErrorName(result);
      ok = false;
    } else if (result == 0 || (!progress && in.pos == in.size)) {
      break;
    }
  }
  out.resize(base + std::min<uint64_t>(produced, limit));
  ZSTD_freeDCtx(dctx);
  if (!ok)
    return false;
  if (int64_t(produced) != expected || result != 0 || in.pos != in.size) {
    error = "patch: zstd frame of " + std::to_string(frame.size()) + " bytes does not inflate to " +
            "exactly " + std::to_string(expected) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

bool isCompactPatch(std::string_view bytes) {
  return bytes.substr(0, kCompactPatchMagic.size()) == kCompactPatchMagic;
}

bool writeCompactContainer(std::string_view header,
                           std::string_view control,
                           std::string_view diff,
                           std::string_view extra,
                           std::string& out,
                           std::string& error) {
  out.clear();
  if (int64_t(header.size()) != kInnerHeaderSize) {
    error = "patch: inner header is not 32 bytes";
    return false;
  }
  std::string frames[3];
  const std::string_view blocks[3] = {control, diff, extra};
  for (int i = 0; i < 3; ++i) {
    if (!compressFrame(blocks[i], frames[i], error))
      return false;
  }
  out.append(kCompactPatchMagic);
  out.append(header);
  appendU64(out, extra.size());
  for (const std::string& frame : frames)
    appendU64(out, frame.size());
  for (const std::string& frame : frames)
    out.append(frame);
  return true;
}

bool parseCompactHead(std::string_view head,
                      int64_t fileSize,
                      CompactLayout& out,
                      std::string& error) {
  if (int64_t(head.size()) < kCompactHeadSize || fileSize < kCompactHeadSize ||
      !isCompactPatch(head)) {
    error = "patch: compact container shorter than its head";
    return false;
  }
  out.headerBytes.assign(head.substr(8, kInnerHeaderSize));
  if (!parseInnerHeader(out.headerBytes, out.header)) {
    error = "patch: compact container has no valid inner header";
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(head.data()) + 8 + kInnerHeaderSize;
  const uint64_t extraLength = readU64(p);
  out.blockLengths[0] = out.header.controlLength;
  out.blockLengths[1] = out.header.diffLength;
  if (extraLength > uint64_t(kMaxPatchValue) ||
      out.header.diffLength + int64_t(extraLength) != out.header.newSize) {
    error = "patch: compact container's block lengths do not add up to the new size";
    return false;
  }
  out.blockLengths[2] = int64_t(extraLength);
  uint64_t offset = uint64_t(kCompactHeadSize);
  for (int i = 0; i < 3; ++i) {
    const uint64_t length = readU64(p + 8 * (i + 1));
    if (length == 0 || length > uint64_t(fileSize) - offset) {
      error = "patch: compact container's frames run past its end";
      return false;
    }
    out.frameOffsets[i] = int64_t(offset);
    out.frameLengths[i] = int64_t(length);
    offset += length;
  }
  if (offset != uint64_t(fileSize)) {
    error = "patch: compact container has " + std::to_string(uint64_t(fileSize) - offset) +
            " bytes after its frames";
    return false;
  }
  return true;
}

bool readCompactContainer(std::string_view bytes, std::string& inner, std::string& error) {
  inner.clear();
  CompactLayout layout;
  if (!parseCompactHead(bytes, int64_t(bytes.size()), layout, error))
    return false;
  inner = layout.headerBytes;
  for (int i = 0; i < 3; ++i) {
    const std::string_view frame =
        bytes.substr(size_t(layout.frameOffsets[i]), size_t(layout.frameLengths[i]));
    if (!inflateFrame(frame, layout.blockLengths[i], inner, error)) {
      inner.clear();
      return false;
    }
  }
  return true;
}

ZstdCursor::ZstdCursor(int fd, int64_t fileOffset, int64_t frameLength, int64_t length)
    : fd_(fd), fileOffset_(fileOffset), fileEnd_(fileOffset + frameLength), left_(length) {}

ZstdCursor::~ZstdCursor() {
  if (dctx_)
    ZSTD_freeDCtx(dctx_);
}

bool ZstdCursor::start() {
  input_.reset(new (std::nothrow) unsigned char[size_t(kCursorInput)]);
  dctx_ = makeDecoder();
  return input_ && dctx_;
}

bool ZstdCursor::fill() {
  const int64_t size = std::min(kCursorInput, fileEnd_ - fileOffset_);
  int64_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, input_.get() + got, size_t(size - got), fileOffset_ + got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    got += n;
  }
  fileOffset_ += size;
  in_ = ZSTD_inBuffer{input_.get(), size_t(size), 0};
  return true;
}

bool ZstdCursor::read(unsigned char* out, int64_t n) {
  if (!dctx_ || n < 0 || n > left_)
    return false;
  ZSTD_outBuffer o{out, size_t(n), 0};
  while (o.pos < o.size) {
    if (in_.pos == in_.size && fileOffset_ < fileEnd_ && !fill())
      return false;
    const size_t before = o.pos;
    const bool inputLeft = in_.pos < in_.size || fileOffset_ < fileEnd_;
    lastResult_ = ZSTD_decompressStream(dctx_, &o, &in_);
    if (ZSTD_isError(lastResult_))
      return false;
    // A frame that ended, or a stream that gives nothing more, is short of the block.
    if (o.pos < o.size && (lastResult_ == 0 || (o.pos == before && !inputLeft)))
      return false;
  }
  left_ -= n;
  return true;
}

bool ZstdCursor::endsCleanly() {
  if (!dctx_ || left_ != 0)
    return false;
  unsigned char spare;
  while (lastResult_ != 0) {
    if (in_.pos == in_.size && fileOffset_ < fileEnd_ && !fill())
      return false;
    const bool inputLeft = in_.pos < in_.size || fileOffset_ < fileEnd_;
    ZSTD_outBuffer o{&spare, 1, 0};
    lastResult_ = ZSTD_decompressStream(dctx_, &o, &in_);
    if (ZSTD_isError(lastResult_) || o.pos != 0)
      return false;  // damaged, or more bytes than the block holds
    if (lastResult_ != 0 && !inputLeft)
      return false;
  }
  return in_.pos == in_.size && fileOffset_ == fileEnd_;
}

}  // namespace arden
