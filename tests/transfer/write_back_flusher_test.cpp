// The background flusher: a file is flushed once per step of bytes handed to write-back, on a
// descriptor of its own, so the caller may close, rename or drop the file meanwhile; nothing is
// flushed for files below a step, and no descriptor outlives its flush.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "transfer/write_back_flusher.h"

namespace arden::test {
namespace {

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Writes `chunks` chunks of `chunk` bytes to path, telling the flusher after each one.
void writeInChunks(WriteBackFlusher& flusher, const std::string& path, int chunks, int chunk) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string bytes = randomBytes(static_cast<size_t>(chunk), chunks);
  for (int i = 0; i < chunks; ++i) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    flusher.wroteBack(path, fd, chunk);
  }
  ::close(fd);  // before the queued flushes ran, most likely
}

TEST(WriteBackFlusher, FlushesOncePerStepOnItsOwnDescriptors) {
  TempDir dir;
  const int before = openDescriptors();
  {
    WriteBackFlusher flusher(1 << 20);
    const std::string big = dir.path() + "/big.pak";
    const std::string other = dir.path() + "/other.pak";
    writeInChunks(flusher, big, 7, 512 << 10);    // 3.5 steps: three flushes
    writeInChunks(flusher, other, 3, 300 << 10);  // below a step: none
    // Renamed and removed while flushes may still be queued.
    std::filesystem::rename(big, dir.path() + "/moved.pak");
    std::filesystem::remove(other);
    flusher.drain();
    EXPECT_EQ(flusher.flushes(), 3);
    EXPECT_EQ(openDescriptors(), before);  // every duplicate closed after its flush

    // A forgotten file starts counting afresh; others keep their count.
    const std::string again = dir.path() + "/again.pak";
    writeInChunks(flusher, again, 1, 700 << 10);
    flusher.forget(again);
    writeInChunks(flusher, again, 1, 700 << 10);
    flusher.drain();
    EXPECT_EQ(flusher.flushes(), 3);
    writeInChunks(flusher, again, 1, 400 << 10);
    flusher.drain();
    EXPECT_EQ(flusher.flushes(), 4);
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/moved.pak"), 7u * (512u << 10));
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace arden::test
