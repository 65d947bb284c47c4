// Files larger than one 50 MiB piece, through the maker and both appliers, and the streaming
// applier's memory on a file larger than the memory it may use.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "patch/patch_applier.h"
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

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{128 * kMiB, 128 * kMiB};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0)
      ::_exit(100);
    int detail = 0;
    const int rc =
        applyPatchStreaming(dir.file("old"), dir.file("new"), dir.file("p.patch"), detail);
    ::_exit(rc == 0 ? 0 : -rc);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "the applier died, signal " << WTERMSIG(status);
  ASSERT_EQ(0, WEXITSTATUS(status)) << "applyPatchStreaming returned -" << WEXITSTATUS(status);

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

}  // namespace
}  // namespace arden
