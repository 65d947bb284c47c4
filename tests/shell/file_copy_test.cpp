// Whole-file copies that never leave half a file, and the launcher's copy into the user's folder.

#include "shell/file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "shell/user_copy.h"
#include "shell_test_support.h"

namespace arden::test {
namespace {

namespace fs = std::filesystem;

// Only the permission bits are compared; a failed stat gives 0, so a missing file shows as mode 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(FileCopy, CopyReplacesTheTargetWithTheGivenMode) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.sub("new"), "new bytes"));
  ASSERT_TRUE(writeFile(dir.sub("target"), "old"));
  std::string error;
  // The given mode is applied to the target whatever the source file's mode was.
  ASSERT_TRUE(copyFileAtomically(dir.sub("new"), dir.sub("target"), 0755, &error)) << error;
  EXPECT_EQ(readFile(dir.sub("target")), "new bytes");
  EXPECT_EQ(modeOf(dir.sub("target")), 0755u);
}

TEST(FileCopy, AFailedCopyLeavesTheTargetAsItWas) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.sub("target"), "old"));
  std::string error;
  // A missing source fails, and the error names the source path.
  EXPECT_FALSE(copyFileAtomically(dir.sub("missing"), dir.sub("target"), 0644, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  // A folder given as the source also fails.
  EXPECT_FALSE(copyFileAtomically(dir.path(), dir.sub("target"), 0644, &error));
  EXPECT_EQ(readFile(dir.sub("target")), "old");
  // After both failures the folder holds only the target, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileCopy, ListNamesMustStayInsideTheirFolder) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {{"cef/libweb.so", true}, {"a.pak", true}, {"", false},
               {"/etc/passwd", false},  {"../x", false}, {"cef/../../x", false},
               {"cef\\..\\x", false},   {"./a", false},  {"a..b", true}};
  // A name counts as plain only if it is relative, non-empty and free of "." and ".." parts, in
  // either slash form. "a..b" passes because ".." counts only as a whole part.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isPlainRelativeName(c.name), c.plain);
  }
}

TEST(UserCopy, FolderIsCopiedOnceWithItsExecutableLast) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.sub("system/launcher.exe"), "exe"));
  ::chmod(dir.sub("system/launcher.exe").c_str(), 0555);
  ASSERT_TRUE(writeFile(dir.sub("system/launcher_version_map.txt"), "{}"));
  ASSERT_TRUE(writeFile(dir.sub("system/cef/lib.so"), "lib"));
  ASSERT_TRUE(writeFile(dir.sub("user/launcher_version_map.txt"), "kept"));
  std::string error;
  ASSERT_TRUE(copyLauncherFolder(dir.sub("system"), dir.sub("user"), &error)) << error;
  EXPECT_EQ(readFile(dir.sub("user/launcher.exe")), "exe");
  // The source was made 0555, and the copy is still 0755.
  EXPECT_EQ(modeOf(dir.sub("user/launcher.exe")), 0755u);
  EXPECT_EQ(readFile(dir.sub("user/cef/lib.so")), "lib");
  // The user's copy may have updated itself since: nothing there is overwritten.
  EXPECT_EQ(readFile(dir.sub("user/launcher_version_map.txt")), "kept");
}

// A launcher folder with a manifest of the given version listing its files ("" for no manifest).
void writeLauncherFolder(const std::string& folder,
                         const std::string& version,
                         const std::string& content) {
  // The content tag goes into each file's bytes, so the test can tell which folder's files ended
  // up in the user's copy.
  ASSERT_TRUE(writeFile(folder + "/launcher.exe", "exe " + content));
  ::chmod((folder + "/launcher.exe").c_str(), 0755);
  ASSERT_TRUE(writeFile(folder + "/cef/lib.so", "lib " + content));
  if (version.empty())
    return;
  VersionMap map;
  map["launcher.exe"] = {md5Hex("exe " + content), 4};
  map["cef/lib.so"] = {md5Hex("lib " + content), 4};
  // The map is written together with the version that systemCopyIsNewer compares.
  ASSERT_TRUE(writeVersionMap(folder + "/launcher_version_map.txt", map, version));
}

TEST(UserCopy, ANewerSystemCopyRefreshesTheLauncherFilesAndKeepsTheUsersOwn) {
  struct Case {
    const char* name;
    const char* systemVersion;
    const char* userVersion;
    bool refreshed;
  } cases[] = {
      {"system copy newer", "1_2_0", "1_1_0", true},
      {"system copy newer in its last part", "1_1_3", "1_1_0", true},
      {"user copy without a manifest", "1_2_0", "", true},
      {"same version", "1_1_0", "1_1_0", false},
      {"user copy updated itself past the system copy", "1_1_0", "1_3_0", false},
      {"system copy without a manifest", "", "1_1_0", false},
  };
  // Versions are compared part by part, so "1_1_3" beats "1_1_0". A user copy without a manifest
  // counts as older. A system copy without a manifest never refreshes, and neither does a user
  // copy that is newer than the system copy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeLauncherFolder(dir.sub("system"), c.systemVersion, "system");
    // This file is in no manifest and is absent from the user folder, so it is copied in every
    // case.
    ASSERT_TRUE(writeFile(dir.sub("system/new_in_system.dat"), "new"));
    writeLauncherFolder(dir.sub("user"), c.userVersion, "user");
    // A file only the user folder has must survive both a refresh and a plain copy.
    ASSERT_TRUE(writeFile(dir.sub("user/save/EnvConfig.json"), "the user's settings"));
    // The user's manifest is saved so that it can be compared when no refresh should happen.
    const std::string userMap = readFile(dir.sub("user/launcher_version_map.txt"));

    EXPECT_EQ(systemCopyIsNewer(dir.sub("system"), dir.sub("user")), c.refreshed);
    std::string error;
    ASSERT_TRUE(copyLauncherFolder(dir.sub("system"), dir.sub("user"), &error)) << error;
    const char* expected = c.refreshed ? "system" : "user";
    EXPECT_EQ(readFile(dir.sub("user/launcher.exe")), std::string("exe ") + expected);
    EXPECT_EQ(modeOf(dir.sub("user/launcher.exe")), 0755u);
    EXPECT_EQ(readFile(dir.sub("user/cef/lib.so")), std::string("lib ") + expected);
    // On a refresh the user's manifest becomes the system's, which is why the last check finds
    // nothing newer.
    EXPECT_EQ(readFile(dir.sub("user/launcher_version_map.txt")),
              c.refreshed ? readFile(dir.sub("system/launcher_version_map.txt")) : userMap);
    EXPECT_EQ(readFile(dir.sub("user/new_in_system.dat")), "new");
    EXPECT_EQ(readFile(dir.sub("user/save/EnvConfig.json")), "the user's settings");
    // Afterwards the copy is as new as the system's: the next start leaves it alone.
    EXPECT_FALSE(systemCopyIsNewer(dir.sub("system"), dir.sub("user")));
  }
}

TEST(UserCopy, FolderFollowsTheDataHome) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.sub("data").c_str(), 1);
  // An absolute XDG_DATA_HOME is used as given.
  EXPECT_EQ(userLauncherFolder(), dir.sub("data") + "/ardenvale-launcher");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("HOME", dir.sub("home").c_str(), 1);
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to HOME/.local/share.
  EXPECT_EQ(userLauncherFolder(), dir.sub("home") + "/.local/share/ardenvale-launcher");
}

}  // namespace
}  // namespace arden::test
