// The publisher's tool end to end: two generated releases become a content tree whose patches,
// applied by the launcher's own code to the old release, give the files of the new manifest.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "patch/patch_applier.h"
#include "patch/patch_maker.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

int runArden(const std::string& arguments) {
  const std::string command = std::string(ARDEN_TOOL) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string engine = randomBytes(300000, 21);
    const std::string assets = wordySource(400000, 22);
    writeFile(dir.file("v1/TORV.exe"), engine);
    writeFile(dir.file("v1/TORV_Data/level0.assets"), assets);
    writeFile(dir.file("v1/TORV_Data/same.bin"), randomBytes(10000, 23));
    writeFile(dir.file("v1/tiny.txt"), "abc");
    writeFile(dir.file("v1/gone.txt"), "removed in v2");
    writeFile(dir.file("v1/version_map.txt"), "{}");

    std::string engine2 = engine;
    engine2.insert(1000, "patched code");
    std::string assets2 = assets;
    assets2.replace(200000, 5000, randomBytes(3000, 24));
    writeFile(dir.file("v2/TORV.exe"), engine2);
    writeFile(dir.file("v2/TORV_Data/level0.assets"), assets2);
    writeFile(dir.file("v2/TORV_Data/same.bin"), readFile(dir.file("v1/TORV_Data/same.bin")));
    writeFile(dir.file("v2/tiny.txt"), "xyz");  // any patch is larger than three bytes
    writeFile(dir.file("v2/TORV_Data/new.bin"), randomBytes(5000, 25));
  }

  TempDir dir;
};

TEST_F(Publish, PatchesRebuildTheNewRelease) {
  ASSERT_EQ(0, runArden("publish --release " + dir.file("v2") + " --version 1_0_2 --previous " +
                        dir.file("v1") + ":1_0_1 --out " + dir.file("tree")));
  VersionMap manifest, list;
  std::string error;
  ASSERT_TRUE(loadVersionMap(dir.file("tree/version_map.txt"), manifest, error)) << error;
  EXPECT_EQ("1_0_2", readManifestVersion(dir.file("tree/version_map.txt"), ""));
  EXPECT_EQ(5u, manifest.size());
  for (const auto& [name, entry] : manifest) {
    SCOPED_TRACE(name);
    FileDigest served;
    ASSERT_TRUE(fileMd5(dir.file("tree/" + name), served));
    EXPECT_EQ(entry.md5, served.md5);
    EXPECT_EQ(entry.size, served.size);
  }

  const std::string patchDir = dir.file("tree/patchs/1_0_1/");
  ASSERT_TRUE(loadVersionMap(patchDir + "patch_list.txt", list, error)) << error;
  std::vector<std::string> listed;
  for (const auto& [name, entry] : list)
    listed.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"TORV.exe", "TORV_Data/level0.assets"}), listed);
  for (const auto& [name, entry] : list) {
    SCOPED_TRACE(name);
    FileDigest patchDigest, result;
    ASSERT_TRUE(fileMd5(patchDir + name + ".patch", patchDigest));
    EXPECT_EQ(entry.md5, patchDigest.md5);
    EXPECT_EQ(entry.size, patchDigest.size);
    EXPECT_LT(entry.size, manifest.at(name).size);
    int detail = 0;
    ASSERT_EQ(0, applyPatchStreaming(dir.file("v1/" + name), dir.file("s"),
                                     patchDir + name + ".patch", detail));
    ASSERT_TRUE(fileMatchesMd5(dir.file("s"), manifest.at(name).md5, result));
    ASSERT_EQ(
        0, applyPatchInMemory(dir.file("v1/" + name), dir.file("m"), patchDir + name + ".patch"));
    ASSERT_TRUE(fileMatchesMd5(dir.file("m"), manifest.at(name).md5, result));
  }
  EXPECT_FALSE(fileExists(patchDir + "tiny.txt.patch"));
  EXPECT_FALSE(fileExists(patchDir + "TORV_Data/same.bin.patch"));
  EXPECT_FALSE(fileExists(patchDir + "TORV_Data/new.bin.patch"));
}

TEST_F(Publish, ProbeFileAndSuffixes) {
  // TORV.exe unchanged: the probe patch still exists, unlisted, and is a patch onto itself.
  writeFile(dir.file("v2/TORV.exe"), readFile(dir.file("v1/TORV.exe")));
  ASSERT_EQ(0, runArden("publish --release " + dir.file("v2") + " --version 1_0_2 --previous " +
                        dir.file("v1") + ":1_0_1 --out " + dir.file("a")));
  VersionMap list;
  std::string error;
  ASSERT_TRUE(loadVersionMap(dir.file("a/patchs/1_0_1/patch_list.txt"), list, error));
  EXPECT_EQ(0u, list.count("TORV.exe"));
  int detail = 0;
  ASSERT_EQ(0, applyPatchStreaming(dir.file("v1/TORV.exe"), dir.file("p"),
                                   dir.file("a/patchs/1_0_1/TORV.exe.patch"), detail));
  EXPECT_EQ(readFile(dir.file("v1/TORV.exe")), readFile(dir.file("p")));

  ASSERT_EQ(0, runArden("publish --release " + dir.file("v2") + " --version 1_0_2 --previous " +
                        dir.file("v1") + ":1_0_1 --out " + dir.file("b") + " --suffix .vmdiff"));
  EXPECT_TRUE(fileExists(dir.file("b/patchs/1_0_1/TORV_Data/level0.assets.vmdiff")));
  EXPECT_FALSE(fileExists(dir.file("b/patchs/1_0_1/TORV_Data/level0.assets.patch")));
  EXPECT_FALSE(fileExists(dir.file("b/patchs/1_0_1/TORV.exe.patch")));
}

TEST_F(Publish, LauncherManifestAndBase) {
  ASSERT_EQ(0, runArden("publish --launcher --release " + dir.file("v2") +
                        " --version 1.0.1 --previous " + dir.file("v1") + ":1.0.0 --out " +
                        dir.file("l")));
  EXPECT_EQ("1.0.1", readManifestVersion(dir.file("l/launcher_version_map.txt"), ""));
  EXPECT_FALSE(fileExists(dir.file("l/version_map.txt")));
  EXPECT_TRUE(fileExists(dir.file("l/patchs/1_0_0/patch_list.txt")));
  EXPECT_TRUE(fileExists(dir.file("l/patchs/1_0_0/TORV_Data/level0.assets.patch")));
}

TEST_F(Publish, CommandLineErrors) {
  struct Case {
    std::string arguments;
    int exitCode;
  };
  const Case cases[] = {
      {"publish --help", 0},
      {"publish --release " + dir.file("v2") + " --out " + dir.file("o"), 2},
      {"publish --release " + dir.file("v2") + " --version ../x --out " + dir.file("o"), 2},
      {"publish --release " + dir.file("v2") + " --version 1 --out " + dir.file("o") +
           " --suffix .diff",
       2},
      {"publish --release " + dir.file("v2") + " --version 2 --previous nocolon --out " +
           dir.file("o"),
       2},
      {"publish --release " + dir.file("absent") + " --version 1 --out " + dir.file("o"), 1},
      {"patch", 2},
      {"patch make a b", 2},
      {"patch apply " + dir.file("v1/tiny.txt") + " " + dir.file("o2") + " " +
           dir.file("v1/tiny.txt"),
       1},
      {"patch apply --streaming " + dir.file("v1/tiny.txt") + " " + dir.file("o2") + " " +
           dir.file("v1/tiny.txt"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(c.exitCode, runArden(c.arguments));
  }
}

TEST_F(Publish, PatchCommandRoundTrip) {
  const std::string a = dir.file("v1/TORV_Data/level0.assets");
  const std::string b = dir.file("v2/TORV_Data/level0.assets");
  ASSERT_EQ(0, runArden("patch make " + a + " " + b + " " + dir.file("x.patch")));
  ASSERT_EQ(0, runArden("patch apply " + a + " " + dir.file("m") + " " + dir.file("x.patch")));
  ASSERT_EQ(0, runArden("patch apply " + a + " " + dir.file("s") + " " + dir.file("x.patch") +
                        " --streaming"));
  EXPECT_EQ(readFile(b), readFile(dir.file("m")));
  EXPECT_EQ(readFile(b), readFile(dir.file("s")));
}

}  // namespace
}  // namespace arden
