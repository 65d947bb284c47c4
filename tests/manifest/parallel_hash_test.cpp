/*
 * Checks hashFilesParallel against md5Hex and the real file sizes. Files are written to a
 * temporary folder and hashed with several worker counts. The callback must report each index
 * exactly once, with ok set for every file that exists and cleared for the missing path. Further
 * tests check that a single worker reports files from largest to smallest, and that an empty path
 * list never calls the callback.
 */
#include "manifest/parallel_hash.h"

#include <set>

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

TEST(HashFilesParallel, EveryFileIsReportedOnceWithItsDigestWhateverTheWorkerCount) {
  TempFolder dir;
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  for (int i = 0; i < 40; ++i) {
    // Sizes out of order, one file much larger than the rest, one empty.
    const size_t size = i == 7 ? (3u << 20) + 5 : i == 3 ? 0 : static_cast<size_t>(i * 977 % 5000);
    std::string text(size, static_cast<char>('a' + i % 26));
    if (!text.empty())
      text[size / 2] = static_cast<char>(i);
    paths.push_back(dir.file("f" + std::to_string(i)));
    ASSERT_TRUE(writeWholeFile(paths.back(), text));
    contents.push_back(std::move(text));
  }
  // The missing path takes the last index, 40, which is checked by oks.back().
  paths.push_back(dir.file("missing"));
  for (unsigned workers : {1u, 2u, 5u, 0u}) {
    SCOPED_TRACE(workers);
    std::multiset<size_t> seen;
    std::vector<FileDigest> digests(paths.size());
    // Every entry starts false, so an index the callback never reports fails the ok check below.
    std::vector<bool> oks(paths.size(), false);
    hashFilesParallel(
        paths,
        [&](size_t i, bool ok, const FileDigest& digest) {
          ASSERT_LT(i, paths.size());
          seen.insert(i);
          oks[i] = ok;
          digests[i] = digest;
        },
        workers);
    // The multiset counts every call and the set counts distinct indices; both equal to the path
    // count means each index came exactly once.
    ASSERT_EQ(seen.size(), paths.size());
    EXPECT_EQ(std::set<size_t>(seen.begin(), seen.end()).size(), paths.size());
    for (size_t i = 0; i < contents.size(); ++i) {
      EXPECT_TRUE(oks[i]) << paths[i];
      EXPECT_EQ(digests[i].md5, md5Hex(contents[i])) << paths[i];
      EXPECT_EQ(digests[i].size, static_cast<int64_t>(contents[i].size())) << paths[i];
    }
    EXPECT_FALSE(oks.back());
  }
}

TEST(HashFilesParallel, LargestFileStartsFirstOnASingleWorker) {
  TempFolder dir;
  std::vector<std::string> paths;
  for (size_t size : {10u, 300000u, 20u, 5000u}) {
    paths.push_back(dir.file("s" + std::to_string(size)));
    ASSERT_TRUE(writeWholeFile(paths.back(), std::string(size, 'x')));
  }
  std::vector<size_t> order;
  hashFilesParallel(
      paths, [&](size_t i, bool, const FileDigest&) { order.push_back(i); }, 1);
  // Sizes 10, 300000, 20 and 5000 sit at indices 0 to 3, so largest first gives 1, 3, 2, 0.
  EXPECT_EQ(order, (std::vector<size_t>{1, 3, 2, 0}));
}

TEST(HashFilesParallel, NoPathsCallsNothing) {
  bool called = false;
  // The worker count is left at its default.
  hashFilesParallel({}, [&](size_t, bool, const FileDigest&) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace arden
