// The publisher's tool end to end: two generated releases become a content tree whose patches,
// applied by the launcher's own code to the old release, give the files of the new manifest.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "patch/patch_applier.h"
#include "patch/patch_maker.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

// Exit code and everything the tool printed.
struct ToolRun {
  // Stays -1 when the pipe cannot be opened or the tool did not end with a normal exit.
  int code = -1;
  std::string out;
};

ToolRun runArdenOutput(const std::string& arguments) {
  ToolRun run;
  // Standard error is merged into the pipe, so the error messages end up in out where the tests
  // search them.
  const std::string command = std::string(ARDEN_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return run;
  char buffer[4096];
  size_t n = 0;
  // Reads until end of file before pclose, so all output is collected and the tool is not left
  // blocked on a full pipe.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.out.append(buffer, n);
  const int status = pclose(pipe);
  // pclose returns a wait status, which is decoded like waitpid's; a tool killed by a signal
  // yields -1.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Each search resumes one byte after the previous hit, so matches may overlap: "aa" counts twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++count;
  return count;
}

int runArden(const std::string& arguments) {
  // Output is thrown away and only the exit code decoded from system's wait status is returned, -1
  // if the tool did not exit normally.
  const std::string command = std::string(ARDEN_TOOL) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Publish : public ::testing::Test {
 protected:
  // Builds two releases: v2 inserts text into TORV.exe, replaces 5000 bytes of level0.assets with
  // 3000 new ones, keeps same.bin, rewrites tiny.txt, drops gone.txt and version_map.txt, and adds
  // new.bin.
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
    // Copied from v1's file rather than generated again, so its bytes are identical and it needs
    // no patch.
    writeFile(dir.file("v2/TORV_Data/same.bin"), readFile(dir.file("v1/TORV_Data/same.bin")));
    writeFile(dir.file("v2/tiny.txt"), "xyz");  // any patch is larger than three bytes
    writeFile(dir.file("v2/TORV_Data/new.bin"), randomBytes(5000, 25));
  }

  // Publishes v2 with v1 as the previous release into tree and checks every file and patch.
  void checkPublishedTree(const std::string& option, const std::string& tree, bool compact);

  // A fresh folder for each test, since gtest builds a new fixture object per test.
  TempDir dir;
};

TEST_F(Publish, PatchesRebuildTheNewRelease) {
  // The run without an option is expected to write the standard container, the same as the
  // explicit standard run.
  struct Case {
    const char* option;
    const char* tree;
    bool compact;
  } cases[] = {
      {"", "tree", false},
      {" --patch-format standard", "tree-standard", false},
      {" --patch-format compact", "tree-compact", true},
  };
  for (const Case& c : cases) {
    // A fatal assertion inside checkPublishedTree returns only from that helper, so the loop still
    // goes on to the next format, with this trace naming the option that failed.
    SCOPED_TRACE(c.option);
    checkPublishedTree(c.option, c.tree, c.compact);
  }
}

void Publish::checkPublishedTree(const std::string& option, const std::string& tree, bool compact) {
  // Publishes v2 as 1_0_2 against v1 as 1_0_1; the patches go under patchs/1_0_1, named after the
  // previous version.
  ASSERT_EQ(0, runArden("publish --release " + dir.file("v2") + " --version 1_0_2 --previous " +
                        dir.file("v1") + ":1_0_1 --out " + dir.file(tree) + option));
  VersionMap manifest, list;
  std::string error;
  ASSERT_TRUE(loadVersionMap(dir.file(tree + "/version_map.txt"), manifest, error)) << error;
  EXPECT_EQ("1_0_2", readManifestVersion(dir.file(tree + "/version_map.txt"), ""));
  // Five entries: v2 holds TORV.exe, level0.assets, same.bin, tiny.txt and new.bin, and has
  // neither gone.txt nor a version_map.txt of its own.
  EXPECT_EQ(5u, manifest.size());
  // Every file served in the tree must match the manifest's md5 and size.
  for (const auto& [name, entry] : manifest) {
    SCOPED_TRACE(name);
    FileDigest served;
    ASSERT_TRUE(fileMd5(dir.file(tree + "/" + name), served));
    EXPECT_EQ(entry.md5, served.md5);
    EXPECT_EQ(entry.size, served.size);
  }

  const std::string patchDir = dir.file(tree + "/patchs/1_0_1/");
  ASSERT_TRUE(loadVersionMap(patchDir + "patch_list.txt", list, error)) << error;
  std::vector<std::string> listed;
  for (const auto& [name, entry] : list)
    listed.push_back(name);
  // Only the two files whose changes make a worthwhile patch are listed, compared in the map's
  // iteration order.
  EXPECT_EQ((std::vector<std::string>{"TORV.exe", "TORV_Data/level0.assets"}), listed);
  for (const auto& [name, entry] : list) {
    SCOPED_TRACE(name);
    FileDigest patchDigest, result;
    ASSERT_TRUE(fileMd5(patchDir + name + ".patch", patchDigest));
    EXPECT_EQ(entry.md5, patchDigest.md5);
    EXPECT_EQ(entry.size, patchDigest.size);
    // A listed patch must be smaller than the new file it rebuilds.
    EXPECT_LT(entry.size, manifest.at(name).size);
    // The container is told by its first bytes.
    EXPECT_EQ(compact, readFile(patchDir + name + ".patch")
                               .rfind("\x89"
                                      "ARDZ",
                                      0) == 0);
    int detail = 0;
    // Both appliers run on the same patch from the old release, and each output is checked against
    // the manifest's md5.
    ASSERT_EQ(0, applyPatchStreaming(dir.file("v1/" + name), dir.file("s"),
                                     patchDir + name + ".patch", detail));
    ASSERT_TRUE(fileMatchesMd5(dir.file("s"), manifest.at(name).md5, result));
    ASSERT_EQ(
        0, applyPatchInMemory(dir.file("v1/" + name), dir.file("m"), patchDir + name + ".patch"));
    ASSERT_TRUE(fileMatchesMd5(dir.file("m"), manifest.at(name).md5, result));
  }
  // tiny.txt gets no patch because any patch would be larger than its three bytes, same.bin is
  // unchanged, and new.bin has no old version to patch.
  EXPECT_FALSE(fileExists(patchDir + "tiny.txt.patch"));
  EXPECT_FALSE(fileExists(patchDir + "TORV_Data/same.bin.patch"));
  EXPECT_FALSE(fileExists(patchDir + "TORV_Data/new.bin.patch"));
}

TEST_F(Publish, ProbeFileAndSuffixes) {
  // TORV.exe unchanged: the probe patch still exists, unlisted, and is a patch onto itself.
  writeFile(dir.file("v2/TORV.exe"), readFile(dir.file("v1/TORV.exe")));
  // Publishes into folder a with TORV.exe made identical in both releases.
  ASSERT_EQ(0, runArden("publish --release " + dir.file("v2") + " --version 1_0_2 --previous " +
                        dir.file("v1") + ":1_0_1 --out " + dir.file("a")));
  VersionMap list;
  std::string error;
  ASSERT_TRUE(loadVersionMap(dir.file("a/patchs/1_0_1/patch_list.txt"), list, error));
  // The unchanged file is left out of the patch list even though its probe patch is written.
  EXPECT_EQ(0u, list.count("TORV.exe"));
  int detail = 0;
  // Applying the probe patch to the old file must reproduce that file byte for byte.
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
  // In launcher mode the manifest is launcher_version_map.txt instead of version_map.txt, and the
  // previous version 1.0.0 gets the patch folder 1_0_0.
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
  // Expected codes: 0 for help; 2 for usage mistakes such as a missing version, a version
  // containing a path, the .diff suffix, a previous release without a colon, missing patch
  // arguments or an unknown format; 1 when the work itself fails, such as an absent release or a
  // plain text file given as the patch.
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
      {"publish --release " + dir.file("absent") + " --version 1_0_1 --out " + dir.file("o"), 1},
      {"patch", 2},
      {"patch make a b", 2},
      {"patch make a b c --format zip", 2},
      {"publish --release " + dir.file("v2") + " --version 1_0_1 --out " + dir.file("o") +
           " --patch-format zip",
       2},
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

// Mistakes a publisher makes are refused before anything is written, with a message that names
// the problem; the tree keeps what players are served.
TEST_F(Publish, MistakesAreRefusedBeforeTheTreeChanges) {
  // Published once; its manifest text is kept so that every refused run can be shown to leave it
  // byte for byte unchanged.
  const std::string tree = dir.file("tree");
  ASSERT_EQ(0, runArden("publish --release " + dir.file("v2") + " --version 1_0_2 --previous " +
                        dir.file("v1") + ":1_0_1 --out " + tree));
  const std::string manifest = readFile(tree + "/version_map.txt");
  ASSERT_EQ(0, runArden("keygen " + dir.file("key.pem") + " " + dir.file("key.pub")));
  // Makes the new private key readable by others, which the signing case below must refuse.
  ASSERT_EQ(0, ::chmod(dir.file("key.pem").c_str(), 0644));
  // Gives v1b a TORV.exe that differs from the one published in the tree, for the case that names
  // v1b as the previous release.
  writeFile(dir.file("v1b/TORV.exe"), "not what was shipped as 1_0_1");
  struct Case {
    const char* what;
    std::string arguments;
    const char* named;  // what the message must name
  } cases[] = {
      {"a word as version", "--release " + dir.file("v2") + " --version banana --out " + tree,
       "three decimal numbers"},
      {"a dotted game version", "--release " + dir.file("v2") + " --version 1.4.2 --out " + tree,
       "three decimal numbers"},
      {"a sign in a part", "--release " + dir.file("v2") + " --version 1_-1_3 --out " + tree,
       "three decimal numbers"},
      {"an older version over a newer tree",
       "--release " + dir.file("v1") + " --version 1_0_1 --out " + tree, "--allow-older"},
      {"older in the third number",
       "--release " + dir.file("v1") + " --version 1_9_0 --out " + tree, "--allow-older"},
      {"the tree's version with other files",
       "--release " + dir.file("v1") + " --version 1_0_2 --out " + tree, "already published"},
      {"a previous release that was not shipped as that version",
       "--release " + dir.file("v2") + " --version 1_0_3 --previous " + dir.file("v1b") +
           ":1_0_2 --out " + tree,
       "not what was published as version 1_0_2"},
      {"the output inside the release",
       "--release " + dir.file("v2") + " --version 1_0_3 --out " + dir.file("v2/out"),
       "inside the release folder"},
      {"a private key others can read",
       "--release " + dir.file("v2") + " --version 1_0_3 --out " + tree + " --sign-key " +
           dir.file("key.pem"),
       "can be read by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = runArdenOutput("publish " + c.arguments);
    // Each mistake must exit with 2, print the expected phrase, leave the manifest untouched and
    // never create v2/out.
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.out.find(c.named), std::string::npos) << run.out;
    EXPECT_EQ(readFile(tree + "/version_map.txt"), manifest);
    EXPECT_FALSE(fileExists(dir.file("v2/out")));
  }
  // What may be done on purpose: the same release again, a roll-back asked for, a newer version.
  EXPECT_EQ(0, runArden("publish --release " + dir.file("v2") + " --version 1_0_2 --out " + tree));
  // Going back to 1_0_1 is accepted once --allow-older is given, and the manifest then reports
  // 1_0_1.
  EXPECT_EQ(0, runArden("publish --release " + dir.file("v1") +
                        " --version 1_0_1 --allow-older --out " + tree));
  EXPECT_EQ("1_0_1", readManifestVersion(tree + "/version_map.txt", ""));
  EXPECT_EQ(0, runArden("publish --release " + dir.file("v2") + " --version 1_0_3 --previous " +
                        dir.file("v1") + ":1_0_1 --out " + tree));
  EXPECT_EQ("1_0_3", readManifestVersion(tree + "/version_map.txt", ""));
  // A launcher's dotted versions follow the same order.
  const std::string launcherTree = dir.file("l");
  // 1.0.10 is published first so that 1.0.9, which sorts higher as text, must be refused by
  // comparing the numbers.
  ASSERT_EQ(0, runArden("publish --launcher --release " + dir.file("v2") +
                        " --version 1.0.10 --out " + launcherTree));
  const ToolRun older = runArdenOutput("publish --launcher --release " + dir.file("v1") +
                                       " --version 1.0.9 --out " + launcherTree);
  EXPECT_EQ(older.code, 2) << older.out;
  // The refusal names the launcher manifest exactly once.
  EXPECT_EQ(occurrences(older.out, "launcher_version_map.txt"), 1u) << older.out;
}

TEST_F(Publish, PatchCommandRoundTrip) {
  const std::string a = dir.file("v1/TORV_Data/level0.assets");
  const std::string b = dir.file("v2/TORV_Data/level0.assets");
  // Both the default and the compact format go through the command line; apply is given no format,
  // and the compact patch must rebuild the file as well.
  for (const char* format : {"", " --format compact"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(0, runArden("patch make " + a + " " + b + " " + dir.file("x.patch") + format));
    ASSERT_EQ(0, runArden("patch apply " + a + " " + dir.file("m") + " " + dir.file("x.patch")));
    // The --streaming flag comes after the positional arguments and is still accepted.
    ASSERT_EQ(0, runArden("patch apply " + a + " " + dir.file("s") + " " + dir.file("x.patch") +
                          " --streaming"));
    EXPECT_EQ(readFile(b), readFile(dir.file("m")));
    EXPECT_EQ(readFile(b), readFile(dir.file("s")));
  }
}

}  // namespace
}  // namespace arden
