/*
 * Compresses a stream with whichever of zstd, xz, bzip2 or a stored copy plus CRC-32 gives the
 * smallest output, and decodes such a stream through CodecCursor. A cursor covers one packed
 * range, either inside a memory view or in a file read with pread in chunks of up to 128 KiB.
 * start allocates the Decoder and buffers and must succeed before read does anything. read serves
 * small requests from a 64 KiB buffer of decoded bytes and decodes large ones straight into the
 * caller's memory; readVarint builds on read. Once any step fails, failed_ stays set and read and
 * endsCleanly refuse.
 */
#include "patch/patch_codec.h"

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace arden {
namespace {

constexpr int kZstdLevel = 19;
// xz and bzip2 are slow on large streams; past this only zstd is tried.
constexpr size_t kSlowCodecLimit = size_t(64) << 20;
// Compressed bytes read per system call, and decoded bytes kept for small reads.
constexpr int64_t kInputChunk = 128 * 1024;
constexpr size_t kOutputBuffer = 64 * 1024;
// xz's decoder needs its dictionary and a little more.
constexpr uint64_t kXzMemorySlack = uint64_t(1) << 20;

bool packZstd(std::string_view raw, int windowLog, std::string& out) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx)
    return false;
  // The frame carries a checksum and uses long-distance matching within a window of 2^windowLog
  // bytes.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kZstdLevel);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  // The container records the length; the frame need not repeat it.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  // ZSTD_compressBound is the worst case, so a single compress2 call always has room.
  out.resize(ZSTD_compressBound(raw.size()));
  const size_t written = ZSTD_compress2(cctx, out.data(), out.size(), raw.data(), raw.size());
  // The context is freed before the result is checked, so an error path does not leak it.
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(written))
    return false;
  out.resize(written);
  return true;
}

bool packXz(std::string_view raw, int windowLog, std::string& out) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME))
    return false;
  // The dictionary is 2^windowLog bytes, raised to LZMA_DICT_SIZE_MIN when smaller.
  options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, uint32_t(1) << windowLog);
  // liblzma expects the filter chain to end with LZMA_VLI_UNKNOWN.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  out.resize(lzma_stream_buffer_bound(raw.size()));
  size_t written = 0;
  if (lzma_stream_buffer_encode(
          filters, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(raw.data()),
          raw.size(), reinterpret_cast<uint8_t*>(out.data()), &written, out.size()) != LZMA_OK)
    return false;
  out.resize(written);
  return true;
}

bool packBzip2(std::string_view raw, std::string& out) {
  // The room allowed is size plus 1% plus 600 bytes; 1,000,000 raw bytes gives 1,010,600. bzip2
  // takes unsigned int lengths, so a larger bound is refused.
  const size_t bound = raw.size() + raw.size() / 100 + 600;
  if (bound > UINT_MAX)
    return false;
  out.resize(bound);
  unsigned int written = unsigned(bound);
  if (BZ2_bzBuffToBuffCompress(out.data(), &written, const_cast<char*>(raw.data()),
                               unsigned(raw.size()), 9, 0, 30) != BZ_OK)
    return false;
  out.resize(written);
  return true;
}

void packStored(std::string_view raw, std::string& out) {
  // crc32 takes uInt lengths, so the CRC is fed in slices of at most UINT_MAX bytes.
  uLong crc = crc32(0, nullptr, 0);
  for (size_t at = 0; at < raw.size();) {
    const size_t take = std::min<size_t>(raw.size() - at, UINT_MAX);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(raw.data() + at), uInt(take));
    at += take;
  }
  out.assign(raw);
  // The CRC follows the raw bytes low byte first, the order the stored decoder reassembles.
  for (int i = 0; i < 4; ++i)
    out.push_back(char(crc >> (8 * i) & 0xFF));
}

}  // namespace

// One decoder of the four; step moves what it can from in to out.
struct CodecCursor::Decoder {
  StreamCodec codec;
  ZSTD_DCtx* zstd = nullptr;
  lzma_stream xz = LZMA_STREAM_INIT;
  // Only xzLive and bzLive say whether those streams were initialised, so the destructor ends only
  // what started.
  bool xzLive = false;
  bz_stream bz{};
  bool bzLive = false;
  // Stored bytes: how many are still to come, their CRC so far, the check read after them.
  int64_t storedLeft = 0;
  uLong crc = 0;
  unsigned char check[kStoredCheckSize] = {};
  int64_t checkRead = 0;

  ~Decoder() {
    if (zstd)
      ZSTD_freeDCtx(zstd);
    if (xzLive)
      lzma_end(&xz);
    if (bzLive)
      BZ2_bzDecompressEnd(&bz);
  }

  bool start(int windowLog, int64_t packedLength) {
    switch (codec) {
      case StreamCodec::kZstd:
        zstd = ZSTD_createDCtx();
        // The window limit is never below 10, matching the floor of windowLogFor.
        return zstd && !ZSTD_isError(ZSTD_DCtx_setParameter(zstd, ZSTD_d_windowLogMax,
                                                            std::max(windowLog, 10)));
      case StreamCodec::kXz:
        // Memory limit: the dictionary plus 1 MiB. windowLog 20 allows 2 MiB.
        xzLive =
            lzma_stream_decoder(&xz, (uint64_t(1) << windowLog) + kXzMemorySlack, 0) == LZMA_OK;
        return xzLive;
      case StreamCodec::kBzip2:
        bzLive = BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK;
        return bzLive;
      case StreamCodec::kStored:
        // The packed range holds the data followed by the check. A range shorter than the check
        // makes storedLeft negative and start fail.
        storedLeft = packedLength - kStoredCheckSize;
        crc = crc32(0, nullptr, 0);
        return storedLeft >= 0;
    }
    return false;
  }

  // False on damage; streamEnd once the stream is complete and every byte of it handed out.
  bool step(const unsigned char* in,
            size_t inSize,
            unsigned char* out,
            size_t outSize,
            size_t& consumed,
            size_t& made,
            bool& streamEnd) {
    streamEnd = false;
    switch (codec) {
      case StreamCodec::kZstd: {
        ZSTD_inBuffer i{in, inSize, 0};
        ZSTD_outBuffer o{out, outSize, 0};
        const size_t rc = ZSTD_decompressStream(zstd, &o, &i);
        consumed = i.pos;
        made = o.pos;
        streamEnd = rc == 0;
        return !ZSTD_isError(rc);
      }
      case StreamCodec::kXz: {
        xz.next_in = in;
        xz.avail_in = inSize;
        xz.next_out = out;
        xz.avail_out = outSize;
        const lzma_ret rc = lzma_code(&xz, LZMA_RUN);
        consumed = inSize - xz.avail_in;
        made = outSize - xz.avail_out;
        streamEnd = rc == LZMA_STREAM_END;
        // LZMA_BUF_ERROR only means no progress was possible. decode's stall counting decides
        // whether that is a cut-short stream.
        return rc == LZMA_OK || rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR;
      }
      case StreamCodec::kBzip2: {
        // bzip2's counters are unsigned int, so one step passes at most UINT_MAX bytes each way;
        // the rest goes in later steps.
        const size_t inTake = std::min<size_t>(inSize, UINT_MAX);
        const size_t outTake = std::min<size_t>(outSize, UINT_MAX);
        bz.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        bz.avail_in = unsigned(inTake);
        bz.next_out = reinterpret_cast<char*>(out);
        bz.avail_out = unsigned(outTake);
        const int rc = BZ2_bzDecompress(&bz);
        consumed = inTake - bz.avail_in;
        made = outTake - bz.avail_out;
        streamEnd = rc == BZ_STREAM_END;
        return rc == BZ_OK || rc == BZ_STREAM_END;
      }
      case StreamCodec::kStored: {
        if (storedLeft > 0) {
          // Data bytes pass through unchanged while the CRC is updated over them.
          const size_t take = std::min({inSize, outSize, size_t(storedLeft), size_t(UINT_MAX)});
          std::memcpy(out, in, take);
          crc = crc32(crc, in, uInt(take));
          storedLeft -= int64_t(take);
          consumed = made = take;
          return true;
        }
        made = 0;
        // After the data, the check bytes are collected, possibly across several steps, without
        // producing output.
        consumed = std::min<size_t>(inSize, size_t(kStoredCheckSize - checkRead));
        std::memcpy(check + checkRead, in, consumed);
        checkRead += int64_t(consumed);
        if (checkRead < kStoredCheckSize)
          return true;
        const uLong stated =
            uLong(check[0]) | uLong(check[1]) << 8 | uLong(check[2]) << 16 | uLong(check[3]) << 24;
        streamEnd = true;
        return stated == crc;
      }
    }
    return false;
  }
};

bool isStreamCodec(unsigned value) {
  // Accepts exactly the enumerators from kZstd to kStored.
  return value >= unsigned(StreamCodec::kZstd) && value <= unsigned(StreamCodec::kStored);
}

int windowLogFor(int64_t length, int capLog) {
  // Gives the smallest log from 10 up with 2^log >= length, capped at capLog. Length 3000 gives 12
  // (4096); length 0 gives 10.
  int log = 10;
  while (log < capLog && (int64_t(1) << log) < length)
    ++log;
  return log;
}

bool packSmallest(std::string_view raw,
                  int windowLog,
                  std::string& packed,
                  StreamCodec& codec,
                  std::string& error) {
  // zstd must succeed. Each later candidate replaces the current one only when strictly smaller,
  // so on a tie the earlier codec stays. other is reused as scratch after each swap.
  if (!packZstd(raw, windowLog, packed)) {
    error = "patch: zstd cannot compress a stream";
    return false;
  }
  codec = StreamCodec::kZstd;
  std::string other;
  // Stored wins over zstd only when zstd's output exceeds the raw bytes plus the check.
  if (raw.size() + kStoredCheckSize < packed.size()) {
    packStored(raw, other);
    packed.swap(other);
    codec = StreamCodec::kStored;
  }
  // Past 64 MiB, only zstd and stored compete.
  if (raw.size() > kSlowCodecLimit)
    return true;
  if (packXz(raw, windowLog, other) && other.size() < packed.size()) {
    packed.swap(other);
    codec = StreamCodec::kXz;
  }
  if (packBzip2(raw, other) && other.size() < packed.size()) {
    packed.swap(other);
    codec = StreamCodec::kBzip2;
  }
  return true;
}

CodecCursor::CodecCursor(StreamCodec codec,
                         int windowLog,
                         int fd,
                         std::string_view memory,
                         int64_t offset,
                         int64_t packedLength,
                         int64_t rawLength)
    : codec_(codec),
      windowLog_(windowLog),
      fd_(fd),
      memory_(memory),
      offset_(offset),
      end_(offset + packedLength),
      left_(rawLength) {}

CodecCursor::~CodecCursor() = default;

bool CodecCursor::start() {
  // nothrow makes an allocation failure a false return instead of an exception. Buffers are
  // allocated only after the decoder starts.
  decoder_.reset(new (std::nothrow) Decoder{codec_});
  if (!decoder_ || !decoder_->start(windowLog_, end_ - offset_))
    return false;
  output_.reset(new (std::nothrow) unsigned char[kOutputBuffer]);
  // Memory-backed cursors read straight from the view and need no input buffer.
  if (fd_ >= 0)
    input_.reset(new (std::nothrow) unsigned char[size_t(kInputChunk)]);
  return output_ && (fd_ < 0 || input_);
}

bool CodecCursor::fillInput() {
  // Takes at most 128 KiB, never past end_. A memory range outside the view fails. A file read
  // repeats pread until full, retries EINTR, and treats zero bytes (early end of file) as failure.
  const int64_t size = std::min(kInputChunk, end_ - offset_);
  if (fd_ < 0) {
    if (offset_ < 0 || uint64_t(offset_ + size) > memory_.size())
      return false;
    in_ = reinterpret_cast<const unsigned char*>(memory_.data()) + offset_;
  } else {
    int64_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd_, input_.get() + got, size_t(size - got), offset_ + got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      got += n;
    }
    in_ = input_.get();
  }
  inSize_ = size_t(size);
  offset_ += size;
  return true;
}

bool CodecCursor::decode(unsigned char* out, size_t size, size_t& produced) {
  produced = 0;
  int stalls = 0;
  // Stops at size bytes or at the stream's end, whichever comes first. produced may be short only
  // when the stream has ended.
  while (produced < size && !ended_) {
    if (inSize_ == 0 && offset_ < end_ && !fillInput())
      return failed_ = true, false;
    size_t consumed = 0, made = 0;
    bool streamEnd = false;
    if (!decoder_->step(in_, inSize_, out + produced, size - produced, consumed, made, streamEnd))
      return failed_ = true, false;
    in_ += consumed;
    inSize_ -= consumed;
    produced += made;
    ended_ = streamEnd;
    // A stream that stops giving bytes before its end is cut short.
    stalls = consumed || made ? 0 : stalls + 1;
    if (!ended_ && stalls > 0 && inSize_ == 0 && offset_ == end_)
      return failed_ = true, false;
    // Three steps in a row without progress also fail, even while input remains, so a decoder that
    // never advances cannot keep the loop spinning.
    if (stalls > 2)
      return failed_ = true, false;
  }
  return true;
}

bool CodecCursor::refill() {
  // Called with the buffer empty: left_ bytes are still to be decoded.
  const size_t want = size_t(std::min<int64_t>(int64_t(kOutputBuffer), left_));
  size_t produced = 0;
  // A short result means the stream ended before its stated raw length.
  if (!decode(output_.get(), want, produced) || produced != want)
    return failed_ = true, false;
  outPos_ = 0;
  outEnd_ = want;
  return true;
}

bool CodecCursor::read(unsigned char* out, int64_t n) {
  // Reading past the stated raw length is refused outright.
  if (!decoder_ || failed_ || n < 0 || n > left_)
    return false;
  while (n > 0) {
    if (outPos_ < outEnd_) {
      const size_t take = size_t(std::min<int64_t>(n, int64_t(outEnd_ - outPos_)));
      std::memcpy(out, output_.get() + outPos_, take);
      outPos_ += take;
      out += take;
      n -= int64_t(take);
      left_ -= int64_t(take);
    } else if (n >= int64_t(kOutputBuffer)) {
      size_t produced = 0;
      if (!decode(out, size_t(n), produced) || int64_t(produced) != n)
        return failed_ = true, false;
      left_ -= n;
      n = 0;
    } else if (!refill()) {
      return false;
    }
  }
  return true;
}

// Seven bits per byte, lowest group first, with 0x80 marking that another byte follows. With
// maxBits 32, the fifth byte may carry only its low 4 bits. Bytes 0x96 0x01 give 0x16 | 1 << 7 =
// 150. Running out of bits without a final byte fails.
bool CodecCursor::readVarint(uint64_t& value, int maxBits) {
  value = 0;
  for (int shift = 0; shift < maxBits; shift += 7) {
    unsigned char byte;
    if (!read(&byte, 1))
      return false;
    const uint64_t bits = byte & 0x7F;
    if (shift + 7 > maxBits && (bits >> (maxBits - shift)) != 0)
      return false;
    value |= bits << shift;
    if (!(byte & 0x80))
      return true;
  }
  return false;
}

bool CodecCursor::endsCleanly() {
  // All rawLength bytes must already be handed out before the end is checked.
  if (!decoder_ || failed_ || left_ != 0 || outPos_ != outEnd_)
    return false;
  unsigned char spare;
  while (!ended_) {
    size_t produced = 0;
    // Decodes one byte at a time until the decoder reports the end. Any byte produced means the
    // stream holds more than its stated raw length.
    if (!decode(&spare, 1, produced) || produced != 0)
      return false;  // damaged, cut short, or more bytes than the stream should hold
  }
  // Packed bytes left after the stream's end also fail: the stream must fill its range exactly.
  return inSize_ == 0 && offset_ == end_;
}

}  // namespace arden
