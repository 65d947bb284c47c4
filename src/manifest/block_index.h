#pragma once

// Block indexes: for every large file of a published version, the SHA-256 of each fixed-size
// block, so that an installed copy damaged in a few places is healed by fetching only the blocks
// that differ. One index per version, stored compressed beside the manifest (the layout is in
// docs/block-index.md). Values and files only; callable from any thread.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/version_map.h"

namespace arden {

inline constexpr int64_t kBlockSize = int64_t{1} << 20;
// Files of at most this many blocks are fetched whole: healing them saves next to nothing.
inline constexpr int64_t kMinIndexedBlocks = 4;

using BlockDigest = std::array<unsigned char, 32>;

struct BlockFile {
  std::string md5;  // of the whole file, 32 lower-case hex characters
  int64_t size = 0;
  std::vector<BlockDigest> blocks;  // one per block, the last one possibly short
};

struct BlockIndex {
  std::string version;
  int64_t blockSize = kBlockSize;
  std::map<std::string, BlockFile> files;  // by manifest path
};

// Bytes [begin, end] of a file, end inclusive.
struct ByteSpan {
  int64_t begin = 0;
  int64_t end = 0;
  bool operator==(const ByteSpan&) const = default;
};

// The index's name in a content tree, beside the manifest: "block_index_<version>.bin".
std::string blockIndexName(const std::string& version);
// True for a name blockIndexName gives.
bool isBlockIndexName(std::string_view name);
// True when a file of size bytes is listed in an index of blockSize blocks.
bool worthIndexing(int64_t size, int64_t blockSize = kBlockSize);

// SHA-256 of every block of the file at path, on workers threads (0: one per core). False when
// the file cannot be read or does not hold exactly size bytes.
bool hashFileBlocks(const std::string& path,
                    int64_t size,
                    int64_t blockSize,
                    std::vector<BlockDigest>& out,
                    unsigned workers = 0);

// Indexes every file of map that is worth it, reading it below folder.
bool buildBlockIndex(const std::string& folder,
                     const VersionMap& map,
                     const std::string& version,
                     BlockIndex& index,
                     std::string& error);

bool encodeBlockIndex(const BlockIndex& index, std::string& bytes, std::string& error);
// False, with the reason, for anything but a well-formed index; index is then empty.
bool decodeBlockIndex(std::string_view bytes, BlockIndex& index, std::string& error);

// The byte spans of the blocks whose local digest differs from the expected one, neighbours
// joined. local must have one digest per block of expected.
std::vector<ByteSpan> differingSpans(const BlockFile& expected,
                                     const std::vector<BlockDigest>& local,
                                     int64_t blockSize);

}  // namespace arden
