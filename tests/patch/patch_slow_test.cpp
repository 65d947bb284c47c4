// Files larger than one 50 MiB piece, through the maker and both appliers, and the streaming
// applier's memory on a file larger than the memory it may use, in either container.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string_view>

#include "patch/patch_applier.h"
#include "patch/patch_codec.h"
#include "patch/patch_compact.h"
#include "patch/patch_maker.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

TEST(PatchSlow, RoundTripAcrossSeveralPieces) {
  TempDir dir;
  const size_t size = size_t(kPatchPieceSize) + 12 * 1024 * 1024;
  std::string oldData = randomBytes(size, 11);
  std::string newData = oldData;
  for (size_t i = 1000; i < newData.size(); i += 3 * 1024 * 1024 + 17)
    newData[i] = static_cast<char>(newData[i] + 1);
  newData.insert(size / 2, randomBytes(4096, 12));
  newData.erase(size - 100000, 5000);

  std::string patch, error;
  ASSERT_TRUE(makePatch(oldData, newData, patch, error)) << error;
  EXPECT_LT(patch.size(), newData.size() / 100);
  writeFile(dir.file("old"), oldData);
  writeFile(dir.file("p.patch"), patch);
  oldData.clear();
  patch.clear();

  int detail = 0;
  ASSERT_EQ(0, applyPatchStreaming(dir.file("old"), dir.file("new1"), dir.file("p.patch"), detail));
  EXPECT_TRUE(readFile(dir.file("new1")) == newData);
  ASSERT_EQ(0, applyPatchInMemory(dir.file("old"), dir.file("new2"), dir.file("p.patch")));
  EXPECT_TRUE(readFile(dir.file("new2")) == newData);
}

// The sanitizers reserve terabytes of shadow memory, which no data limit admits.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int64_t kMiB = 1024 * 1024;

// A patch too large to hold under the limit, described by formulas so the test never holds it
// either: a diff run across several pieces, an extra run, a step back in the old file, and a
// second diff run from there.
struct LargePatch {
  static constexpr int64_t kOldSize = 200 * kMiB;
  static constexpr int64_t kRun1 = 180 * kMiB;
  static constexpr int64_t kExtra = 60 * kMiB;
  static constexpr int64_t kBack = -100 * kMiB;
  static constexpr int64_t kRun2 = 60 * kMiB;
  static constexpr int64_t kNewSize = kRun1 + kExtra + kRun2;

  std::string block = randomBytes(size_t(kMiB), 21);

  unsigned char oldByte(int64_t i) const {
    return static_cast<unsigned char>(block[size_t(i % kMiB)] ^ (i / kMiB));
  }
  static unsigned char diffByte(int64_t i) {
    return i % 251 == 0 ? static_cast<unsigned char>(i / 251) : 0;
  }
  static unsigned char extraByte(int64_t i) { return static_cast<unsigned char>((i * 131) >> 3); }
  unsigned char newByte(int64_t n) const {
    if (n < kRun1)
      return static_cast<unsigned char>(diffByte(n) + oldByte(n));
    if (n < kRun1 + kExtra)
      return extraByte(n - kRun1);
    const int64_t k = n - kRun1 - kExtra;
    return static_cast<unsigned char>(diffByte(kRun1 + k) + oldByte(kRun1 + kBack + k));
  }
};

// Writes count bytes of byteAt(0...) to out a mebibyte at a time.
void writeBytes(std::FILE* out,
                int64_t count,
                const std::function<unsigned char(int64_t)>& byteAt) {
  std::string chunk;
  for (int64_t at = 0; at < count; at += kMiB) {
    chunk.resize(size_t(std::min(kMiB, count - at)));
    for (size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<char>(byteAt(at + int64_t(i)));
    std::fwrite(chunk.data(), 1, chunk.size(), out);
  }
}

// Deflates the inner patch piece by piece into a container.
bool writeLargePatch(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out)
    return false;
  const std::string control = encodeControlBlock(
      {{LargePatch::kRun1, LargePatch::kExtra, LargePatch::kBack}, {LargePatch::kRun2, 0, 0}});
  const int64_t diffLength = LargePatch::kRun1 + LargePatch::kRun2;
  const std::string header =
      encodeInnerHeader(int64_t(control.size()), diffLength, LargePatch::kNewSize);
  const int64_t innerLength =
      int64_t(header.size() + control.size()) + diffLength + LargePatch::kExtra;
  std::fwrite("\0\0\0\0\0\0\0\0", 1, 8, out);
  z_stream zs{};
  deflateInit(&zs, 1);
  std::string packed(256 * 1024, '\0');
  int64_t packedLength = 0;
  auto feed = [&](std::string_view bytes, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = uInt(bytes.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(packed.data());
      zs.avail_out = uInt(packed.size());
      deflate(&zs, flush);
      const size_t n = packed.size() - zs.avail_out;
      std::fwrite(packed.data(), 1, n, out);
      packedLength += int64_t(n);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && zs.avail_in > 0));
  };
  feed(header, Z_NO_FLUSH);
  feed(control, Z_NO_FLUSH);
  std::string chunk;
  auto feedBytes = [&](int64_t count, unsigned char (*byteAt)(int64_t)) {
    for (int64_t at = 0; at < count; at += kMiB) {
      chunk.resize(size_t(std::min(kMiB, count - at)));
      for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(byteAt(at + int64_t(i)));
      feed(chunk, Z_NO_FLUSH);
    }
  };
  feedBytes(diffLength, &LargePatch::diffByte);
  feedBytes(LargePatch::kExtra, &LargePatch::extraByte);
  feed({}, Z_FINISH);
  deflateEnd(&zs);
  unsigned char lengths[8];
  for (int i = 0; i < 4; ++i) {
    lengths[i] = static_cast<unsigned char>(innerLength >> (8 * i));
    lengths[4 + i] = static_cast<unsigned char>(packedLength >> (8 * i));
  }
  std::fseek(out, 0, SEEK_SET);
  std::fwrite(lengths, 1, 8, out);
  return std::fclose(out) == 0;
}

// Applies in a child process whose data (heap and anonymous mappings) may not pass 128 MiB: 0 when
// the applier succeeded, else what it returned negated, or 200 + the signal that ended it.
int applyUnderDataLimit(const std::string& old, const std::string& made, const std::string& patch) {
  const pid_t child = ::fork();
  if (child < 0)
    return 300;
  if (child == 0) {
    const rlimit limit{128 * kMiB, 128 * kMiB};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0)
      ::_exit(100);
    int detail = 0;
    const int rc = applyPatchStreaming(old, made, patch, detail);
    ::_exit(rc == 0 ? 0 : -rc);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return 301;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// Memory must stay flat whatever the size of the files: a new file and an inner patch of 300 MiB
// each are made under a 128 MiB limit on the applier's data (heap and anonymous mappings).
TEST(PatchSlow, StreamingApplyStaysWithinAMemoryLimit) {
  if (kSanitized)
    GTEST_SKIP() << "a data limit cannot hold the sanitizers' shadow memory";
  TempDir dir;
  const LargePatch plan;
  {
    std::FILE* old = std::fopen(dir.file("old").c_str(), "wb");
    ASSERT_NE(nullptr, old);
    writeBytes(old, LargePatch::kOldSize, [&](int64_t i) { return plan.oldByte(i); });
    ASSERT_EQ(0, std::fclose(old));
  }
  ASSERT_TRUE(writeLargePatch(dir.file("p.patch")));

  ASSERT_EQ(0, applyUnderDataLimit(dir.file("old"), dir.file("new"), dir.file("p.patch")));

  std::FILE* made = std::fopen(dir.file("new").c_str(), "rb");
  ASSERT_NE(nullptr, made);
  std::string chunk(size_t(kMiB), '\0');
  int64_t at = 0;
  int64_t firstWrong = -1;
  for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), made)) > 0; at += int64_t(n)) {
    for (size_t i = 0; i < n && firstWrong < 0; ++i) {
      if (static_cast<unsigned char>(chunk[i]) != plan.newByte(at + int64_t(i)))
        firstWrong = at + int64_t(i);
    }
  }
  std::fclose(made);
  EXPECT_EQ(LargePatch::kNewSize, at);
  EXPECT_EQ(-1, firstWrong);
}

// A zstd frame declaring the given window: fed in two calls, the encoder cannot shrink it to the
// size of the input.
std::string zstdFrame(const std::string& raw, int windowLog) {
  std::string frame(ZSTD_compressBound(raw.size()) + 4096, '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog);
  ZSTD_inBuffer in{raw.data(), raw.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  size_t rc = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue);
  ZSTD_inBuffer none{nullptr, 0, 0};
  while (!ZSTD_isError(rc) && (rc = ZSTD_compressStream2(cctx, &out, &none, ZSTD_e_end)) != 0) {
  }
  ZSTD_freeCCtx(cctx);
  frame.resize(ZSTD_isError(rc) ? 0 : out.pos);
  return frame;
}

void appendVarint(std::string& out, uint64_t value) {
  for (; value >= 0x80; value >>= 7)
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
}

// Each triple of the widest compact patch makes 8 bytes from the 8-byte old file and a diff of
// alternate zeros, then copies 8 extra bytes, and seeks back to the old file's start.
constexpr std::string_view kWideOld = "ABCDEFGH";
constexpr std::string_view kWideMade = "ACCEEGGI";
constexpr std::string_view kWideExtra = "01234567";
constexpr int64_t kWideTriples = 4 * kMiB;

// Every stream long enough for the widest window a reader allows it (4, 4, 4, 8, 16 and 32 MiB),
// every one declared in its frame.
bool writeWidestPatch(const std::string& path) {
  std::string raw[kCompactStreams] = {
      std::string(size_t(kWideTriples), '\x08'),     std::string(size_t(kWideTriples), '\x08'),
      std::string(size_t(kWideTriples), char(62)),    // d moves by -16: zigzag 31, from now
      std::string(size_t(kWideTriples) * 8, '\x01'),  // pairs (1 zero, 1 literal)
      std::string(size_t(kWideTriples) * 4, '\x01'), std::string()};
  for (int64_t i = 0; i < kWideTriples; ++i)
    raw[5] += kWideExtra;
  const int windowLogs[kCompactStreams] = {22, 22, 22, 23, 24, 25};
  std::string patch(kCompactPatchMagic);
  appendVarint(patch, uint64_t(kWideTriples) * 24);
  appendVarint(patch, uint64_t(kWideTriples) * 8);
  appendVarint(patch, uint64_t(kWideTriples) * 16);
  std::string frames;
  for (int i = 0; i < kCompactStreams; ++i) {
    const std::string frame = zstdFrame(raw[i], windowLogs[i]);
    if (frame.empty())
      return false;
    patch.push_back(static_cast<char>(StreamCodec::kZstd));
    appendVarint(patch, raw[i].size());
    appendVarint(patch, frame.size());
    frames += frame;
  }
  writeFile(path, patch + frames);
  return true;
}

TEST(PatchSlow, CompactPatchWithTheWidestWindowsStaysWithinTheMemoryLimit) {
  if (kSanitized)
    GTEST_SKIP() << "a data limit cannot hold the sanitizers' shadow memory";
  TempDir dir;
  writeFile(dir.file("old"), std::string(kWideOld));
  // Made in a child of its own: the memory it took would count against the applier's limit.
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0)
    ::_exit(writeWidestPatch(dir.file("p.patch")) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(maker, ::waitpid(maker, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_EQ(0, applyUnderDataLimit(dir.file("old"), dir.file("new"), dir.file("p.patch")));
  const std::string made = readFile(dir.file("new"));
  ASSERT_EQ(size_t(kWideTriples) * 16, made.size());
  size_t firstWrong = std::string::npos;
  for (size_t at = 0; at < made.size() && firstWrong == std::string::npos; at += 16) {
    if (made.compare(at, 8, kWideMade) != 0 || made.compare(at + 8, 8, kWideExtra) != 0)
      firstWrong = at;
  }
  EXPECT_EQ(std::string::npos, firstWrong);
}

}  // namespace
}  // namespace arden
