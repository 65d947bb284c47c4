#pragma once

// The apply loop shared by the streaming variant's two sources of inner-patch bytes (a patch held
// in memory, or cursors inflating the patch file as they go). Internal to the patch library.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "patch/patch_format.h"

namespace arden {

// A forward reader over one block of the inner patch; it never passes the block's end.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  virtual int64_t left() const = 0;
  // The next n bytes (0 <= n <= left()) into out; false when they cannot be produced.
  virtual bool read(unsigned char* out, int64_t n) = 0;
};

// A block of an inner patch held in memory.
class ViewSource : public BlockSource {
 public:
  explicit ViewSource(std::string_view block) : block_(block) {}
  int64_t left() const override { return int64_t(block_.size()); }
  bool read(unsigned char* out, int64_t n) override;

 private:
  std::string_view block_;
};

// 0 when the blocks of an inner patch of innerSize bytes lie inside it, else -8 (control block) or
// -9 (diff block).
int checkBlockBounds(const InnerHeader& header, int64_t innerSize);

// The streaming loop over three block sources whose bounds checkBlockBounds accepted: -10/-11
// when a work buffer cannot be allocated, -12 with a negative detail when the loop stopped, -13
// with the system error as detail when the new file cannot be written, 0 when the new file is
// complete.
int runBlockLoop(const InnerHeader& header,
                 BlockSource& control,
                 BlockSource& diff,
                 BlockSource& extra,
                 int oldFd,
                 int64_t oldSize,
                 int newFd,
                 int& detail,
                 const std::atomic<bool>* quitRequested);

}  // namespace arden
