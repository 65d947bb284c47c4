/*
 * Checks mountPointOf and freeSpaceOf on a 16m tmpfs and on a temporary folder. The paths include
 * ones that do not exist yet and ones relative to the working directory. The empty path must give
 * no mount point, and freeSpaceOf must fail on it.
 */
#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <fstream>

#include "platform_test_util.h"

namespace arden {
namespace {

using testing::TempFolder;
using testing::TmpfsMount;

TEST(DiskSpaceTest, SmallTmpfsReportsItsMountPointAndRoom) {
  TmpfsMount tmpfs("16m");
  if (!tmpfs.mounted())
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const std::string missing = tmpfs.path() + "/Ardenvale Game/not/yet";
  EXPECT_EQ(mountPointOf(missing), tmpfs.path());
  EXPECT_EQ(mountPointOf(tmpfs.path()), tmpfs.path());
  int64_t before = 0;
  ASSERT_TRUE(freeSpaceOf(missing, before));
  // A 16m tmpfs should report more than 15 MiB and at most 16 MiB free before anything is written.
  EXPECT_GT(before, 15 * 1024 * 1024);
  EXPECT_LE(before, 16 * 1024 * 1024);
  { std::ofstream(tmpfs.path() + "/fill", std::ios::binary) << std::string(4 << 20, 'x'); }
  int64_t after = 0;
  ASSERT_TRUE(freeSpaceOf(tmpfs.path(), after));
  // Writing 4 MiB (4 << 20 bytes) must lower the free figure by at least that much.
  EXPECT_LE(after, before - (4 << 20));
}

TEST(DiskSpaceTest, RelativeAndMissingPathsUseTheNearestExistingFolder) {
  TempFolder folder;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const std::string mount = mountPointOf("save/none");
  // The working directory is restored at once, so later checks and tests resolve relative paths as
  // before.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(mount, mountPointOf(folder.path()));
  EXPECT_FALSE(mount.empty());
  struct statvfs vfs;
  ASSERT_EQ(statvfs(folder.path().c_str(), &vfs), 0);
  int64_t bytes = 0;
  ASSERT_TRUE(freeSpaceOf(folder.path() + "/a/b/c", bytes));
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(mountPointOf("/"), "/");
  EXPECT_EQ(mountPointOf(""), "");
  EXPECT_FALSE(freeSpaceOf("", bytes));
}

}  // namespace
}  // namespace arden
