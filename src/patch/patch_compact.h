#pragma once

// The compact patch container: an inner patch of the standard container's form, taken apart into
// six streams that general-purpose compressors code far better than the blocks themselves, each
// stream packed by whichever of zstd, xz and bzip2 makes it smallest, or stored as it is. Readers
// tell the two containers apart by the first eight bytes, and rebuild the inner patch's three
// blocks from the streams as they go, so applying holds a few windows whatever the size of the
// patch.
//
// Layout; numbers are little-endian base-128 (7 bits a byte, the high bit set on all but the last):
//   magic (8) | X | Y | Z | six times: codec (1 byte), raw length, packed length | the six streams
// The codec byte is 1 zstd, 2 xz, 3 bzip2 or 4 stored (the bytes, then their CRC-32).
// X, Y and Z are the inner header's control, diff and new lengths (X whole 24-byte triples). The
// streams, in order, fill the rest of the file exactly:
//   0  each triple's x                      3  diff block: pairs (zero run, literal run)
//   1  each triple's y                      4  diff block: the literal bytes
//   2  each triple's seek, coded as below   5  extra block (Z - Y bytes)
// The seek is coded through d = old position - new position, which moves by z - y: the change of
// d from its value now (code 2e) or from the value it had before its last change (code 2e + 1),
// whichever is nearer, e zigzag-coded. Short excursions elsewhere in the old file and the return
// from them then cost a small number each.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "patch/patch_blocks.h"
#include "patch/patch_codec.h"
#include "patch/patch_format.h"

namespace arden {

// A standard container would need an inner patch of 1.1 GB packed into exactly 437 MB to begin
// with these bytes.
inline constexpr std::string_view kCompactPatchMagic{
    "\x89"
    "ARDZ\r\n\x1a",
    8};
inline constexpr int kCompactStreams = 6;
// The longest head: magic, three numbers of 5 bytes, six streams of 1 + 6 + 6 bytes.
inline constexpr int64_t kCompactHeadMax = 8 + 3 * 5 + kCompactStreams * 13;

bool isCompactPatch(std::string_view bytes);

// Codes the blocks of an inner patch (its 32-byte header, its whole triples) into a compact
// container.
bool writeCompactContainer(std::string_view header,
                           std::string_view control,
                           std::string_view diff,
                           std::string_view extra,
                           std::string& out,
                           std::string& error);

// Unpacks a whole compact container into the inner patch it carries.
bool readCompactContainer(std::string_view bytes, std::string& inner, std::string& error);

// The head of a compact container, checked against the size of the file it came from.
struct CompactLayout {
  InnerHeader header;
  std::string headerBytes;  // the 32 bytes of the inner header
  StreamCodec codecs[kCompactStreams];
  int windowLogs[kCompactStreams];  // the most each stream's decoder may hold
  int64_t rawLengths[kCompactStreams];
  int64_t offsets[kCompactStreams];  // in the file
  int64_t packedLengths[kCompactStreams];
  int64_t innerSize() const { return kInnerHeaderSize + header.controlLength + header.newSize; }
};
// head: the file's first min(size, kCompactHeadMax) bytes.
bool parseCompactHead(std::string_view head,
                      int64_t fileSize,
                      CompactLayout& out,
                      std::string& error);

// The inner patch's control, diff and extra blocks rebuilt from the streams of one container, read
// from a file with positioned reads (fd >= 0) or from memory holding the whole container.
class CompactBlocks {
 public:
  CompactBlocks();
  ~CompactBlocks();
  CompactBlocks(const CompactBlocks&) = delete;
  CompactBlocks& operator=(const CompactBlocks&) = delete;

  bool open(const CompactLayout& layout, int fd, std::string_view memory, std::string& error);
  BlockSource* control() const { return blocks_[0].get(); }
  BlockSource* diff() const { return blocks_[1].get(); }
  BlockSource* extra() const { return streams_[5].get(); }
  // After the three blocks were read whole: true when every stream ended exactly there.
  bool endsCleanly();

 private:
  std::unique_ptr<CodecCursor> streams_[kCompactStreams];
  std::unique_ptr<BlockSource> blocks_[2];
};

}  // namespace arden
