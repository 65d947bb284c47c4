// The headless update's final check: files the run verified and only renamed since are taken
// as they are; anything else is read and compared with the published MD5.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "workflow/headless_updater.h"
#include "workflow/verified_files.h"

namespace arden::workflow {
namespace {

using arden::test::TempDir;
using arden::test::writeFile;

// Writes bytes over path and puts back its modification time, so only the content differs.
void overwriteKeepingTime(const std::string& path, const std::string& bytes) {
  // The access and modification times are kept so that they can be put back after the write.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(writeFile(path, bytes));
  // Since the test writes same-length bytes, both size and modification time end as before and
  // only the content differs.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FinalCheckTest, TrustsOnlyUnchangedVerifiedFiles) {
  const std::string good = "the published bytes of game.pak";
  const std::string bad = "THE PUBLISHED BYTES OF GAME.PAK";  // same size
  enum Verified { kNot, kRightSize, kWrongSize, kOtherMd5 };
  enum After { kUntouched, kSameTimeOtherBytes, kRewritten, kAppended, kRemoved };
  struct Case {
    const char* name;
    // A reference to good or bad, both of which outlive the case array.
    const std::string& downloaded;
    Verified verified;
    After after;
    bool reported;
  } cases[] = {
      {"verified, renamed, untouched", good, kRightSize, kUntouched, false},
      // Not read again: the identity is all the check looks at for a verified file.
      {"verified, bytes swapped behind its back", good, kRightSize, kSameTimeOtherBytes, false},
      {"verified, then rewritten", good, kRightSize, kRewritten, true},
      {"verified, then grown", good, kRightSize, kAppended, true},
      {"verified, then removed", good, kRightSize, kRemoved, true},
      {"recorded with another size", bad, kWrongSize, kUntouched, true},
      {"recorded for another digest", bad, kOtherMd5, kUntouched, true},
      {"not verified, right bytes", good, kNot, kUntouched, false},
      {"not verified, wrong bytes", bad, kNot, kUntouched, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string staged = dir.sub("update/game.pak");
    const std::string installed = dir.sub("game/game.pak");
    ASSERT_TRUE(createFolderChain(dir.sub("update")));
    ASSERT_TRUE(createFolderChain(dir.sub("game")));
    ASSERT_TRUE(writeFile(staged, c.downloaded));
    const std::string md5 = md5Hex(good);
    VerifiedFiles verified;
    // The size is taken from the downloaded bytes, so kWrongSize records one byte more than the
    // file has.
    const int64_t size = static_cast<int64_t>(c.downloaded.size());
    if (c.verified == kRightSize)
      verified.remember(staged, md5, size);
    else if (c.verified == kWrongSize)
      verified.remember(staged, md5, size + 1);
    else if (c.verified == kOtherMd5)
      verified.remember(staged, md5Hex(c.downloaded), size);
    // The record is made under the staged path; the untouched case expects it to still count after
    // this rename.
    ASSERT_EQ(std::rename(staged.c_str(), installed.c_str()), 0);
    switch (c.after) {
      case kUntouched:
        break;
      case kSameTimeOtherBytes:
        overwriteKeepingTime(installed, bad);
        break;
      case kRewritten: {
        // A later modification time, whatever the clock's granularity.
        ASSERT_TRUE(writeFile(installed, bad));
        // UTIME_OMIT leaves the access time alone; the modification time becomes 2000000000
        // seconds.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, installed.c_str(), times, 0), 0);
        break;
      }
      case kAppended:
        // One byte longer than the verified size.
        ASSERT_TRUE(writeFile(installed, good + "!"));
        break;
      case kRemoved:
        ASSERT_EQ(std::remove(installed.c_str()), 0);
        break;
    }
    VersionMap published;
    // Size 0 under "version"; the expected result never includes this entry.
    published["version"] = FileEntry{"10000_1_0", 0};
    published["game.pak"] = FileEntry{md5, static_cast<int64_t>(good.size())};
    // Returns the published names whose installed copy is not accepted; the test expects either
    // game.pak alone or nothing.
    const std::vector<std::string> badNames = mismatches(published, dir.sub("game"), verified);
    EXPECT_EQ(badNames,
              c.reported ? std::vector<std::string>{"game.pak"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace arden::workflow
