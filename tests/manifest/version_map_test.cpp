#include "manifest/version_map.h"

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

constexpr char kMd5A[] = "0cc175b9c0f1b6a831c399e269772661";
constexpr char kMd5B[] = "92eb5ffee6ae2fec3ad71c777531578f";

TEST(ParseVersionMap, ListedFormGivesEntriesWithoutVersion) {
  VersionMap map;
  std::string error;
  ASSERT_TRUE(parseVersionMap(
      R"({"version":"1_0_0","list":{"TORV.exe":{"md5":"0cc175b9c0f1b6a831c399e269772661","size":3000000000},
          "TORV_Data/a b.dat":{"size":5},"x":{}}})",
      map, error))
      << error;
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map["TORV.exe"], (FileEntry{kMd5A, 3000000000LL}));
  EXPECT_EQ(map["TORV_Data/a b.dat"], (FileEntry{"", 5}));
  EXPECT_EQ(map["x"], (FileEntry{"", 0}));
  EXPECT_EQ(mapVersion(map), "");
  // The size limit itself is accepted.
  ASSERT_TRUE(parseVersionMap(R"({"list":{"big.pak":{"size":1099511627776}}})", map, error))
      << error;
  EXPECT_EQ(map["big.pak"].size, kMaxManifestFileSize);
}

TEST(ParseVersionMap, FlatFormKeepsVersionEntry) {
  VersionMap map;
  std::string error;
  ASSERT_TRUE(parseVersionMap(
      R"({"a":{"md5":"0cc175b9c0f1b6a831c399e269772661","size":1},"version":{"md5":"3_1_2"}})", map,
      error));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(mapVersion(map), "3_1_2");
}

TEST(ParseVersionMap, BadInputIsRefusedWithAMessageNamingTheEntry) {
  struct Case {
    const char* text;
    const char* messagePart;
  } cases[] = {
      {"", "empty"},
      {"{", ""},
      {"[1,2]", "not a JSON object"},
      {R"({"list":[1]})", "\"list\" is not an object"},
      {R"({"list":{"a":5}})", "\"a\" is not an object"},
      {R"({"a":{"md5":5}})", "\"a\": md5 is not a string"},
      {R"({"a":{"size":"12"}})", "\"a\": size is not an integer"},
      {R"({"a":{"size":-1}})", "\"a\": size is out of range"},
      {R"({"a":{"size":1e40}})", "\"a\": size is out of range"},
      {R"({"a":{"size":18446744073709551615}})", "\"a\": size is out of range"},
      {R"({"list":{"big.pak":{"size":1000000000000000000}}})",
       "\"big.pak\": size 1000000000000000000 is above the limit of 1 TiB per file"},
      {R"({"big.pak":{"size":1099511627777}})", "\"big.pak\": size 1099511627777 is above"},
      {R"({"list":{"../evil":{}}})", "\"../evil\" is not a safe relative path"},
      {R"({"list":{"/etc/passwd":{}}})", "\"/etc/passwd\" is not a safe relative path"},
      {R"({"a/./b":{}})", "not a safe relative path"},
      {R"({"a\\..\\b":{}})", "not a safe relative path"},
      {R"({"a//b":{}})", "not a safe relative path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VersionMap map{{"stale", {}}};
    std::string error;
    EXPECT_FALSE(parseVersionMap(c.text, map, error));
    EXPECT_TRUE(map.empty());
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
  }
}

TEST(SafeManifestPath, Table) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"TORV.exe", true},
      {"TORV_Data/Resources/unity default", true},
      {"..", false},
      {"a/../b", false},
      {"a/..", false},
      {"/abs", false},
      {"", false},
      {"a/", false},
      {"./a", false},
      {"a\\b", false},
      {"..a/b..", true},
      {std::string("a\0b", 3), false},
      {"日本/ファイル", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isSafeManifestPath(c.path), c.safe);
  }
}

TEST(LoadVersionMap, FileRoundTripAndManifestVersion) {
  TempFolder dir;
  VersionMap map{{"b/c", {kMd5B, 7}}, {"a", {kMd5A, 1}}};
  ASSERT_TRUE(writeVersionMap(dir.file("vm"), map, "1_0_0"));
  VersionMap back;
  std::string error;
  ASSERT_TRUE(loadVersionMap(dir.file("vm"), back, error)) << error;
  EXPECT_EQ(back, map);
  EXPECT_EQ(readManifestVersion(dir.file("vm"), "dflt"), "1_0_0");
  EXPECT_FALSE(loadVersionMap(dir.file("absent"), back, error));
  EXPECT_NE(error.find("absent"), std::string::npos);
}

TEST(ReadManifestVersion, FallsBackOnEveryUnusableFile) {
  TempFolder dir;
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"version":"2_0_1","list":{}})", "2_0_1"},
      {R"({"version":{"md5":"3_1_2"}})", "3_1_2"},
      {R"({"version":{}})", ""},
      {R"({"version":7})", "dflt"},
      {R"({"list":{}})", "dflt"},
      {"not json", "dflt"},
      {"[]", "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(writeWholeFile(dir.file("m"), c.text));
    EXPECT_EQ(readManifestVersion(dir.file("m"), "dflt"), c.expected);
  }
  EXPECT_EQ(readManifestVersion(dir.file("absent"), "1.0.0"), "1.0.0");
}

TEST(DiffVersionMaps, ComparesByMd5OnlyAndListsLocalOnlyPaths) {
  VersionMap oldMap{{"same", {kMd5A, 1}},
                    {"grown", {kMd5A, 1}},
                    {"changed", {kMd5A, 1}},
                    {"gone", {kMd5A, 1}},
                    {"version", {"1_0_0", 0}}};
  VersionMap newMap{{"same", {kMd5A, 1}},
                    {"grown", {kMd5A, 99}},
                    {"changed", {kMd5B, 1}},
                    {"fresh", {kMd5B, 2}},
                    {"version", {"1_0_1", 0}}};
  VersionMap diff;
  std::vector<std::string> removed;
  diffVersionMaps(oldMap, newMap, diff, removed);
  EXPECT_EQ(diff, (VersionMap{{"changed", {kMd5B, 1}}, {"fresh", {kMd5B, 2}}}));
  EXPECT_EQ(removed, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(oldMap, (VersionMap{{"gone", {kMd5A, 1}}}));
}

TEST(DiffVersionMaps, EmptyOldMapTakesEverythingButVersion) {
  VersionMap oldMap;
  VersionMap newMap{{"a", {kMd5A, 1}}, {"version", {"3_1_2", 0}}};
  VersionMap diff;
  std::vector<std::string> removed;
  diffVersionMaps(oldMap, newMap, diff, removed);
  EXPECT_EQ(diff, (VersionMap{{"a", {kMd5A, 1}}}));
  EXPECT_TRUE(removed.empty());
}

TEST(CompareVersions, Table) {
  struct Case {
    const char *candidate, *current, *atStart;
    int expected;
  } cases[] = {
      {"", "2_0_4", "", 0},
      {"2_0_5", "", "", -1},
      {"2_0", "2_0_4", "", -2},
      {"2_0_5", "x_0_4", "", -3},
      {"2_0_5", "2_0_4", "1_1", -4},
      {"2_0_5", "2_0_4", "", 1},
      {"2_9_4", "2_0_5", "", -6},
      {"2_0_4", "2_0_4", "", -6},
      {"3_0_0", "2_0_4", "2_0_4", 1},
      {"2_0_3", "2_0_5", "2_0_4", -7},
      {"2_0_6", "2_0_5", "2_0_4", -5},
      {"2_0_4", "2_0_5", "2_0_4", -6},
      {" 2_+0_5", "2_0_4", "", 1},
      {"2_0_5x", "2_0_4", "", 1},
      {"2_0_99999999999", "2_0_4", "", -2},
      {"2__5", "2_0_4", "", -2},
      {"2_0_", "2_0_4", "", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current + " at " + c.atStart);
    EXPECT_EQ(compareVersions(c.candidate, c.current, c.atStart), c.expected);
  }
}

TEST(DisplayVersion, Table) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"2010305_17_8", "2.1.3.5.8.17"}, {"10203_4_5", "1.2.3.5.4"}, {"10000_1_2", "0.100.0.2.1"},
      {"1_0_0", "0.0.1.0.0"},           {"1.0.0", "1.0.0"},         {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(displayVersion(c.in), c.out);
  }
}

TEST(ApplyList, RoundTripAndEmptyInputsWriteNothing) {
  TempFolder dir;
  const std::string path = dir.file("apply_list.txt");
  writeApplyList(path, "2_0_1", {"TORV.exe", "TORV_Data/x"});
  std::string version;
  std::vector<std::string> paths{"stale"};
  ASSERT_TRUE(readApplyList(path, version, paths));
  EXPECT_EQ(version, "2_0_1");
  EXPECT_EQ(paths, (std::vector<std::string>{"TORV.exe", "TORV_Data/x"}));
  writeApplyList(path, "2_0_2", {});
  writeApplyList(path, "", {"a"});
  ASSERT_TRUE(readApplyList(path, version, paths));
  EXPECT_EQ(version, "2_0_1");
  for (const char* bad :
       {R"({"version":1,"fileList":[]})", R"({"version":"1","fileList":{}})", "[]", "garbage"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(writeWholeFile(path, bad));
    EXPECT_FALSE(readApplyList(path, version, paths));
  }
}

TEST(PreDownload, ReadinessAndPruning) {
  TempFolder dir;
  const std::string root = dir.path();
  for (const char* v : {"2_0_4", "2_9_4", "2_0_6", "2_1_5", "3_0_0", "junk"})
    ASSERT_TRUE(createFolderChain(root + "/" + v));
  ASSERT_TRUE(writeVersionMap(root + "/3_0_0/predownload_version_map.txt",
                              VersionMap{{"version", {"3_0_0", 0}}, {"a", {kMd5A, 1}}}, "ignored"));
  // The listed form carries its version outside the map; the readiness check reads the entry.
  VersionMap local;
  PreDownloadView view{"3_0_0", {"3_0_0"}, root};
  EXPECT_EQ(preDownloadReady(view, local), 0);
  EXPECT_EQ(preDownloadReady(PreDownloadView{"", {"3_0_0"}, root}, local), -1);
  EXPECT_EQ(preDownloadReady(PreDownloadView{"4_0_0", {"3_0_0"}, root}, local), 1);
  EXPECT_EQ(preDownloadReady(PreDownloadView{"2_0_6", {"2_0_6"}, root}, local), 1);

  // Order is A, then C, then B: 2_9_4 is older than 2_0_5, 2_1_5 is newer.
  std::vector<std::string> folders{"2_0_4", "2_9_4", "2_0_6", "2_1_5", "3_0_0", "junk"};
  EXPECT_EQ(prunePreDownloadFolders(folders, root, "2_0_5"), 3);
  EXPECT_EQ(folders, (std::vector<std::string>{"2_0_6", "2_1_5", "3_0_0"}));
  EXPECT_FALSE(isDirectory(root + "/2_0_4"));
  EXPECT_FALSE(isDirectory(root + "/2_9_4"));
  EXPECT_TRUE(isDirectory(root + "/2_1_5"));
  EXPECT_TRUE(isDirectory(root + "/junk"));
  std::vector<std::string> none;
  EXPECT_EQ(prunePreDownloadFolders(none, root, ""), 0);
  std::vector<std::string> some{"3_0_0"};
  EXPECT_EQ(prunePreDownloadFolders(some, root, ""), -1);
  EXPECT_EQ(prunePreDownloadFolders(some, root, "bad"), -2);
}

}  // namespace
}  // namespace arden
