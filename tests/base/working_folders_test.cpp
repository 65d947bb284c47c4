/*
 * Checks the fixed relative folders, and that the executable folder is the absolute, slash-ended
 * folder of this very test binary. It also checks that a later change of the current directory
 * leaves that folder unchanged, and that the default game folder sits inside it.
 */
#include "base/working_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace arden {
namespace {

TEST(WorkingFoldersTest, RelativeFoldersAreFixed) {
  EXPECT_EQ(launcherFolder(), ".");
  EXPECT_EQ(saveFolder(), "./save");
  EXPECT_EQ(updateFolder(), "./update");
  EXPECT_EQ(exceptionFolder(), "./exception");
  EXPECT_EQ(preDownloadFolder(), "./update/predownload");
}

TEST(WorkingFoldersTest, ExecutableFolderHoldsThisTestBinaryAndEndsWithSlash) {
  const std::string& folder = executableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  // The binary is expected to be named base_tests, and canonical() resolves the link under /proc,
  // so the two paths compare equal only if the folder is the real one.
  EXPECT_EQ(std::filesystem::path(folder + "base_tests"),
            std::filesystem::canonical("/proc/self/exe"));
  // Changing the current directory does not move it.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path("/");
  EXPECT_EQ(executableFolder(), folder);
  // Restores the directory so later tests in this binary still run from where they started.
  std::filesystem::current_path(before);
}

TEST(WorkingFoldersTest, DefaultGameFolderKeepsItsBlank) {
  // The space in the folder name is expected exactly as written, with no escaping or replacement.
  EXPECT_EQ(defaultGameFolder(), executableFolder() + "Ardenvale Game");
}

}  // namespace
}  // namespace arden
