/*
 * Builds, stores and compares per-block SHA-256 indexes of large files. hashFileBlocks reads a
 * file on several threads and digests each fixed-size block. buildBlockIndex runs it over every
 * qualifying file of a version map. encodeBlockIndex packs the result into a little-endian body:
 * block size, version, then per file its name, raw MD5, size and block digests. It zlib-compresses
 * that body behind an eight-byte magic and the body's uncompressed length. decodeBlockIndex
 * reverses this and checks every length before it trusts it. differingSpans then compares local
 * digests with the decoded ones to find the byte ranges to fetch again.
 */
#include "manifest/block_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include <openssl/evp.h>
#include <zlib.h>

#include "manifest/file_util.h"

namespace arden {
namespace {

constexpr char kMagic[8] = {'A', 'R', 'D', 'B', 'L', 'K', 'X', '1'};
// The header is the magic followed by the body's uncompressed length as an 8-byte number. The zlib
// stream starts right after these 16 bytes.
constexpr size_t kHeaderSize = sizeof(kMagic) + 8;
// Enough for a 1 TiB file and thousands of names; a larger claim is not an index of ours.
constexpr uint64_t kMaxBodySize = uint64_t{128} << 20;
constexpr int64_t kMinBlockSize = int64_t{64} << 10;
constexpr int64_t kMaxBlockSize = int64_t{64} << 20;
constexpr size_t kMaxNameSize = 4096;

// Appends the low bytes of value, least significant first. For example, 0x1234 with bytes = 2
// gives 0x34 then 0x12. Any higher bytes are dropped silently.
void putNumber(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads little-endian numbers and byte strings off a body, failing once past its end.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool number(int bytes, uint64_t& value) {
    // at_ never passes the end of data_, so the subtraction cannot wrap. A short read fails
    // without moving the cursor.
    if (data_.size() - at_ < static_cast<size_t>(bytes))
      return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= uint64_t(static_cast<unsigned char>(data_[at_ + i])) << (8 * i);
    at_ += bytes;
    return true;
  }
  bool bytes(size_t count, std::string_view& out) {
    if (data_.size() - at_ < count)
      return false;
    out = data_.substr(at_, count);
    at_ += count;
    return true;
  }
  // Used after parsing to reject trailing bytes, and before allocating digests to bound their
  // count.
  size_t left() const { return data_.size() - at_; }

 private:
  std::string_view data_;
  size_t at_ = 0;
};

// Ceiling division: a file of 5 MiB + 1 byte in 1 MiB blocks has 6 blocks. A size of 0 gives 0
// blocks.
int64_t blockCount(int64_t size, int64_t blockSize) {
  return (size + blockSize - 1) / blockSize;
}

// Accepts exactly 32 lower-case hex digits and yields 16 raw bytes. Upper-case digits or any other
// length fail, so encodeBlockIndex rejects an MD5 that is not in canonical form.
bool hexToBytes(const std::string& hex, std::string& out) {
  if (hex.size() != 32)
    return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const auto value = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    };
    const int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0)
      return false;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

std::string bytesToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Inflates packed into exactly size bytes; false for a damaged stream, another length, or bytes
// after the stream's end.
bool inflateExactly(std::string_view packed, size_t size, std::string& out) {
  // zlib's uInt counters cannot hold larger lengths, so bigger inputs are refused before the casts
  // below.
  if (packed.size() > UINT32_MAX || size > UINT32_MAX)
    return false;
  out.assign(size, '\0');
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK)
    return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(size);
  const int result = inflate(&stream, Z_FINISH);
  // Z_STREAM_END together with both counters at zero means the stream ended exactly at the
  // buffer's end. It also means no input was left over.
  const bool ok = result == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0;
  inflateEnd(&stream);
  return ok;
}

}  // namespace

std::string blockIndexName(const std::string& version) {
  return "block_index_" + version + ".bin";
}

bool isBlockIndexName(std::string_view name) {
  constexpr std::string_view kPrefix = "block_index_", kSuffix = ".bin";
  // Requires at least one character between prefix and suffix, so "block_index_.bin" alone is
  // refused.
  return name.size() > kPrefix.size() + kSuffix.size() &&
         name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

bool worthIndexing(int64_t size, int64_t blockSize) {
  // Strictly more than kMinIndexedBlocks blocks. With 1 MiB blocks, a 4 MiB file is skipped and a
  // file of 4 MiB + 1 byte is indexed.
  return blockSize > 0 && size > kMinIndexedBlocks * blockSize;
}

bool hashFileBlocks(const std::string& path,
                    int64_t size,
                    int64_t blockSize,
                    std::vector<BlockDigest>& out,
                    unsigned workers) {
  out.clear();
  if (blockSize <= 0 || size < 0)
    return false;
  // O_NOFOLLOW refuses a symbolic link at the last path component. The fstat below then requires a
  // regular file of exactly the expected size.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) {
    ::close(fd);
    return false;
  }
  const int64_t count = blockCount(size, blockSize);
  out.resize(static_cast<size_t>(count));
  if (workers == 0)
    workers = std::max(1u, std::thread::hardware_concurrency());
  // Never more workers than blocks. With 3 blocks and 8 cores, 3 threads run. An empty file still
  // gets one worker, which finds no block and returns at once.
  workers = static_cast<unsigned>(std::clamp<int64_t>(count, 1, workers));
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  // Blocks are taken one at a time from a shared counter; pread leaves the offset alone, so the
  // workers share the descriptor.
  auto work = [&] {
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(blockSize)]);
    // Each worker checks failed before taking its next block, so the others stop soon after one of
    // them fails.
    for (int64_t block = next++; block < count && !failed; block = next++) {
      const int64_t begin = block * blockSize;
      // Only the last block can be short. For a 2.5 MiB file in 1 MiB blocks, block 2 starts at 2
      // MiB and is 0.5 MiB long.
      const int64_t length = std::min(blockSize, size - begin);
      int64_t got = 0;
      while (got < length) {
        const ssize_t n = ::pread(fd, buffer.get() + got, static_cast<size_t>(length - got),
                                  static_cast<off_t>(begin + got));
        if (n < 0 && errno == EINTR)
          continue;
        // A read of zero bytes means the file ended before the length fstat reported. It fails the
        // whole hash rather than leaving a digest unfilled.
        if (n <= 0) {
          failed = true;
          return;
        }
        got += n;
      }
      unsigned int digestLength = 0;
      // Each block index is handed out once by the counter, so every slot of out is written by
      // exactly one thread and needs no lock.
      if (EVP_Digest(buffer.get(), static_cast<size_t>(length), out[block].data(), &digestLength,
                     EVP_sha256(), nullptr) != 1) {
        failed = true;
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i)
    threads.emplace_back(work);
  // The calling thread works as one of the workers. All threads are joined before the descriptor
  // is closed.
  work();
  for (std::thread& t : threads)
    t.join();
  ::close(fd);
  if (failed)
    out.clear();
  return !failed;
}

bool buildBlockIndex(const std::string& folder,
                     const VersionMap& map,
                     const std::string& version,
                     BlockIndex& index,
                     std::string& error) {
  index = {};
  index.version = version;
  for (const auto& [name, entry] : map) {
    // Uses the default kBlockSize, since index was reset just above. Small files get no entry and
    // are fetched whole.
    if (!worthIndexing(entry.size, index.blockSize))
      continue;
    BlockFile file{entry.md5, entry.size, {}};
    const std::string path = joinPath(folder, name);
    // A single unreadable file fails the whole index. files may already hold earlier entries at
    // that point.
    if (!hashFileBlocks(path, entry.size, index.blockSize, file.blocks)) {
      error = path + ": cannot be read for its block index";
      return false;
    }
    index.files.emplace(name, std::move(file));
  }
  return true;
}

bool encodeBlockIndex(const BlockIndex& index, std::string& bytes, std::string& error) {
  std::string body;
  putNumber(body, static_cast<uint64_t>(index.blockSize), 4);
  putNumber(body, index.version.size(), 2);
  body += index.version;
  putNumber(body, index.files.size(), 4);
  for (const auto& [name, file] : index.files) {
    std::string md5;
    // Refuses anything decodeBlockIndex would later reject: empty or overlong names, an MD5 that
    // is not 32 lower-case hex digits, or a digest count that does not match the file size.
    if (name.empty() || name.size() > kMaxNameSize || !hexToBytes(file.md5, md5) ||
        int64_t(file.blocks.size()) != blockCount(file.size, index.blockSize)) {
      error = name + ": cannot be put in a block index";
      return false;
    }
    putNumber(body, name.size(), 2);
    body += name;
    body += md5;
    putNumber(body, static_cast<uint64_t>(file.size), 8);
    for (const BlockDigest& digest : file.blocks)
      body.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  // Checked on the uncompressed body, the same bound decodeBlockIndex enforces. An index encoded
  // here can therefore always be read back.
  if (body.size() > kMaxBodySize) {
    error = "the block index would be larger than " + std::to_string(kMaxBodySize) + " bytes";
    return false;
  }
  // compressBound gives the worst-case output size. compress2 then lowers packedSize to the bytes
  // it actually wrote, and only those are appended.
  uLongf packedSize = compressBound(static_cast<uLong>(body.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    error = "the block index cannot be compressed";
    return false;
  }
  bytes.assign(kMagic, sizeof(kMagic));
  // The uncompressed length lets the decoder allocate exactly and reject a stream that inflates to
  // any other size.
  putNumber(bytes, body.size(), 8);
  bytes.append(packed.data(), packedSize);
  return true;
}

bool decodeBlockIndex(std::string_view bytes, BlockIndex& index, std::string& error) {
  index = {};
  auto fail = [&](const std::string& why) {
    index = {};
    error = "not a usable block index: " + why;
    return false;
  };
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
    return fail("unknown header");
  uint64_t bodySize = 0;
  Reader header(bytes.substr(sizeof(kMagic), 8));
  // Cannot fail, because the size check above guarantees all 16 header bytes are present.
  header.number(8, bodySize);
  // A zero or oversized claim is refused before any allocation sized by it.
  if (bodySize == 0 || bodySize > kMaxBodySize)
    return fail("body size " + std::to_string(bodySize) + " out of bounds");
  std::string body;
  if (!inflateExactly(bytes.substr(kHeaderSize), static_cast<size_t>(bodySize), body))
    return fail("the compressed body is damaged");

  Reader in(body);
  uint64_t blockSize = 0, versionSize = 0, fileCount = 0;
  std::string_view version;
  if (!in.number(4, blockSize) || !in.number(2, versionSize) || !in.bytes(versionSize, version) ||
      !in.number(4, fileCount))
    return fail("truncated header");
  // Also guards blockCount below against division by zero or a tiny block size that would inflate
  // the digest count.
  if (int64_t(blockSize) < kMinBlockSize || int64_t(blockSize) > kMaxBlockSize)
    return fail("block size " + std::to_string(blockSize) + " out of bounds");
  index.version = std::string(version);
  index.blockSize = static_cast<int64_t>(blockSize);
  for (uint64_t i = 0; i < fileCount; ++i) {
    uint64_t nameSize = 0, size = 0;
    std::string_view name, md5;
    if (!in.number(2, nameSize) || nameSize == 0 || nameSize > kMaxNameSize ||
        !in.bytes(nameSize, name) || !in.bytes(16, md5) || !in.number(8, size))
      return fail("truncated file entry");
    if (int64_t(size) < 0 || int64_t(size) > kMaxManifestFileSize)
      return fail(std::string(name) + ": size out of bounds");
    const uint64_t count = static_cast<uint64_t>(blockCount(int64_t(size), index.blockSize));
    // Checked before anything is allocated for the digests.
    if (count > in.left() / sizeof(BlockDigest))
      return fail(std::string(name) + ": truncated digests");
    // The stored 16 raw MD5 bytes become 32 lower-case hex digits again, matching what
    // encodeBlockIndex accepted.
    BlockFile file{bytesToHex(md5), int64_t(size), std::vector<BlockDigest>(count)};
    for (BlockDigest& digest : file.blocks) {
      std::string_view raw;
      // Cannot fail, since the count check above proved all digests are present.
      in.bytes(digest.size(), raw);
      std::memcpy(digest.data(), raw.data(), digest.size());
    }
    // A repeated name makes the whole index unusable rather than letting the later entry win.
    if (!index.files.emplace(std::string(name), std::move(file)).second)
      return fail(std::string(name) + ": listed twice");
  }
  if (in.left() != 0)
    return fail("bytes after the last entry");
  return true;
}

std::vector<ByteSpan> differingSpans(const BlockFile& expected,
                                     const std::vector<BlockDigest>& local,
                                     int64_t blockSize) {
  std::vector<ByteSpan> spans;
  // A digest count that differs from the index gives no spans at all.
  if (local.size() != expected.blocks.size() || blockSize <= 0)
    return spans;
  for (size_t i = 0; i < local.size(); ++i) {
    if (local[i] == expected.blocks[i])
      continue;
    const int64_t begin = int64_t(i) * blockSize;
    // The end is clipped to the file size and made inclusive. For a 2.5 MiB file in 1 MiB blocks
    // where blocks 1 and 2 differ, block 1 gives [1048576, 2097151]. Block 2 starts at 2097152,
    // which is that end plus one, so the span grows to end at 2621439.
    const int64_t end = std::min(begin + blockSize, expected.size) - 1;
    if (!spans.empty() && spans.back().end + 1 == begin)
      spans.back().end = end;
    else
      spans.push_back({begin, end});
  }
  return spans;
}

}  // namespace arden
