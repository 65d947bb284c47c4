// The generator modes of launcher.exe, run as a real process in a folder of its own.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

int runLauncher(const TempFolder& dir, const std::string& args) {
  std::filesystem::copy_file(LAUNCHER_EXE, dir.file("launcher.exe"),
                             std::filesystem::copy_options::overwrite_existing);
  // Started from another folder: the launcher must work in its own.
  // Without a display, so a command line that is a normal start ends at once instead of opening
  // a window.
  const std::string command =
      "cd / && env -u DISPLAY -u WAYLAND_DISPLAY '" + dir.file("launcher.exe") + "' " + args;
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void put(const TempFolder& dir, const std::string& path, const std::string& content) {
  std::string folder, name;
  splitPath(dir.file(path), folder, name);
  ASSERT_TRUE(createFolderChain(folder));
  ASSERT_TRUE(writeWholeFile(dir.file(path), content));
}

TEST(Generator, MakeVersionHashesLauncherFilesAndCefTree) {
  TempFolder dir;
  put(dir, "resources.zip", "zip");
  put(dir, "LomaN.ttf", "font");
  put(dir, "cef/Sub/x.dat", "x");
  put(dir, "cef/root.pak", "");
  put(dir, "unrelated.txt", "not listed");
  ASSERT_EQ(runLauncher(dir, "make_version 2_0_1"), 0);
  VersionMap map;
  std::string error;
  ASSERT_TRUE(loadVersionMap(dir.file("launcher_version_map.txt"), map, error)) << error;
  EXPECT_EQ(readManifestVersion(dir.file("launcher_version_map.txt"), ""), "2_0_1");
  FileDigest self;
  ASSERT_TRUE(fileMd5(dir.file("launcher.exe"), self));
  EXPECT_EQ(map, (VersionMap{{"launcher.exe", {self.md5, self.size}},
                             {"resources.zip", {md5Hex("zip"), 3}},
                             {"LomaN.ttf", {md5Hex("font"), 4}},
                             {"cef/Sub/x.dat", {md5Hex("x"), 1}},
                             {"cef/root.pak", {md5Hex(""), 0}}}));
}

TEST(Generator, DependenceManifestIsStableAndEmptyVersionMeansDefault) {
  TempFolder dir;
  put(dir, "dependence/b/c.bin", "c");
  put(dir, "dependence/a.bin", "a");
  ASSERT_EQ(runLauncher(dir, "make_dependence_version ''"), 0);
  std::string first, second;
  ASSERT_TRUE(readWholeFile(dir.file("dependence_version_map.txt"), first));
  EXPECT_EQ(readManifestVersion(dir.file("dependence_version_map.txt"), ""), "1.0.0");
  ASSERT_EQ(runLauncher(dir, "make_dependence_version ''"), 0);
  ASSERT_TRUE(readWholeFile(dir.file("dependence_version_map.txt"), second));
  EXPECT_EQ(first, second);
  EXPECT_LT(first.find("dependence/a.bin"), first.find("dependence/b/c.bin"));
}

TEST(Generator, LinksInsideTheFolderAreListedAndALinkOutsideWritesNoManifest) {
  TempFolder dir, outside;
  put(dir, "resources.zip", "zip");
  put(dir, "cef/real.pak", "pak");
  ASSERT_EQ(::symlink("real.pak", dir.file("cef/alias.pak").c_str()), 0);
  ASSERT_EQ(::symlink("../resources.zip", dir.file("cef/res.zip").c_str()), 0);
  ASSERT_EQ(runLauncher(dir, "make_version 2_0_1"), 0);
  VersionMap map;
  std::string error;
  ASSERT_TRUE(loadVersionMap(dir.file("launcher_version_map.txt"), map, error)) << error;
  EXPECT_EQ(map.at("cef/alias.pak"), (FileEntry{md5Hex("pak"), 3}));
  EXPECT_EQ(map.at("cef/res.zip"), (FileEntry{md5Hex("zip"), 3}));

  // A manifest missing a file must not be shipped, nor the older one left in its place.
  put(outside, "lib.so", "lib");
  ASSERT_EQ(::symlink(outside.file("lib.so").c_str(), dir.file("cef/lib.so").c_str()), 0);
  ASSERT_EQ(runLauncher(dir, "make_version 2_0_2"), 0);
  EXPECT_FALSE(fileExists(dir.file("launcher_version_map.txt")));
}

TEST(Generator, ModeWordsNeedExactlyThreeArguments) {
  TempFolder dir;
  put(dir, "resources.zip", "zip");
  // Both are normal starts, which need a graphical session.
  EXPECT_EQ(runLauncher(dir, "make_version 2_0_1 extra"), 1);
  EXPECT_EQ(runLauncher(dir, "Make_Version 2_0_1"), 1);
  EXPECT_FALSE(fileExists(dir.file("launcher_version_map.txt")));
}

}  // namespace
}  // namespace arden
