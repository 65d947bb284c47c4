// `arden manifest make|diff` as a publisher runs them.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

// code stays -1 when popen fails or the process does not exit normally; out holds the captured
// output.
struct CommandResult {
  int code = -1;
  std::string out;
};

// out receives standard output, and standard error too with withErrors.
CommandResult arden(const std::string& args, bool withErrors = false) {
  CommandResult run;
  // The program path is single-quoted for the shell, and standard error goes to /dev/null unless
  // withErrors merges it into the pipe.
  const std::string command =
      std::string("'") + ARDEN_EXE + "' " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return run;
  char buffer[4096];
  size_t n;
  // Reads until the output ends; pclose then waits for the process and returns its status.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.out.append(buffer, n);
  int status = ::pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ManifestCli, MakeListsEveryFileExceptItsOwnOutput) {
  TempFolder dir;
  ASSERT_TRUE(createFolderChain(dir.file("game/TORV_Data/Sub dir")));
  ASSERT_TRUE(writeWholeFile(dir.file("game/TORV.exe"), "exe"));
  ASSERT_TRUE(writeWholeFile(dir.file("game/TORV_Data/Sub dir/a.bin"), "a"));
  // The manifest is written inside the folder it lists.
  const std::string out = dir.file("game/version_map.txt");
  ASSERT_EQ(
      arden("manifest make '" + dir.file("game") + "' --version 2_0_1 --out '" + out + "'").code,
      0);
  // A second run must not list the manifest the first run wrote.
  ASSERT_EQ(
      arden("manifest make '" + dir.file("game") + "' --version 2_0_1 --out '" + out + "'").code,
      0);
  // Only the two game files are listed, not the version_map.txt from the first run; names are
  // relative, with forward slashes and spaces kept.
  VersionMap map;
  std::string error;
  ASSERT_TRUE(loadVersionMap(out, map, error)) << error;
  EXPECT_EQ(map, (VersionMap{{"TORV.exe", {md5Hex("exe"), 3}},
                             {"TORV_Data/Sub dir/a.bin", {md5Hex("a"), 1}}}));
  EXPECT_EQ(readManifestVersion(out, ""), "2_0_1");
}

TEST(ManifestCli, DiffReportsFetchAndLocalOnlyAsJson) {
  TempFolder dir;
  ASSERT_TRUE(writeVersionMap(dir.file("old"),
                              {{"keep", {md5Hex("k"), 1}}, {"gone", {md5Hex("g"), 1}}}, "1_0_0"));
  ASSERT_TRUE(writeVersionMap(dir.file("new"),
                              {{"keep", {md5Hex("k"), 1}}, {"new", {md5Hex("n"), 5}}}, "1_0_1"));
  CommandResult run =
      arden("manifest diff '" + dir.file("old") + "' '" + dir.file("new") + "' --json");
  ASSERT_EQ(run.code, 0);
  Json::Value root;
  std::string errors;
  ASSERT_TRUE(parseJson(run.out, root, errors)) << errors;
  // "fetch" is keyed by the names to download and "fetch_bytes" sums their sizes (5); "local_only"
  // lists names found only in the old map. "keep", identical in both maps, appears in neither.
  EXPECT_EQ(root["fetch"].getMemberNames(), std::vector<std::string>{"new"});
  EXPECT_EQ(root["fetch_bytes"].asInt64(), 5);
  ASSERT_EQ(root["local_only"].size(), 1u);
  EXPECT_EQ(root["local_only"][0].asString(), "gone");
}

TEST(ManifestCli, ExitCodesSayWhatWentWrong) {
  TempFolder dir;
  // A manifest that names "../x" must fail to load, giving code 1.
  ASSERT_TRUE(writeWholeFile(dir.file("bad"), R"({"list":{"../x":{}}})"));
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"manifest --help", 0},
      {"manifest", 2},
      {"manifest make", 2},
      {"manifest make '" + dir.path() + "'", 2},
      {"manifest make '" + dir.file("absent") + "' --version 1", 1},
      {"manifest diff '" + dir.file("bad") + "' '" + dir.file("bad") + "'", 1},
      {"manifest frobnicate", 2},
      {"nosuchcommand", 2},
  };
  // 0 for help; 2 for usage errors such as missing arguments, a missing --version or an unknown
  // word; 1 for failures while running.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(arden(c.args).code, c.code);
  }
}

// Wraps a path in single quotes for the shell command.
std::string quote(const std::string& path) {
  return "'" + path + "'";
}

// An ASSERT failure in this void helper ends only the helper; the calling test goes on.
void put(const std::string& path, const std::string& content) {
  std::string folder, name;
  splitPath(path, folder, name);
  ASSERT_TRUE(createFolderChain(folder));
  ASSERT_TRUE(writeWholeFile(path, content));
}

// EXPECT here lets a failed load return an empty map, so the caller's comparison fails as well.
VersionMap loadMap(const std::string& path) {
  VersionMap map;
  std::string error;
  EXPECT_TRUE(loadVersionMap(path, map, error)) << error;
  return map;
}

TEST(ManifestCli, MakeFollowsLinksInsideTheFolderAndRefusesOthersByName) {
  TempFolder outside;
  put(outside.file("secret.bin"), "outside");
  struct Case {
    const char* name;
    const char* link;    // below the release folder
    std::string target;  // what the link points to
    int code;
    const char* message;  // in the output of a refusal
    VersionMap extra;     // listed besides data/a.bin when accepted
  } cases[] = {
      {"file link inside", "alias.bin", "data/a.bin", 0, "", {{"alias.bin", {md5Hex("a"), 1}}}},
      {"folder link inside", "linked", "data", 0, "", {{"linked/a.bin", {md5Hex("a"), 1}}}},
      {"absolute link inside", "abs.bin", "", 0, "", {{"abs.bin", {md5Hex("a"), 1}}}},
      {"link outside", "data/out.bin", outside.file("secret.bin"), 1, "data/out.bin", {}},
      {"link to the outside folder", "ext", outside.path(), 1, "ext", {}},
      {"dangling link", "gone.bin", "missing.bin", 1, "gone.bin", {}},
      {"link to its own folder", "data/again", ".", 1, "data/again", {}},
      {"link to the root", "data/up", "..", 1, "data/up", {}},
      {"link to itself", "self", "self", 1, "self", {}},
  };
  // Each case builds a fresh game folder holding data/a.bin plus one link.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string game = dir.file("game");
    put(game + "/data/a.bin", "a");
    // An empty target stands for the absolute path of data/a.bin inside the folder.
    const std::string target = c.target.empty() ? game + "/data/a.bin" : c.target;
    ASSERT_EQ(::symlink(target.c_str(), (game + "/" + c.link).c_str()), 0);
    const std::string out = dir.file("version_map.txt");
    CommandResult run =
        arden("manifest make " + quote(game) + " --version 1_0_1 --out " + quote(out), true);
    EXPECT_EQ(run.code, c.code) << run.out;
    // A refusal names the link path after a slash, says "symbolic link", exits 1 and writes no
    // manifest; this holds for dangling links, self-loops, "." and "..".
    if (c.code != 0) {
      EXPECT_NE(run.out.find(std::string("/") + c.message + ": symbolic link"), std::string::npos)
          << run.out;
      EXPECT_FALSE(fileExists(out));
      continue;
    }
    // An accepted link is listed under its own path, with a folder link giving linked/a.bin,
    // beside data/a.bin itself.
    VersionMap expected = c.extra;
    expected["data/a.bin"] = {md5Hex("a"), 1};
    EXPECT_EQ(loadMap(out), expected);
  }
}

TEST(ManifestCli, MakeTakesTheFolderHoweverItIsWrittenAndRefusesUnsafeNames) {
  TempFolder dir;
  put(dir.file("game/TORV.exe"), "exe");
  put(dir.file("game/Sub/b.bin"), "b");
  const VersionMap expected = {{"TORV.exe", {md5Hex("exe"), 3}}, {"Sub/b.bin", {md5Hex("b"), 1}}};
  // A trailing "/", "//" or "/./" must not change the relative names.
  for (const char* suffix : {"", "/", "//", "/./"}) {
    SCOPED_TRACE(suffix);
    const std::string out = dir.file("m.txt");
    ASSERT_EQ(arden("manifest make " + quote(dir.file("game") + suffix) +
                    " --version 1_0_1 --out " + quote(out))
                  .code,
              0);
    EXPECT_EQ(loadMap(out), expected);
  }
  // A backslash is a separator to the launcher, so such a name would be refused on download.
  put(dir.file("game/Sub/back\\slash.bin"), "x");
  // The backslash name makes the run exit 1, and the output quotes the name and says "refused".
  CommandResult run = arden("manifest make " + quote(dir.file("game")) + " --version 1_0_1", true);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("\"Sub/back\\slash.bin\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("refused"), std::string::npos) << run.out;
}

TEST(PublishCli, FollowsLinksInsideTheReleaseAndRefusesOthers) {
  TempFolder dir, outside;
  put(outside.file("secret.bin"), "outside");
  const std::string release = dir.file("release");
  put(release + "/TORV.exe", "exe");
  put(release + "/data/a.bin", "a");
  ASSERT_EQ(::symlink("data/a.bin", (release + "/alias.bin").c_str()), 0);
  const std::string args = "publish --release " + quote(release) + " --version 1_0_1 --out ";
  // alias.bin is listed with a.bin's digest, and reading it from the output folder gives a.bin's
  // bytes.
  ASSERT_EQ(arden(args + quote(dir.file("out"))).code, 0);
  EXPECT_EQ(loadMap(dir.file("out/version_map.txt")),
            (VersionMap{{"TORV.exe", {md5Hex("exe"), 3}},
                        {"data/a.bin", {md5Hex("a"), 1}},
                        {"alias.bin", {md5Hex("a"), 1}}}));
  std::string copied;
  ASSERT_TRUE(readWholeFile(dir.file("out/alias.bin"), copied));
  EXPECT_EQ(copied, "a");

  // One link leading outside makes the whole publish fail, with no version_map.txt written into
  // out2.
  ASSERT_EQ(::symlink(outside.file("secret.bin").c_str(), (release + "/data/leak.bin").c_str()), 0);
  CommandResult run = arden(args + quote(dir.file("out2")), true);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("data/leak.bin: symbolic link leads outside"), std::string::npos)
      << run.out;
  EXPECT_FALSE(fileExists(dir.file("out2/version_map.txt")));
}

TEST(PublishCli, LauncherPatchesCarryBothSuffixes) {
  TempFolder dir;
  // Large, alike files, so each patch is much smaller than its file.
  std::string oldBytes, newBytes;
  for (int i = 0; i < 4000; ++i)
    oldBytes += "line " + std::to_string(i) + " of the launcher\n";
  newBytes = oldBytes;
  // Changes four bytes at offset 1000 of roughly 100 KB of text.
  newBytes.replace(1000, 4, "LINE");
  put(dir.file("old/launcher.exe"), oldBytes);
  put(dir.file("new/launcher.exe"), newBytes);
  // Whichever --suffix is given, both patch names must exist under patchs/1_0_0, each matching the
  // MD5 that patch_list.txt records for launcher.exe.
  for (const char* suffix : {".patch", ".vmdiff"}) {
    SCOPED_TRACE(suffix);
    const std::string out = dir.file(std::string("out") + suffix);
    CommandResult run = arden("publish --launcher --release " + quote(dir.file("new")) +
                                  " --version 1.0.1 --previous " + quote(dir.file("old")) +
                                  ":1.0.0 --out " + quote(out) + " --suffix " + suffix,
                              true);
    ASSERT_EQ(run.code, 0) << run.out;
    // The previous version 1.0.0 is stored under the folder 1_0_0, with dots turned into
    // underscores.
    const VersionMap list = loadMap(out + "/patchs/1_0_0/patch_list.txt");
    ASSERT_EQ(list.count("launcher.exe"), 1u);
    for (const char* name : {"launcher.exe.patch", "launcher.exe.vmdiff"}) {
      SCOPED_TRACE(name);
      FileDigest digest;
      EXPECT_TRUE(
          fileMatchesMd5(out + "/patchs/1_0_0/" + name, list.at("launcher.exe").md5, digest));
    }
  }
}

}  // namespace
}  // namespace arden
