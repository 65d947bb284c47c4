#pragma once

// A patch file (either container) read without holding its inner patch: one pass checks the whole
// container (the zlib stream inflates to exactly N bytes) and, on the way, leaves an inflater
// positioned at the start of each block, so applying costs no second pass over the blocks in front
// of it and memory stays the same whatever the size of the patch. Internal to the patch library;
// one thread at a time per object.

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "patch/patch_blocks.h"
#include "patch/patch_compact.h"
#include "patch/patch_format.h"

namespace arden {

// Inflates one block of the inner patch from a copy of the checking pass's inflater, reading the
// compressed bytes that follow with positioned reads of the shared descriptor.
class InflateCursor : public BlockSource {
 public:
  InflateCursor(int fd, int64_t fileOffset, int64_t fileEnd, int64_t length);
  ~InflateCursor() override;
  InflateCursor(const InflateCursor&) = delete;
  InflateCursor& operator=(const InflateCursor&) = delete;

  // Takes over a copy of source's state and the input it has not consumed yet.
  bool start(z_stream& source);
  int64_t left() const override { return left_; }
  bool read(unsigned char* out, int64_t n) override;

 private:
  bool inflateInto(unsigned char* out, int64_t n);

  int fd_;
  int64_t fileOffset_;  // next compressed byte not yet in input_
  int64_t fileEnd_;     // end of the compressed stream in the file
  int64_t left_;        // block bytes not yet handed out
  z_stream zs_{};
  bool live_ = false;
  std::unique_ptr<unsigned char[]> input_;
  // Small reads (the control block's triples) are served from here.
  std::unique_ptr<unsigned char[]> buffered_;
  int64_t bufferedPos_ = 0;
  int64_t bufferedEnd_ = 0;
};

class StreamedPatch {
 public:
  StreamedPatch() = default;
  ~StreamedPatch();
  StreamedPatch(const StreamedPatch&) = delete;
  StreamedPatch& operator=(const StreamedPatch&) = delete;

  // Checks the patch file as readPatchFile does, without keeping the inner patch. systemError
  // receives errno when a system call failed, else 0.
  bool open(const std::string& path, int& systemError, std::string& error);

  int64_t innerSize() const { return innerSize_; }
  // The first min(32, N) bytes of the inner patch.
  const std::string& head() const { return head_; }
  // The cursor at the start of the control, diff or extra block; null when the header does not
  // parse or the block starts past the end of the inner patch.
  BlockSource* control() const;
  BlockSource* diff() const;
  BlockSource* extra() const;

 private:
  bool scan(int& systemError, std::string& error);
  // The compact container: its head, then one checking pass over every stream.
  bool scanCompact(int64_t fileSize, int& systemError, std::string& error);
  bool inflateAll(int64_t fileOffset, int64_t fileEnd, int& systemError, std::string& error);

  int fd_ = -1;
  int64_t innerSize_ = 0;
  std::string head_;
  std::unique_ptr<BlockSource> cursors_[3];
  std::unique_ptr<CompactBlocks> compact_;  // instead of the cursors, for a compact container
};

}  // namespace arden
