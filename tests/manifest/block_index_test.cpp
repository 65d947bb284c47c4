/*
 * Checks the block index. buildBlockIndex lists each file of a folder above the whole-fetch limit,
 * with its MD5, its size and a SHA-256 digest per fixed block. encodeBlockIndex and
 * decodeBlockIndex turn the index into bytes and back. hashFileBlocks hashes a local copy, and
 * differingSpans turns the blocks whose digests differ into byte ranges to fetch. The round trip,
 * the refusal of damaged bytes and the joining of spans are each tested with real files in a
 * temporary folder.
 */
#include "manifest/block_index.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

// One MiB, the block size these tests pass and expect.
constexpr int64_t kMiB = int64_t{1} << 20;

// Fills deterministic bytes. Without the i / 4093 term the pattern would repeat every 256 bytes,
// making every 1 MiB block identical; salt keeps different files apart.
std::string patterned(int64_t size, int salt) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>((i * 131 + i / 4093 + salt) & 0xff);
  return bytes;
}

// Uses OpenSSL's one-shot EVP_Digest to write into a zeroed BlockDigest; the returned length is
// not checked.
BlockDigest sha256(std::string_view bytes) {
  BlockDigest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// An index of two large files and a small one made from a real folder, read back whole.
TEST(BlockIndex, PublishedFolderRoundTripsAndListsOnlyLargeFiles) {
  TempFolder dir;
  // 6 MiB + 11 bytes gives seven blocks, the last only 11 bytes long; exactly 5 MiB gives five
  // blocks, with no empty trailing block.
  const std::string big = patterned(6 * kMiB + 11, 1);
  const std::string exact = patterned(5 * kMiB, 2);
  const std::string small = patterned(4 * kMiB, 3);  // at the limit: fetched whole
  ASSERT_TRUE(writeWholeFile(dir.file("big.pak"), big));
  ASSERT_TRUE(writeWholeFile(dir.file("exact.pak"), exact));
  ASSERT_TRUE(writeWholeFile(dir.file("small.pak"), small));
  // The version map supplies each file's MD5 and size, which the index carries over.
  VersionMap map = {{"big.pak", {md5Hex(big), int64_t(big.size())}},
                    {"exact.pak", {md5Hex(exact), int64_t(exact.size())}},
                    {"small.pak", {md5Hex(small), int64_t(small.size())}}};
  BlockIndex index;
  std::string error, bytes;
  ASSERT_TRUE(buildBlockIndex(dir.path(), map, "10077_2_0", index, error)) << error;
  ASSERT_TRUE(encodeBlockIndex(index, bytes, error)) << error;
  BlockIndex back;
  ASSERT_TRUE(decodeBlockIndex(bytes, back, error)) << error;
  EXPECT_EQ(back.version, "10077_2_0");
  EXPECT_EQ(back.blockSize, kBlockSize);
  // small.pak at exactly 4 MiB is left out, so only files larger than that limit are listed.
  ASSERT_EQ(back.files.size(), 2u);
  const BlockFile& file = back.files.at("big.pak");
  EXPECT_EQ(file.md5, md5Hex(big));
  EXPECT_EQ(file.size, int64_t(big.size()));
  ASSERT_EQ(file.blocks.size(), 7u);
  EXPECT_EQ(file.blocks[0], sha256(std::string_view(big).substr(0, kMiB)));
  EXPECT_EQ(file.blocks[6], sha256(std::string_view(big).substr(6 * kMiB)));
  EXPECT_EQ(back.files.at("exact.pak").blocks.size(), 5u);
  // blockIndexName builds a name that isBlockIndexName recognises, while an ordinary manifest name
  // is not recognised.
  EXPECT_EQ(isBlockIndexName(blockIndexName("10077_2_0")), true);
  EXPECT_EQ(isBlockIndexName("version_map.txt"), false);
}

TEST(BlockIndex, DamagedOrForgedIndexesAreRefused) {
  BlockIndex index;
  index.version = "10077_2_0";
  // 5 MiB + 1 bytes needs six one-MiB blocks, so six digests make a consistent entry.
  index.files["a.pak"] = {std::string(32, 'a'), 5 * kMiB + 1,
                          std::vector<BlockDigest>(6, BlockDigest{})};
  std::string good, error;
  ASSERT_TRUE(encodeBlockIndex(index, good, error)) << error;

  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each variant changes one thing: the first byte, a byte inside the 16-byte header, a byte in
  // the middle, the length, or one extra byte at the end.
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string hugeBody = good;
  hugeBody[15] = 0x7f;  // claims an enormous body
  std::string flipped = good;
  // Inverting every bit of the middle byte guarantees that it differs.
  flipped[flipped.size() / 2] = static_cast<char>(~flipped[flipped.size() / 2]);
  const Case cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 16)},
      {"wrong magic", badMagic},
      {"body size out of bounds", hugeBody},
      {"truncated stream", good.substr(0, good.size() - 5)},
      {"damaged stream", flipped},
      {"trailing bytes", good + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts with a leftover version, so the checks prove that a failed decode clears both
    // version and files and sets an error.
    BlockIndex out;
    out.version = "left over";
    error.clear();
    EXPECT_FALSE(decodeBlockIndex(c.bytes, out, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(out.files.empty());
    EXPECT_TRUE(out.version.empty());
  }
  // An entry whose digests do not match its size is never written.
  index.files["a.pak"].blocks.pop_back();
  EXPECT_FALSE(encodeBlockIndex(index, good, error));
}

TEST(BlockIndex, OnlyDifferingBlocksAreFetchedWithNeighboursJoined) {
  TempFolder dir;
  // 8 MiB + 100 bytes gives nine blocks, the last 100 bytes long.
  const int64_t size = 8 * kMiB + 100;
  const std::string original = patterned(size, 4);
  BlockFile expected{md5Hex(original), size, {}};
  ASSERT_TRUE(writeWholeFile(dir.file("f"), original));
  // The reference digests are hashed from the intact original, using three workers.
  ASSERT_TRUE(hashFileBlocks(dir.file("f"), size, kMiB, expected.blocks, 3));

  struct Case {
    const char* name;
    std::vector<int64_t> damaged;
    std::vector<ByteSpan> spans;
  };
  // Spans are inclusive byte ranges of whole blocks. Damage at 2 MiB + 5 and at 3 MiB hits blocks
  // 2 and 3, which join into 2 MiB through 4 MiB - 1. Blocks 1 and 5 stay separate spans, and a
  // span in the last block ends at size - 1.
  const Case cases[] = {
      {"intact", {}, {}},
      {"first byte", {0}, {{0, kMiB - 1}}},
      {"short last block", {size - 1}, {{8 * kMiB, size - 1}}},
      {"neighbours joined", {2 * kMiB + 5, 3 * kMiB}, {{2 * kMiB, 4 * kMiB - 1}}},
      {"apart", {kMiB, 6 * kMiB - 1}, {{kMiB, 2 * kMiB - 1}, {5 * kMiB, 6 * kMiB - 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copy = original;
    for (int64_t at : c.damaged)
      copy[static_cast<size_t>(at)] ^= 0x5a;
    ASSERT_TRUE(writeWholeFile(dir.file("copy"), copy));
    // One, four and zero workers must all give the same digests and spans.
    for (unsigned workers : {1u, 4u, 0u}) {
      std::vector<BlockDigest> local;
      ASSERT_TRUE(hashFileBlocks(dir.file("copy"), size, kMiB, local, workers));
      EXPECT_EQ(differingSpans(expected, local, kMiB), c.spans) << workers;
    }
  }
  // A copy of another size is not hashed at all.
  std::vector<BlockDigest> local;
  EXPECT_FALSE(hashFileBlocks(dir.file("copy"), size + 1, kMiB, local));
  EXPECT_FALSE(hashFileBlocks(dir.file("missing"), size, kMiB, local));
}

}  // namespace
}  // namespace arden
