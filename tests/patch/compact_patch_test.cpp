// The compact container: the maker's patches in either container rebuild the new file byte for
// byte through both appliers, the compact one is told apart by its first bytes, and a damaged
// compact patch is refused before any new file appears.

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "patch/patch_applier.h"
#include "patch/patch_codec.h"
#include "patch/patch_compact.h"
#include "patch/patch_format.h"
#include "patch/patch_maker.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

void appendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// One stream of a compact container as its head describes it.
struct Stream {
  unsigned codec;
  uint64_t rawLength;
  std::string packed;
};

Stream packStream(const std::string& raw) {
  Stream s{0, raw.size(), {}};
  StreamCodec codec;
  std::string error;
  EXPECT_TRUE(packSmallest(raw, windowLogFor(int64_t(raw.size()), 22), s.packed, codec, error));
  s.codec = unsigned(codec);
  return s;
}

std::string varints(std::initializer_list<uint64_t> values) {
  std::string out;
  for (uint64_t v : values)
    appendVarint(out, v);
  return out;
}

// A container written field by field, so a test can put any value in any field.
struct Parts {
  uint64_t x = 0, y = 0, z = 0;
  std::vector<Stream> streams;
  std::string bytes() const {
    std::string out(kCompactPatchMagic);
    appendVarint(out, x);
    appendVarint(out, y);
    appendVarint(out, z);
    for (const Stream& s : streams) {
      out.push_back(static_cast<char>(s.codec));
      appendVarint(out, s.rawLength);
      appendVarint(out, s.packed.size());
    }
    for (const Stream& s : streams)
      out += s.packed;
    return out;
  }
};

Parts takeApart(const std::string& patch) {
  CompactLayout layout;
  std::string error;
  EXPECT_TRUE(parseCompactHead(patch, int64_t(patch.size()), layout, error)) << error;
  Parts p{uint64_t(layout.header.controlLength),
          uint64_t(layout.header.diffLength),
          uint64_t(layout.header.newSize),
          {}};
  for (int i = 0; i < kCompactStreams; ++i)
    p.streams.push_back({unsigned(layout.codecs[i]), uint64_t(layout.rawLengths[i]),
                         patch.substr(size_t(layout.offsets[i]), size_t(layout.packedLengths[i]))});
  return p;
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

// Game tables as a content update changes them: text records gaining a digit every seventh line,
// binary tables of numbers nudged by 1 to 8 every 64 bytes.
Pair gameTables(int parts, uint32_t seed) {
  std::mt19937 rng(seed);
  Pair p;
  for (int part = 0; part < parts; ++part) {
    if (part % 2 == 0) {
      for (int line = 0; line < 1500; ++line) {
        const std::string head = "item" + std::to_string(part * 10000 + line) + ";name=ardenvale_" +
                                 std::to_string(rng() % 5000) + ";level=";
        const std::string tail =
            std::to_string(rng() % 100) + ";price=" + std::to_string(rng() % 1000000) + "\n";
        p.oldData += head + tail;
        p.newData += head + (line % 7 == 0 ? "1" : "") + tail;
      }
    } else {
      std::string table(65536, '\0');
      for (char& c : table)
        c = static_cast<char>(rng() % 16);
      p.oldData += table;
      for (size_t k = 0; k < table.size(); k += 64)
        table[k] = static_cast<char>(table[k] + 1 + rng() % 8);
      p.newData += table;
    }
  }
  return p;
}

int64_t farSeeks(const std::string& patch) {
  std::string inner, error;
  InnerPatch decoded;
  EXPECT_TRUE(readPatchContainer(patch, inner, error)) << error;
  EXPECT_TRUE(decodeInnerPatch(inner, decoded, error)) << error;
  return std::count_if(decoded.control.begin(), decoded.control.end(),
                       [](const PatchTriple& t) { return t.z > 4096 || t.z < -4096; });
}

TEST(CompactPatch, BothContainersRebuildTheNewFileExactly) {
  const Pair big = editedPair(3 * 1024 * 1024, 31);
  const Pair tables = gameTables(6, 36);
  const std::string text = wordySource(120000, 32);
  std::string textEdit = text;
  textEdit.insert(5000, "a line the old text never had\n");
  struct Case {
    const char* name;
    std::string oldData, newData;
  } cases[] = {
      {"scattered edits in 3 MiB", big.oldData, big.newData},
      {"game tables", tables.oldData, tables.newData},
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
  }
}

TEST(CompactPatch, StreamsOfEveryCodecApply) {
  // Written by a separate script (tests/data/patch/make_compact_seeds.py), one codec each; the
  // maker itself picks xz or bzip2 only where they win.
  const std::string old = "The quick brown fox jumps over the lazy dog. 0123456789";
  const std::string expected = "The quick brown cat jumps over the lazy dog! 0123456789 and more";
  TempDir dir;
  writeFile(dir.file("old"), old);
  for (const char* name : {"compact_xz", "compact_bzip2", "compact_stored"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(ARDEN_TEST_DATA) + "/patch/corpus/" + name + ".patch";
    ASSERT_EQ(0, applyPatchInMemory(dir.file("old"), dir.file("m"), path));
    int detail = -1;
    ASSERT_EQ(0, applyPatchStreaming(dir.file("old"), dir.file("s"), path, detail));
    EXPECT_EQ(expected, readFile(dir.file("m")));
    EXPECT_EQ(expected, readFile(dir.file("s")));
    std::filesystem::remove(dir.file("m"));
    std::filesystem::remove(dir.file("s"));
  }
}

TEST(CompactPatch, LongZeroRunsCostFarLessThanInTheStandardContainer) {
  const Pair big = editedPair(4 * 1024 * 1024, 34);
  std::string standard, compact, error;
  ASSERT_TRUE(makePatch(big.oldData, big.newData, standard, error, PatchFormat::kStandard));
  ASSERT_TRUE(makePatch(big.oldData, big.newData, compact, error, PatchFormat::kCompact));
  // Deflate cannot code 4 MiB of zeros below 4 KiB; the zero runs apart take a few bytes.
  EXPECT_LT(compact.size() + 3000, standard.size());
}

TEST(CompactPatch, ShortExcursionsFoldIntoOneNearSeek) {
  // A digit inserted every seventh line: the scan leaves the alignment for a few bytes matched
  // elsewhere and comes back; the compact patch codes the insertion where it is.
  const Pair tables = gameTables(6, 37);
  std::string standard, compact, error;
  ASSERT_TRUE(makePatch(tables.oldData, tables.newData, standard, error, PatchFormat::kStandard));
  ASSERT_TRUE(makePatch(tables.oldData, tables.newData, compact, error, PatchFormat::kCompact));
  const int64_t before = farSeeks(standard);
  const int64_t after = farSeeks(compact);
  EXPECT_GT(before, 20);
  EXPECT_LT(after * 4, before);
}

TEST(CompactPatch, DamagedPatchesAreRefusedBeforeAnyNewFile) {
  const Pair pair = editedPair(600000, 35);
  std::string good, error;
  ASSERT_TRUE(makePatch(pair.oldData, pair.newData, good, error, PatchFormat::kCompact));
  const Parts parts = takeApart(good);
  ASSERT_EQ(size_t(kCompactStreams), parts.streams.size());
  struct Case {
    const char* name;
    std::function<void(Parts&)> damage;
  } cases[] = {
      {"a byte of the seeks flipped",
       [](Parts& p) { p.streams[2].packed[p.streams[2].packed.size() / 2] ^= 0x40; }},
      {"a byte of the zero runs flipped",
       [](Parts& p) { p.streams[3].packed[p.streams[3].packed.size() / 2] ^= 0x40; }},
      {"a byte of the literals flipped",
       [](Parts& p) { p.streams[4].packed[p.streams[4].packed.size() / 2] ^= 0x01; }},
      // Only the codec's check tells: the bytes before it decode without complaint.
      {"check of the extra stream flipped",
       [](Parts& p) { p.streams[5].packed[p.streams[5].packed.size() - 3] ^= 0x08; }},
      {"new size one less", [](Parts& p) { --p.z; }},
      {"diff length one more", [](Parts& p) { ++p.y; }},
      {"control length not whole triples", [](Parts& p) { p.x += 8; }},
      {"one triple more than the streams hold", [](Parts& p) { p.x += 24; }},
      {"diff longer than the new file", [](Parts& p) { p.y = p.z + 1; }},
      {"x stream said one byte longer", [](Parts& p) { ++p.streams[0].rawLength; }},
      {"x stream said one byte shorter", [](Parts& p) { --p.streams[0].rawLength; }},
      {"literals said one byte shorter", [](Parts& p) { --p.streams[4].rawLength; }},
      {"extra said one byte longer", [](Parts& p) { ++p.streams[5].rawLength; }},
      {"unknown codec", [](Parts& p) { p.streams[1].codec = 9; }},
      {"no codec", [](Parts& p) { p.streams[1].codec = 0; }},
      {"codec of another stream",
       [](Parts& p) { p.streams[5].codec = p.streams[5].codec % 3 + 1; }},
      {"literals and extra swapped",
       [](Parts& p) {
         std::swap(p.streams[4], p.streams[5]);
         std::swap(p.streams[4].rawLength, p.streams[5].rawLength);
       }},
      {"a packed stream cut short", [](Parts& p) { p.streams[3].packed.pop_back(); }},
      {"a byte after a packed stream", [](Parts& p) { p.streams[3].packed.push_back('\0'); }},
  };
  TempDir dir;
  writeFile(dir.file("old"), pair.oldData);
  const auto refusedByBoth = [&](const std::string& bad) {
    writeFile(dir.file("bad.patch"), bad);
    std::string inner, error;
    EXPECT_FALSE(readPatchContainer(bad, inner, error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(0, applyPatchInMemory(dir.file("old"), dir.file("m"), dir.file("bad.patch")));
    int detail = 0;
    EXPECT_EQ(-1,
              applyPatchStreaming(dir.file("old"), dir.file("s"), dir.file("bad.patch"), detail));
    EXPECT_FALSE(std::filesystem::exists(dir.file("m")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("s")));
    EXPECT_TRUE(readFile(dir.file("old")) == pair.oldData);
    std::filesystem::remove(dir.file("m"));  // so one failure does not spill into the next case
    std::filesystem::remove(dir.file("s"));
  };
  ASSERT_EQ(good, parts.bytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts damaged = parts;
    c.damage(damaged);
    const std::string bad = damaged.bytes();
    ASSERT_NE(good, bad);
    refusedByBoth(bad);
  }
  struct Cut {
    const char* name;
    size_t keep;
  } cuts[] = {
      {"last byte cut", good.size() - 1},
      {"only the head", good.size() - good.size() / 2},
      {"magic alone", 8},
      {"half a number of the head", 10},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    refusedByBoth(good.substr(0, c.keep));
  }
  SCOPED_TRACE("a byte after the streams");
  refusedByBoth(good + '\0');
  EXPECT_EQ((std::vector<std::string>{"bad.patch", "old"}), dir.entries());
}

// Streams made by hand, each well packed but saying something no maker writes.
TEST(CompactPatch, HandMadeStreamsThatBreakTheFormatAreRefused) {
  const std::string oldData = wordySource(4000, 38);
  // Sound parts: one triple copying 100 old bytes unchanged, then 5 extra bytes.
  const auto sound = [] {
    return Parts{24,
                 100,
                 105,
                 {packStream(varints({100})), packStream(varints({5})), packStream(varints({10})),
                  packStream(varints({100, 0})), packStream(""), packStream("extra")}};
  };
  const auto setStream = [](int i, const std::string& raw) {
    return [i, raw](Parts& p) { p.streams[size_t(i)] = packStream(raw); };
  };
  struct Case {
    const char* name;
    std::function<void(Parts&)> change;
    int streamingCode;  // what the streaming applier answers
  } cases[] = {
      {"the sound patch", [](Parts&) {}, 0},
      {"a pair of empty runs", setStream(3, varints({0, 0, 100, 0})), -1},
      {"a zero run past the diff block", setStream(3, varints({101, 0})), -1},
      {"literals the runs never ask for", setStream(4, "abc"), -1},
      {"x wider than 32 bits", setStream(0, varints({uint64_t(1) << 33})), -1},
      {"a seek code wider than allowed", setStream(2, varints({uint64_t(1) << 41})), -1},
      {"a seek beyond what a triple carries", setStream(2, varints({uint64_t(1) << 34})), -1},
      {"a number cut in the middle", setStream(0, "\x80"), -1},
      {"stored extra whose check is wrong",
       [](Parts& p) {
         p.streams[5] = {unsigned(StreamCodec::kStored), 5, "extra\x01\x02\x03\x04"};
       },
       -1},
      {"stored extra with a byte more than its bytes and check",
       [](Parts& p) {
         Stream s = packStream("extra");
         ASSERT_EQ(unsigned(StreamCodec::kStored), s.codec);
         s.packed += '\0';
         p.streams[5] = s;
       },
       -1},
      {"a triple wanting more diff bytes than the block holds",
       [](Parts& p) {
         p.streams[0] = packStream(varints({101}));
         p.streams[1] = packStream(varints({4}));
       },
       -12},
      {"more new bytes than the new size",
       [](Parts& p) { p.streams[1] = packStream(varints({6})); }, -12},
  };
  TempDir dir;
  writeFile(dir.file("old"), oldData);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts = sound();
    c.change(parts);
    writeFile(dir.file("p.patch"), parts.bytes());
    int detail = 0;
    const int streaming =
        applyPatchStreaming(dir.file("old"), dir.file("s"), dir.file("p.patch"), detail);
    const int memory = applyPatchInMemory(dir.file("old"), dir.file("m"), dir.file("p.patch"));
    if (c.streamingCode == 0) {
      ASSERT_EQ(0, streaming);
      ASSERT_EQ(0, memory);
      EXPECT_EQ(oldData.substr(0, 100) + "extra", readFile(dir.file("s")));
      EXPECT_EQ(oldData.substr(0, 100) + "extra", readFile(dir.file("m")));
      std::filesystem::remove(dir.file("s"));
      std::filesystem::remove(dir.file("m"));
      continue;
    }
    EXPECT_EQ(c.streamingCode, streaming);
    EXPECT_NE(0, memory);
    EXPECT_EQ((std::vector<std::string>{"old", "p.patch"}), dir.entries());
  }
}

TEST(CompactPatch, AStreamNeedingAWiderWindowIsRefused) {
  // A hand-made frame whose window (8 MiB) is beyond what a stream of 1 MiB may ask for, though
  // within what the largest stream may: each stream's window is bounded by its own length.
  const std::string block(size_t(1) << 20, 'a');
  std::string frame(ZSTD_compressBound(block.size()) + 1024, '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 23);
  // Fed in two calls, the encoder cannot know the size and keeps the window it was given.
  ZSTD_inBuffer in{block.data(), block.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  size_t rc = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue);
  ZSTD_inBuffer none{nullptr, 0, 0};
  while (!ZSTD_isError(rc) && (rc = ZSTD_compressStream2(cctx, &out, &none, ZSTD_e_end)) != 0) {
  }
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(rc));
  frame.resize(out.pos);
  // A patch whose new file is all extra bytes, with its extra stream replaced by the wide one.
  Parts parts{
      24,
      0,
      block.size(),
      {packStream(varints({0})), packStream(varints({block.size()})), packStream(varints({0})),
       packStream(""), packStream(""), Stream{unsigned(StreamCodec::kZstd), block.size(), frame}}};
  const std::string wide = parts.bytes();
  TempDir dir;
  writeFile(dir.file("old"), "");
  writeFile(dir.file("wide.patch"), wide);
  std::string inner, error;
  EXPECT_FALSE(readPatchContainer(wide, inner, error));
  int detail = 0;
  EXPECT_EQ(-1,
            applyPatchStreaming(dir.file("old"), dir.file("s"), dir.file("wide.patch"), detail));
  EXPECT_FALSE(std::filesystem::exists(dir.file("s")));
  // The same bytes in a frame of a fitting window apply.
  parts.streams[5] = packStream(block);
  writeFile(dir.file("fit.patch"), parts.bytes());
  EXPECT_EQ(0, applyPatchStreaming(dir.file("old"), dir.file("s"), dir.file("fit.patch"), detail));
  EXPECT_TRUE(readFile(dir.file("s")) == block);
}

}  // namespace
}  // namespace arden
