// Taking files over from a pre-download folder, moving files into place, and unsafe names.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "workflow/file_moves.h"

namespace arden::workflow {
namespace {

using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

std::string record(const std::string& md5) {
  return R"({"md5":")" + md5 + R"(","infoList":[{"index":0,"begin":3,"end":9}]})";
}

TEST(FileMovesTest, TakeOverFromPreDownload) {
  const std::string full = "0123456789";
  const std::string md5 = md5Hex(full);
  enum Source { kNone, kComplete, kPartial };
  enum Target { kAbsent, kPartialSame, kPartialOther, kLooksComplete };
  struct Case {
    const char* name;
    Source source;
    Target target;
    bool verify;
    bool corruptSource;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir.sub("pre/2_0_2");
    const std::string update = dir.sub("update");
    const std::string name = "TORV_Data/level0";
    if (c.source == kComplete) {
      ASSERT_TRUE(writeFile(source + "/" + name, c.corruptSource ? full + "X" : full));
    }
    if (c.source == kPartial) {
      ASSERT_TRUE(writeFile(source + "/" + name, "012"));
      ASSERT_TRUE(writeFile(source + "/" + name + ".cfg", record(md5)));
    }
    if (c.target == kPartialSame || c.target == kPartialOther) {
      ASSERT_TRUE(writeFile(update + "/" + name, "01"));
      ASSERT_TRUE(writeFile(update + "/" + name + ".cfg",
                            record(c.target == kPartialSame ? md5 : md5Hex("other"))));
    }
    if (c.target == kLooksComplete) {
      ASSERT_TRUE(writeFile(update + "/" + name, "old"));
    }

    EXPECT_EQ(takeOverPreDownloaded(source, update, name, md5, c.verify), c.available);
    if (c.targetContent)
      EXPECT_EQ(readFile(update + "/" + name), c.targetContent);
    else
      EXPECT_FALSE(fileExists(update + "/" + name));
    EXPECT_EQ(fileExists(update + "/" + name + ".cfg"), c.targetRecord);
  }
}

TEST(FileMovesTest, MoveIntoPlaceReplacesAndKeepsExecutables) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.sub("update/TORV.exe"), "new game"));
  ASSERT_TRUE(writeFile(dir.sub("game/TORV.exe"), "old game"));
  int error = -1;
  ASSERT_TRUE(moveIntoPlace(dir.sub("update/TORV.exe"), dir.sub("game/TORV.exe"), error));
  EXPECT_EQ(readFile(dir.sub("game/TORV.exe")), "new game");
  EXPECT_FALSE(fileExists(dir.sub("update/TORV.exe")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("game/TORV.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A missing source fails with its error number and leaves the target alone.
  EXPECT_FALSE(moveIntoPlace(dir.sub("update/gone"), dir.sub("game/TORV.exe"), error, [](int) {}));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(readFile(dir.sub("game/TORV.exe")), "new game");
}

TEST(FileMovesTest, UnsafeManifestNamesHaveNoProductPath) {
  for (const char* name : {"../escape", "/etc/passwd", "a/../../b", "a\\b", "", "a//b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(productPath("/games/x", name), "");
  }
  EXPECT_EQ(productPath("/games/x", "TORV_Data/a b.dat"), "/games/x/TORV_Data/a b.dat");
}

}  // namespace
}  // namespace arden::workflow
