// The compact container: the maker's patches in either container rebuild the new file byte for
// byte through both appliers, the compact one is told apart by its first bytes, and a damaged
// compact patch is refused before any new file appears.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "patch/patch_applier.h"
#include "patch/patch_compact.h"
#include "patch/patch_format.h"
#include "patch/patch_maker.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

uint64_t u64At(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void putU64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Old data with scattered edits: long runs of zeros in the diff block, some extra bytes.
struct Pair {
  std::string oldData, newData;
};
Pair editedPair(size_t size, uint32_t seed) {
  Pair p{randomBytes(size, seed), {}};
  p.newData = p.oldData;
  for (size_t i = 700; i < p.newData.size(); i += 65537)
    p.newData[i] = static_cast<char>(p.newData[i] ^ 0x11);
  p.newData.insert(size / 3, wordySource(3000, seed + 1));
  p.newData.erase(size / 2, 1500);
  return p;
}

TEST(CompactPatch, BothContainersRebuildTheNewFileExactly) {
  const Pair big = editedPair(3 * 1024 * 1024, 31);
  const std::string text = wordySource(120000, 32);
  std::string textEdit = text;
  textEdit.insert(5000, "a line the old text never had\n");
  struct Case {
    const char* name;
    std::string oldData, newData;
  } cases[] = {
      {"scattered edits in 3 MiB", big.oldData, big.newData},
      {"text insertion", text, textEdit},
      {"empty old file", "", randomBytes(4000, 33)},
      {"empty new file", text.substr(0, 2000), ""},
      {"both empty", "", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (PatchFormat format : {PatchFormat::kStandard, PatchFormat::kCompact}) {
      const bool compact = format == PatchFormat::kCompact;
      SCOPED_TRACE(std::string(c.name) + (compact ? ", compact" : ", standard"));
      std::string patch, error;
      ASSERT_TRUE(makePatch(c.oldData, c.newData, patch, error, format)) << error;
      EXPECT_EQ(compact, isCompactPatch(patch));
      writeFile(dir.file("old"), c.oldData);
      writeFile(dir.file("p.patch"), patch);
      ASSERT_EQ(0, applyPatchInMemory(dir.file("old"), dir.file("m"), dir.file("p.patch")));
      EXPECT_TRUE(readFile(dir.file("m")) == c.newData);
      int detail = -1;
      ASSERT_EQ(0,
                applyPatchStreaming(dir.file("old"), dir.file("s"), dir.file("p.patch"), detail));
      EXPECT_EQ(0, detail);
      EXPECT_TRUE(readFile(dir.file("s")) == c.newData);
    }
    // Both containers carry the same inner patch.
    std::string standard, compact, innerA, innerB, error;
    ASSERT_TRUE(makePatch(c.oldData, c.newData, standard, error, PatchFormat::kStandard));
    ASSERT_TRUE(makePatch(c.oldData, c.newData, compact, error, PatchFormat::kCompact));
    ASSERT_TRUE(readPatchContainer(standard, innerA, error)) << error;
    ASSERT_TRUE(readPatchContainer(compact, innerB, error)) << error;
    EXPECT_TRUE(innerA == innerB);
  }
}

TEST(CompactPatch, LongZeroRunsCostFarLessThanInTheStandardContainer) {
  const Pair big = editedPair(4 * 1024 * 1024, 34);
  std::string standard, compact, error;
  ASSERT_TRUE(makePatch(big.oldData, big.newData, standard, error, PatchFormat::kStandard));
  ASSERT_TRUE(makePatch(big.oldData, big.newData, compact, error, PatchFormat::kCompact));
  // Deflate cannot code 4 MiB of zeros below 4 KiB; the compact frames need a few hundred bytes.
  EXPECT_LT(compact.size() + 3000, standard.size());
}

TEST(CompactPatch, DamagedPatchesAreRefusedBeforeAnyNewFile) {
  const Pair pair = editedPair(600000, 35);
  std::string good, error;
  ASSERT_TRUE(makePatch(pair.oldData, pair.newData, good, error, PatchFormat::kCompact));
  const size_t head = size_t(kCompactHeadSize);
  const size_t controlFrame = size_t(u64At(good, 48));
  const size_t diffFrame = size_t(u64At(good, 56));
  const size_t diffStart = head + controlFrame;
  const size_t extraStart = diffStart + diffFrame;
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"byte of the diff frame flipped",
       [&](std::string& p) { p[diffStart + diffFrame / 2] ^= 0x40; }},
      {"byte of the extra frame flipped", [&](std::string& p) { p[p.size() - 6] ^= 0x01; }},
      // Only the frame's checksum tells: the bytes it holds decode without complaint.
      {"checksum of the extra frame flipped", [](std::string& p) { p.back() ^= 0x01; }},
      {"last byte cut", [](std::string& p) { p.pop_back(); }},
      {"a byte after the frames", [](std::string& p) { p.push_back('\0'); }},
      {"extra length one more", [](std::string& p) { putU64(p, 40, u64At(p, 40) + 1); }},
      {"new size one less", [](std::string& p) { p[8 + 24] = char(p[8 + 24] - 1); }},
      {"diff frame said one byte longer",
       [](std::string& p) {
         putU64(p, 56, u64At(p, 56) + 1);
         putU64(p, 64, u64At(p, 64) - 1);
       }},
      {"control frame said empty", [](std::string& p) { putU64(p, 48, 0); }},
      {"frames swapped",
       [&](std::string& p) {
         const std::string diff = p.substr(diffStart, diffFrame);
         const std::string extra = p.substr(extraStart);
         p = p.substr(0, diffStart) + extra + diff;
         putU64(p, 56, extra.size());
         putU64(p, 64, diff.size());
       }},
      {"only the head", [](std::string& p) { p.resize(size_t(kCompactHeadSize)); }},
      {"magic alone", [](std::string& p) { p.resize(8); }},
  };
  TempDir dir;
  writeFile(dir.file("old"), pair.oldData);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    c.damage(bad);
    ASSERT_NE(good, bad);
    writeFile(dir.file("bad.patch"), bad);
    std::string inner;
    EXPECT_FALSE(readPatchContainer(bad, inner, error));
    EXPECT_NE(0, applyPatchInMemory(dir.file("old"), dir.file("m"), dir.file("bad.patch")));
    int detail = 0;
    EXPECT_NE(0,
              applyPatchStreaming(dir.file("old"), dir.file("s"), dir.file("bad.patch"), detail));
    EXPECT_FALSE(std::filesystem::exists(dir.file("m")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("s")));
    EXPECT_TRUE(readFile(dir.file("old")) == pair.oldData);
  }
  EXPECT_EQ((std::vector<std::string>{"bad.patch", "old"}), dir.entries());
}

TEST(CompactPatch, AFrameNeedingAWiderWindowIsRefused) {
  // A hand-made frame whose window is beyond what a streaming cursor may hold.
  const std::string block(size_t(1) << 26, 'a');
  std::string frame(ZSTD_compressBound(block.size()), '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, kCompactWindowLog + 2);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  const size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(), block.data(), block.size());
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(size));
  frame.resize(size);
  std::string error;
  // A patch whose new file is all extra bytes, with its extra frame replaced by the wide one.
  const std::string header = encodeInnerHeader(24, 0, int64_t(block.size()));
  const std::string triple = encodeControlBlock({{0, int64_t(block.size()), 0}});
  std::string wide;
  ASSERT_TRUE(writeCompactContainer(header, triple, "", "x", wide, error)) << error;
  const size_t extraFrame = size_t(u64At(wide, 64));
  wide.resize(wide.size() - extraFrame);
  putU64(wide, 40, block.size());
  putU64(wide, 64, frame.size());
  wide += frame;
  TempDir dir;
  writeFile(dir.file("old"), "");
  writeFile(dir.file("wide.patch"), wide);
  std::string inner;
  EXPECT_FALSE(readPatchContainer(wide, inner, error));
  int detail = 0;
  EXPECT_NE(0, applyPatchStreaming(dir.file("old"), dir.file("s"), dir.file("wide.patch"), detail));
  EXPECT_FALSE(std::filesystem::exists(dir.file("s")));
}

}  // namespace
}  // namespace arden
