#pragma once

// The general-purpose compressors a compact patch may use for each of its streams: the maker
// tries each and keeps the smallest, the reader decodes whichever the stream's head names. Every
// codec carries an integrity check (zstd's frame checksum, xz's CRC32, bzip2's block CRCs; bytes
// stored as they are end in their CRC-32, little-endian).
// Values only; one thread at a time per cursor.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "patch/patch_blocks.h"

namespace arden {

enum class StreamCodec : uint8_t { kZstd = 1, kXz = 2, kBzip2 = 3, kStored = 4 };
inline constexpr int64_t kStoredCheckSize = 4;

bool isStreamCodec(unsigned value);

// The smallest power of two from 1 KiB up that holds length bytes, within 2^capLog: both the
// maker's window and the most a reader lets a stream of that length ask for.
int windowLogFor(int64_t length, int capLog);

// Compresses raw with every codec (the slow ones only up to a size) and keeps the smallest.
bool packSmallest(std::string_view raw,
                  int windowLog,
                  std::string& packed,
                  StreamCodec& codec,
                  std::string& error);

// Decodes one stream of packedLength bytes at offset, from a file with positioned reads (fd >= 0)
// or from memory. It hands out exactly rawLength bytes; endsCleanly then tells whether the stream
// ended there, its check held and no byte followed.
class CodecCursor : public BlockSource {
 public:
  CodecCursor(StreamCodec codec,
              int windowLog,
              int fd,
              std::string_view memory,
              int64_t offset,
              int64_t packedLength,
              int64_t rawLength);
  ~CodecCursor() override;
  CodecCursor(const CodecCursor&) = delete;
  CodecCursor& operator=(const CodecCursor&) = delete;

  // False when the decoder or its buffers cannot be had.
  bool start();
  int64_t left() const override { return left_; }
  bool read(unsigned char* out, int64_t n) override;
  // A little-endian base-128 number of at most maxBits bits.
  bool readVarint(uint64_t& value, int maxBits);
  bool endsCleanly();

  struct Decoder;

 private:
  bool fillInput();
  // Decodes up to size bytes into out; produced says how many came.
  bool decode(unsigned char* out, size_t size, size_t& produced);
  bool refill();

  StreamCodec codec_;
  int windowLog_;
  int fd_;
  std::string_view memory_;
  int64_t offset_;
  int64_t end_;
  int64_t left_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<unsigned char[]> input_;
  const unsigned char* in_ = nullptr;
  size_t inSize_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  // Decoded bytes not yet handed out, for the many small reads of numbers.
  std::unique_ptr<unsigned char[]> output_;
  size_t outPos_ = 0;
  size_t outEnd_ = 0;
};

}  // namespace arden
