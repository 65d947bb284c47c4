// Taking files over from a pre-download folder, moving files into place, and unsafe names.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "manifest/file_util.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "workflow/file_moves.h"

namespace arden::workflow {
namespace {

using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

// Builds the text of a partial file's ".cfg" record: the MD5 of the complete file it belongs to
// and one infoList entry with begin 3 and end 9; the cases below only vary the MD5.
std::string record(const std::string& md5) {
  return R"({"md5":")" + md5 + R"(","infoList":[{"index":0,"begin":3,"end":9}]})";
}

// Each case stages a source under the pre-download version folder and a target under the update
// folder, calls takeOverPreDownloaded once, and checks the return value, what the target holds and
// whether a record sits beside it.
TEST(FileMovesTest, TakeOverFromPreDownload) {
  const std::string full = "0123456789";
  const std::string md5 = md5Hex(full);
  enum Source { kNone, kComplete, kPartial };
  enum Target { kAbsent, kPartialSame, kPartialOther, kLooksComplete };
  struct Case {
    const char* name;
    Source source;
    Target target;
    // Passed as the last argument of takeOverPreDownloaded; in the "corrupt" case it is what turns
    // an MD5 mismatch into a false result.
    bool verify;
    // Appends "X" to the complete source, so its MD5 no longer matches the published one.
    bool corruptSource;
    // The expected return value; it is true only for cases where a complete file of this MD5 ends
    // up in the update folder.
    bool available;
    const char* targetContent;  // null: absent
    bool targetRecord;
  } cases[] = {
      {"no source", kNone, kAbsent, false, false, false, nullptr, false},
      {"complete copied", kComplete, kAbsent, false, false, true, "0123456789", false},
      {"complete verified", kComplete, kAbsent, true, false, true, "0123456789", false},
      {"corrupt fails the check", kComplete, kAbsent, true, true, false, "0123456789X", false},
      {"partial moved with record", kPartial, kAbsent, false, false, false, "012", true},
      {"partial target of this file kept", kPartial, kPartialSame, false, false, false, "01", true},
      {"complete beats partial target", kComplete, kPartialSame, false, false, true, "0123456789",
       false},
      {"partial of other content replaced", kPartial, kPartialOther, false, false, false, "012",
       true},
      {"complete-looking target left", kComplete, kLooksComplete, false, false, false, "old",
       false},
  };
  // A fresh TempDir per case keeps files from one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir.sub("pre/2_0_2");
    const std::string update = dir.sub("update");
    const std::string name = "TORV_Data/level0";
    if (c.source == kComplete) {
      // A complete source has no record; only a partial source carries a ".cfg".
      ASSERT_TRUE(writeFile(source + "/" + name, c.corruptSource ? full + "X" : full));
    }
    if (c.source == kPartial) {
      // Three bytes of the ten, with a record naming the full file's MD5, is the partial form.
      ASSERT_TRUE(writeFile(source + "/" + name, "012"));
      ASSERT_TRUE(writeFile(source + "/" + name + ".cfg", record(md5)));
    }
    if (c.target == kPartialSame || c.target == kPartialOther) {
      // Two bytes plus a record, whose MD5 is either this file's or that of "other", so the same
      // partial shape can belong to this file or to different content.
      ASSERT_TRUE(writeFile(update + "/" + name, "01"));
      ASSERT_TRUE(writeFile(update + "/" + name + ".cfg",
                            record(c.target == kPartialSame ? md5 : md5Hex("other"))));
    }
    if (c.target == kLooksComplete) {
      // A target without a record, which the "complete-looking target left" case expects to be
      // kept with a false result.
      ASSERT_TRUE(writeFile(update + "/" + name, "old"));
    }

    // In the "corrupt" case the appended bytes still reach the target but the result is false, so
    // a true result is the only sign the target is usable.
    EXPECT_EQ(takeOverPreDownloaded(source, update, name, md5, c.verify), c.available);
    if (c.targetContent)
      EXPECT_EQ(readFile(update + "/" + name), c.targetContent);
    else
      EXPECT_FALSE(fileExists(update + "/" + name));
    // The record must travel with partial data and be absent once a complete file is in place.
    EXPECT_EQ(fileExists(update + "/" + name + ".cfg"), c.targetRecord);
  }
}

// Checks that partial data and its record move as a pair or not at all.
TEST(FileMovesTest, PartialTakeOverNeverLeavesDataWithoutItsRecord) {
  TempDir dir;
  const std::string source = dir.sub("pre/2_0_2");
  const std::string update = dir.sub("update");
  const std::string md5 = md5Hex("0123456789");
  ASSERT_TRUE(writeFile(source + "/a.dat", "012"));
  ASSERT_TRUE(writeFile(source + "/a.dat.cfg", record(md5)));
  // The record cannot be placed (a folder holds its name): the data must stay where its record
  // is, or the update folder would hold a partial file that passes for complete.
  ASSERT_TRUE(writeFile(update + "/a.dat.cfg/blocker", "x"));
  EXPECT_FALSE(takeOverPreDownloaded(source, update, "a.dat", md5, false));
  EXPECT_FALSE(fileExists(update + "/a.dat"));
  EXPECT_EQ(readFile(source + "/a.dat"), "012");
  EXPECT_EQ(readFile(source + "/a.dat.cfg"), record(md5));

  // Once the record can be placed, data and record move together.
  std::filesystem::remove_all(update + "/a.dat.cfg");
  EXPECT_FALSE(takeOverPreDownloaded(source, update, "a.dat", md5, false));
  EXPECT_EQ(readFile(update + "/a.dat"), "012");
  EXPECT_EQ(readFile(update + "/a.dat.cfg"), record(md5));
  EXPECT_FALSE(fileExists(source + "/a.dat"));
  EXPECT_FALSE(fileExists(source + "/a.dat.cfg"));
}

TEST(FileMovesTest, StaleCopiesOfKnownTargetsAreRemoved) {
  // A process that has ended, one that runs (a child of this test), and this process.
  arden::test::ChildProcess ended;
  // "true" exits at once, so after wait its pid names a process that has ended.
  ASSERT_TRUE(ended.start({"true"}));
  ASSERT_EQ(ended.wait(30000), 0);
  arden::test::ChildProcess running;
  ASSERT_TRUE(running.start({"sleep", "600"}));
  const std::string dead = std::to_string(ended.pid());
  const std::string live = std::to_string(running.pid());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool copyName;  // has the temporary copy's form
    bool removed;
  } cases[] = {
      {"TORV_Data/a.dat.part" + dead, true, true},
      {"TORV_Data/a.dat.part" + own, true, true},
      {"version_map.txt.part" + dead, true, true},
      {"TORV_Data/a.dat.part" + live, true, false},  // its copy may still be written
      {"TORV_Data/b.dat.part" + dead, true, false},  // not a file the launcher copies
      {"TORV_Data/a.dat.partial", false, false},
      {"TORV_Data/a.dat.part", false, false},
      {"TORV_Data/a.dat.part0", false, false},
      {"TORV_Data/a.dat.part" + dead + "x", false, false},
  };
  TempDir dir;
  const std::string game = dir.sub("game");
  for (const Case& c : cases)
    ASSERT_TRUE(writeFile(game + "/" + c.name, "partial"));
  ASSERT_TRUE(writeFile(game + "/TORV_Data/a.dat", "complete"));
  // Counts the cases marked removed: three here.
  int expected = 0;
  for (const Case& c : cases)
    expected += c.removed;
  // The return value is the number of copies removed; "../x" is listed among the known targets yet
  // changes nothing in the count.
  EXPECT_EQ(removeStalePartialCopies(game, {"TORV_Data/a.dat", "version_map.txt", "../x"}),
            expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileExists(game + "/" + c.name), !c.removed);
    // isPartialCopyName judges the name alone: the live-process copy and the copy of an unlisted
    // file still have the copy form.
    EXPECT_EQ(isPartialCopyName(game + "/" + c.name), c.copyName);
  }
  // The complete file beside its copies survives the sweep.
  EXPECT_EQ(readFile(game + "/TORV_Data/a.dat"), "complete");
}

TEST(FileMovesTest, MoveIntoPlaceReplacesAndKeepsExecutables) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.sub("update/TORV.exe"), "new game"));
  ASSERT_TRUE(writeFile(dir.sub("game/TORV.exe"), "old game"));
  // Starts at -1 so the later ENOENT check can only pass if the failing call wrote it.
  int error = -1;
  ASSERT_TRUE(moveIntoPlace(dir.sub("update/TORV.exe"), dir.sub("game/TORV.exe"), error));
  EXPECT_EQ(readFile(dir.sub("game/TORV.exe")), "new game");
  EXPECT_FALSE(fileExists(dir.sub("update/TORV.exe")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("game/TORV.exe").c_str(), &st), 0);
  // The moved file is expected to end with mode 0755, whatever mode it had in the update folder.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A missing source fails with its error number and leaves the target alone.
  EXPECT_FALSE(moveIntoPlace(dir.sub("update/gone"), dir.sub("game/TORV.exe"), error, [](int) {}));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(readFile(dir.sub("game/TORV.exe")), "new game");
}

TEST(FileMovesTest, UnsafeManifestNamesHaveNoProductPath) {
  // Climbing out, absolute paths, backslashes, the empty name and an empty path segment all give
  // an empty result; a space inside a name is still accepted.
  for (const char* name : {"../escape", "/etc/passwd", "a/../../b", "a\\b", "", "a//b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(productPath("/games/x", name), "");
  }
  EXPECT_EQ(productPath("/games/x", "TORV_Data/a b.dat"), "/games/x/TORV_Data/a b.dat");
}

}  // namespace
}  // namespace arden::workflow
