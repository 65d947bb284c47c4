// The background hasher: digests finished on its thread match the file's real MD5, whether the
// file was followed while it arrived, handed over whole or handed over as bytes in memory, and a
// short or cancelled file never yields a digest.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "transfer/file_hasher.h"

namespace arden::test {
namespace {

// Polls the ticket until the hasher has an answer; gives 0 on time-out.
int waitFor(FileHasher& hasher, const FileHasher::Ticket& ticket, std::string& md5) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (int result = hasher.poll(ticket, md5))
      return result;
    hasher.waitForResult(std::chrono::milliseconds(5));
  }
  return 0;
}

TEST(FileHasher, ClosedFilesYieldTheirDigestOrAFailure) {
  const std::string bytes = randomBytes(3 * 1024 * 1024 + 123, 7);
  struct Case {
    const char* name;
    bool track;         // followed while it arrived
    int64_t advanceTo;  // bytes declared final before close (tracked files only)
    int64_t onDisk;     // bytes written to the file
    int64_t size;       // size handed to the hasher
    bool cancel;
    int result;
    bool memory = false;  // handed over as bytes in memory, with nothing on disk
  };
  const int64_t n = static_cast<int64_t>(bytes.size());
  const Case cases[] = {
      {"tracked, half hashed in the background", true, n / 2, n, n, false, 1},
      {"tracked, nothing final before close", true, 0, n, n, false, 1},
      {"handed over whole", false, 0, n, n, false, 1},
      {"file shorter than its size", false, 0, n - 10, n, false, -1},
      {"tracked file shorter than its size", true, n / 2, n / 2, n, false, -1},
      {"cancelled", false, 0, n, n, true, -1},
      {"bytes in memory", false, 0, 0, n, false, 1, true},
      {"bytes in memory, cancelled", false, 0, 0, n, true, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.sub("game.pak");
    if (!c.memory) {
      ASSERT_TRUE(writeFile(path, bytes.substr(0, static_cast<size_t>(c.onDisk))));
    }
    FileHasher hasher;
    if (c.track) {
      hasher.track(path, c.size);
      hasher.advance(path, c.advanceTo);
    }
    FileHasher::Ticket ticket =
        c.memory ? hasher.closeBytes(bytes.substr(0, static_cast<size_t>(c.size)))
                 : hasher.close(path, c.size);
    EXPECT_FALSE(hasher.tracked(path));
    if (c.cancel)
      hasher.cancel(ticket);
    std::string md5;
    ASSERT_EQ(c.result, waitFor(hasher, ticket, md5));
    if (c.result > 0) {
      EXPECT_EQ(md5Hex(bytes), md5);
    }
  }
}

TEST(FileHasher, ATrackedFileClosedTwiceIsHashedFromItsStartAgain) {
  TempDir dir;
  const std::string path = dir.sub("a.bin");
  const std::string bytes = randomBytes(1500000, 3);
  ASSERT_TRUE(writeFile(path, bytes));
  FileHasher hasher;
  hasher.track(path, static_cast<int64_t>(bytes.size()));
  hasher.advance(path, 1 << 20);
  std::string first, second;
  ASSERT_EQ(1, waitFor(hasher, hasher.close(path, static_cast<int64_t>(bytes.size())), first));
  ASSERT_EQ(1, waitFor(hasher, hasher.close(path, static_cast<int64_t>(bytes.size())), second));
  EXPECT_EQ(md5Hex(bytes), first);
  EXPECT_EQ(first, second);
}

// More files than the processor has lanes, one cancelled, polled by a caller that never says it
// waits: lanes left partly busy run on their own after a short wait.
TEST(FileHasher, ManyFilesInMemoryEachGetTheirOwnDigest) {
  FileHasher hasher;
  std::vector<std::string> files;
  std::vector<FileHasher::Ticket> tickets;
  for (int i = 0; i < 41; ++i) {
    files.push_back(randomBytes(static_cast<size_t>(i * 1531 % 70000), static_cast<unsigned>(i)));
    tickets.push_back(hasher.closeBytes(files.back()));
  }
  hasher.cancel(tickets[7]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    std::string md5;
    int result = 0;
    while (!(result = hasher.poll(tickets[i], md5)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (i == 7) {
      EXPECT_EQ(-1, result);
      continue;
    }
    ASSERT_EQ(1, result);
    EXPECT_EQ(md5Hex(files[i]), md5);
  }
}

}  // namespace
}  // namespace arden::test
