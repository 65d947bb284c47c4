// `arden manifest make|diff` as a publisher runs them.

#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

struct CommandResult {
  int code = -1;
  std::string out;
};

CommandResult arden(const std::string& args) {
  CommandResult run;
  const std::string command = std::string("'") + ARDEN_EXE + "' " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return run;
  char buffer[4096];
  size_t n;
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
  const std::string out = dir.file("game/version_map.txt");
  ASSERT_EQ(
      arden("manifest make '" + dir.file("game") + "' --version 2_0_1 --out '" + out + "'").code,
      0);
  // A second run must not list the manifest the first run wrote.
  ASSERT_EQ(
      arden("manifest make '" + dir.file("game") + "' --version 2_0_1 --out '" + out + "'").code,
      0);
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
  EXPECT_EQ(root["fetch"].getMemberNames(), std::vector<std::string>{"new"});
  EXPECT_EQ(root["fetch_bytes"].asInt64(), 5);
  ASSERT_EQ(root["local_only"].size(), 1u);
  EXPECT_EQ(root["local_only"][0].asString(), "gone");
}

TEST(ManifestCli, ExitCodesSayWhatWentWrong) {
  TempFolder dir;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(arden(c.args).code, c.code);
  }
}

}  // namespace
}  // namespace arden
