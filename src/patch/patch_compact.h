#pragma once

// The compact patch container: the same inner patch as the standard container, its three blocks
// each in one zstd frame (long-range matching, a window of at most kCompactWindowLog bits). The
// diff block is mostly zeros, which zstd codes in a few bytes per block where deflate cannot go
// below 1/1032 of a run; the extra block gains matches far apart. Readers tell the two containers
// apart by the first eight bytes. Values only; safe from any thread.
//
// Layout, integers little-endian:
//   magic (8) | inner header (32, "BSDIFN40" X Y Z) | extra length E (u64) |
//   compressed lengths of the control, diff and extra frames (3 x u64) | the three frames
// The frames fill the rest of the file exactly and inflate to exactly X, Y and E bytes, with
// Y + E = Z (every new byte comes from one diff or one extra byte).

#include <zstd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "patch/patch_blocks.h"
#include "patch/patch_format.h"

namespace arden {

// A standard container would need an inner patch of 1.1 GB packed into exactly 437 MB to begin
// with these bytes.
inline constexpr std::string_view kCompactPatchMagic{
    "\x89"
    "ARDZ\r\n\x1a",
    8};
inline constexpr int64_t kCompactHeadSize = 8 + kInnerHeaderSize + 4 * 8;
// A frame asking for a larger window is refused: each streaming cursor holds one window.
inline constexpr int kCompactWindowLog = 25;

bool isCompactPatch(std::string_view bytes);

// Compresses the blocks of an inner patch into a compact container.
bool writeCompactContainer(std::string_view header,
                           std::string_view control,
                           std::string_view diff,
                           std::string_view extra,
                           std::string& out,
                           std::string& error);

// Unpacks a whole compact container into the inner patch it carries.
bool readCompactContainer(std::string_view bytes, std::string& inner, std::string& error);

// The fixed head of a compact container, checked against the size of the file it came from.
struct CompactLayout {
  InnerHeader header;
  std::string headerBytes;  // the 32 bytes of the inner header
  int64_t blockLengths[3];  // control, diff, extra
  int64_t frameOffsets[3];  // in the file
  int64_t frameLengths[3];
  int64_t innerSize() const {
    return kInnerHeaderSize + blockLengths[0] + blockLengths[1] + blockLengths[2];
  }
};
bool parseCompactHead(std::string_view head,
                      int64_t fileSize,
                      CompactLayout& out,
                      std::string& error);

// Inflates one frame of a compact container from a file with positioned reads, block by block.
class ZstdCursor : public BlockSource {
 public:
  ZstdCursor(int fd, int64_t fileOffset, int64_t frameLength, int64_t length);
  ~ZstdCursor() override;
  ZstdCursor(const ZstdCursor&) = delete;
  ZstdCursor& operator=(const ZstdCursor&) = delete;

  bool start();
  int64_t left() const override { return left_; }
  bool read(unsigned char* out, int64_t n) override;
  // After the last byte: true when the frame ended there, exactly at its compressed end.
  bool endsCleanly();

 private:
  bool fill();

  int fd_;
  int64_t fileOffset_;
  int64_t fileEnd_;
  int64_t left_;
  ZSTD_DCtx* dctx_ = nullptr;
  std::unique_ptr<unsigned char[]> input_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  size_t lastResult_ = 1;  // 0 once the frame is complete
};

}  // namespace arden
