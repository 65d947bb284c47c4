/*
 * Checks the manifest helpers end to end. Version maps are written as text that must equal the
 * JSON writer's bytes, read back in listed or flat form, loaded from files in a TempFolder and
 * then diffed. diffVersionMaps fills the diff and the removed list and also trims the old map, so
 * the tests compute reference results by plain lookups before calling it. The rest covers path
 * safety, the manifest version fallback, version comparison and display, the apply list and
 * pre-download readiness and pruning.
 */
#include "manifest/version_map.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include "manifest/file_util.h"
#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

// Two distinct 32-digit hex md5 values; the diff tests rely only on their being different.
constexpr char kMd5A[] = "0cc175b9c0f1b6a831c399e269772661";
constexpr char kMd5B[] = "92eb5ffee6ae2fec3ad71c777531578f";

// Manifests are written without building a JSON value tree; the bytes must stay those of the
// JSON writer, which older launchers and the publisher's tools have always seen.
TEST(VersionMapText, SameBytesAsTheJsonWriter) {
  // Each case builds the same content twice, once as a jsoncpp tree and once through
  // versionMapText.
  struct Case {
    const char* name;
    VersionMap map;
    std::string version;
    bool readsBack = false;  // names the reader refuses are written all the same
  } cases[] = {
      {"empty", {}, "10077_1_0", true},
      {"one", {{"TORV.exe", {"0123456789abcdef0123456789abcdef", 42}}}, "10077_1_0", true},
      {"several, sorted",
       {{"b/z.dat", {"aa", 0}}, {"a.dat", {"bb", 9000000000}}, {"b/a.dat", {"cc", 7}}},
       "",
       true},
      {"quote and backslash go the general way",
       {{"say \"hi\".txt", {"dd", 1}}, {"dir\\file", {"ee", 2}}},
       "1"},
      {"control and non-ASCII bytes too",
       {{"tab\there", {"ff", 3}}, {"caf\xC3\xA9.txt", {"gg", 4}}, {"del\x7f", {"hh", 5}}},
       "v\n2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value root(Json::objectValue);
    root["version"] = c.version;
    // Assigned as an explicit object so that the empty case still writes list as {} rather than
    // null.
    Json::Value& list = root["list"] = Json::Value(Json::objectValue);
    for (const auto& [path, entry] : c.map) {
      Json::Value item(Json::objectValue);
      item["md5"] = entry.md5;
      // Json::Int64 keeps sizes beyond 32 bits, such as 9000000000 (above 2147483647), as integers
      // in the reference text.
      item["size"] = Json::Int64(entry.size);
      list[path] = item;
    }
    const std::string text = versionMapText(c.map, c.version);
    EXPECT_EQ(text, jsonFileText(root));
    if (!c.readsBack)
      continue;
    VersionMap back;
    std::string error;
    ASSERT_TRUE(parseVersionMap(text, back, error)) << error;
    EXPECT_EQ(back, c.map);
  }
}

// In the listed form the entries sit under list, and a top-level version string is not stored as
// an entry, so mapVersion finds nothing. A missing md5 reads as empty and a missing size as 0.
TEST(ParseVersionMap, ListedFormGivesEntriesWithoutVersion) {
  VersionMap map;
  std::string error;
  ASSERT_TRUE(parseVersionMap(
      R"({"version":"1_0_0","list":{"TORV.exe":{"md5":"0cc175b9c0f1b6a831c399e269772661","size":3000000000},
          "TORV_Data/a b.dat":{"size":5},"x":{}}})",
      map, error))
      << error;
  ASSERT_EQ(map.size(), 3u);
  // 3000000000 is above the 32-bit signed range, so sizes are read as 64-bit values.
  EXPECT_EQ(map["TORV.exe"], (FileEntry{kMd5A, 3000000000LL}));
  EXPECT_EQ(map["TORV_Data/a b.dat"], (FileEntry{"", 5}));
  EXPECT_EQ(map["x"], (FileEntry{"", 0}));
  EXPECT_EQ(mapVersion(map), "");
  // The size limit itself is accepted.
  ASSERT_TRUE(parseVersionMap(R"({"list":{"big.pak":{"size":1099511627776}}})", map, error))
      << error;
  // 1099511627776 is 2^40, exactly 1 TiB; the refusal table shows one byte more rejected.
  EXPECT_EQ(map["big.pak"].size, kMaxManifestFileSize);
}

// In the flat form every top-level member is an entry, including version, whose md5 field carries
// the string that mapVersion returns.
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
  // An empty messagePart matches any message, because find of an empty string returns 0. The {
  // case therefore checks only that some message is given.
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
    // The map starts non-empty, so each case also shows that a refused text clears it rather than
    // leaving stale entries.
    VersionMap map{{"stale", {}}};
    std::string error;
    EXPECT_FALSE(parseVersionMap(c.text, map, error));
    EXPECT_TRUE(map.empty());
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
  }
}

// Big manifests take a quick reader; whatever it cannot decide goes to the general reader. Texts
// at the border between the two must read exactly as the general reader reads them.
TEST(ParseVersionMap, UnusualButValidTextsReadAsTheGeneralReaderReadsThem) {
  // 100 opening brackets then 100 closing ones, used as the value of an extra member that is
  // otherwise ignored.
  std::string deep;
  for (int i = 0; i < 100; ++i)
    deep += "[";
  for (int i = 0; i < 100; ++i)
    deep += "]";
  struct Case {
    std::string text;
    VersionMap expected;
  } cases[] = {
      // Duplicate members: the last one counts, even when an earlier one would be refused.
      {R"({"list":{"a":{"md5":"x","md5":"y"}}})", {{"a", {"y", 0}}}},
      {R"({"list":{"a":{"md5":1},"a":{"md5":"z","size":2}}})", {{"a", {"z", 2}}}},
      {R"({"list":[1],"list":{"b":{}}})", {{"b", {"", 0}}}},
      // Sizes written as integral reals, comments, and text after the document.
      {R"({"list":{"a":{"size":5.0},"b":{"size":1e3}}})", {{"a", {"", 5}}, {"b", {"", 1000}}}},
      {"// made by hand\n{\"list\":{\"a\":{\"size\":1}}}", {{"a", {"", 1}}}},
      {R"({"list":{"a":{"size":1}}} trailing)", {{"a", {"", 1}}}},
      {"\xEF\xBB\xBF{\"a\":{\"size\":1}}", {{"a", {"", 1}}}},
      // Nesting deeper than the quick reader takes, but within the general reader's limit.
      {R"({"list":{"a":{"md5":"m","extra":)" + deep + "}}}", {{"a", {"m", 0}}}},
      // Null fields read as missing; a flat version given as a plain string is kept.
      {R"({"a":{"md5":null,"size":null},"version":"2_0_1"})",
       {{"a", {"", 0}}, {"version", {"2_0_1", 0}}}},
      // Escapes decode the same way on either path.
      {R"({"list":{"d\u00e9j\u00e0/\ud83d\ude00.txt":{"md5":"\/x"}}})",
       {{"d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80.txt", {"/x", 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VersionMap map;
    std::string error;
    ASSERT_TRUE(parseVersionMap(c.text, map, error)) << error;
    EXPECT_EQ(map, c.expected);
  }
  // Nesting past the general reader's limit is refused, never taken by the quick reader.
  std::string tooDeep = R"({"list":{"a":{"extra":)";
  // 5000 nested arrays, far beyond the 100 levels accepted above.
  for (int i = 0; i < 5000; ++i)
    tooDeep += "[";
  tooDeep += "]}}}";
  VersionMap map;
  std::string error;
  EXPECT_FALSE(parseVersionMap(tooDeep, map, error));
  // A refused text leaves the output map empty, as in the bad-input cases.
  EXPECT_TRUE(map.empty());
}

// Files are read in place by the quick reader, where a NUL byte ends the text; they must still
// read exactly as the same text given to parseVersionMap.
TEST(LoadVersionMap, FilesWithNulBytesReadAsTheirText) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes; a plain literal would end at the first one. The NUL
  // sits after the document, inside a key, between closing braces and inside an md5 value.
  const std::string texts[] = {
      "{\"list\":{\"a\":{\"size\":1}}}\0{\"list\":{}}"s,
      "{\"list\":{\"a\0b\":{\"size\":1}}}"s,
      "{\"list\":{\"a\":{\"size\":1}}\0}"s,
      "{\"list\":{\"a\":{\"md5\":\"x\0y\"}}}"s,
  };
  TempFolder dir;
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_TRUE(writeWholeFile(dir.file("vm"), text));
    VersionMap fromText, fromFile;
    std::string textError, fileError;
    const bool textOk = parseVersionMap(text, fromText, textError);
    EXPECT_EQ(loadVersionMap(dir.file("vm"), fromFile, fileError), textOk);
    EXPECT_EQ(fromFile, fromText);
    // On failure the file error is the path, a colon and a space, then the text error; on success
    // it stays empty.
    EXPECT_EQ(fileError, textOk ? "" : dir.file("vm") + ": " + textError);
  }
}

TEST(LoadVersionMap, BigGeneratedManifestRoundTripsAndDiffsLikeALookupPerPath) {
  TempFolder dir;
  VersionMap oldMap, newMap;
  // Indices divisible by 11 are missing from the old map, those divisible by 13 from the new one,
  // and those divisible by 5 get a new md5; every shared path grows by one byte. For example, i=11
  // is new only and goes to the diff, and i=13 is old only and is removed. i=5 changes md5, while
  // i=1 keeps its md5 as its size goes from 1 to 2 and so stays out of the diff.
  for (int i = 0; i < 20000; ++i) {
    const std::string path = "Data/area" + std::to_string(i % 7) + "/f" + std::to_string(i);
    const std::string md5 = md5Hex(std::to_string(i));
    if (i % 11 != 0)
      oldMap[path] = FileEntry{md5, i};
    if (i % 13 != 0)
      newMap[path] = FileEntry{i % 5 == 0 ? md5Hex("new" + std::to_string(i)) : md5, i + 1};
  }
  // The new map has no version entry, so the reference loop counts this one among the removed
  // paths.
  oldMap["version"] = FileEntry{"1_0_0", 0};
  ASSERT_TRUE(writeVersionMap(dir.file("old"), oldMap, "1_0_0"));
  ASSERT_TRUE(writeVersionMap(dir.file("new"), newMap, "1_1_0"));
  VersionMap oldBack, newBack;
  std::string error;
  ASSERT_TRUE(loadVersionMap(dir.file("old"), oldBack, error)) << error;
  ASSERT_TRUE(loadVersionMap(dir.file("new"), newBack, error)) << error;
  EXPECT_EQ(oldBack, oldMap);
  EXPECT_EQ(newBack, newMap);

  VersionMap expectedDiff;
  // Built in the old map's iteration order, which the removed list must match exactly.
  std::vector<std::string> expectedRemoved;
  for (const auto& [path, entry] : newMap) {
    auto it = oldMap.find(path);
    if (it == oldMap.end() || it->second.md5 != entry.md5)
      expectedDiff[path] = entry;
  }
  for (const auto& [path, entry] : oldMap) {
    if (!newMap.count(path))
      expectedRemoved.push_back(path);
  }
  VersionMap diff;
  std::vector<std::string> removed;
  diffVersionMaps(oldBack, newBack, diff, removed);
  EXPECT_EQ(diff, expectedDiff);
  EXPECT_EQ(removed, expectedRemoved);
  // The old map keeps exactly the paths that only it had.
  EXPECT_EQ(oldBack.size(), expectedRemoved.size());
}

// Refused: empty, absolute, a trailing slash, . or .. as a whole component, a backslash or an
// embedded NUL. Dots inside a name such as ..a pass, and so do non-ASCII names.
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

// A version given as a string or as an object's md5 is returned; an object without md5 gives an
// empty string, not the default. Any other type, no version, non-JSON text, a non-object and a
// missing file all give the default.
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

// grown differs only in size and stays out of the diff. version differs in md5, yet it appears
// neither in the diff nor among the removed paths.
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
  // Afterwards the old map holds only the removed paths; same, grown, changed and version are all
  // gone from it.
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

// 0 for an empty candidate, -1 for an empty current, and -2, -3 and -4 for a malformed candidate,
// current or atStart. 1 means newer and -6 not newer; 2_9_4 against 2_0_5 gives -6. With an
// atStart unlike current, 2_0_3 gives -7 and 2_0_6 gives -5. Two parts, an empty part or
// 99999999999 make a version malformed, but a leading space, a plus sign or trailing letters still
// give 1.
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

// 10203_4_5 gives 1.2.3.5.4, with the third field placed before the second; dotted or empty input
// comes back unchanged.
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
  // paths starts with a stale entry, so the check below shows that a read replaces the vector
  // rather than appending to it.
  std::vector<std::string> paths{"stale"};
  ASSERT_TRUE(readApplyList(path, version, paths));
  EXPECT_EQ(version, "2_0_1");
  EXPECT_EQ(paths, (std::vector<std::string>{"TORV.exe", "TORV_Data/x"}));
  // Neither write changes the file, one having no paths and the other no version, so the next read
  // still finds 2_0_1.
  writeApplyList(path, "2_0_2", {});
  writeApplyList(path, "", {"a"});
  ASSERT_TRUE(readApplyList(path, version, paths));
  EXPECT_EQ(version, "2_0_1");
  // Refused: a non-string version, a fileList that is not an array, a non-object and text that is
  // not JSON.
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
  // 0 when 3_0_0 has its map file and -1 for an empty version. 1 for 4_0_0, which has no folder,
  // and for 2_0_6, whose folder holds no map file.
  EXPECT_EQ(preDownloadReady(view, local), 0);
  EXPECT_EQ(preDownloadReady(PreDownloadView{"", {"3_0_0"}, root}, local), -1);
  EXPECT_EQ(preDownloadReady(PreDownloadView{"4_0_0", {"3_0_0"}, root}, local), 1);
  EXPECT_EQ(preDownloadReady(PreDownloadView{"2_0_6", {"2_0_6"}, root}, local), 1);

  // Order is A, then C, then B: 2_9_4 is older than 2_0_5, 2_1_5 is newer.
  std::vector<std::string> folders{"2_0_4", "2_9_4", "2_0_6", "2_1_5", "3_0_0", "junk"};
  // Against 2_0_5, the folders 2_0_4 and 2_9_4 are not newer and junk is no version, so three
  // names leave the list. junk's folder stays on disk, while the two older folders are deleted.
  EXPECT_EQ(prunePreDownloadFolders(folders, root, "2_0_5"), 3);
  EXPECT_EQ(folders, (std::vector<std::string>{"2_0_6", "2_1_5", "3_0_0"}));
  EXPECT_FALSE(isDirectory(root + "/2_0_4"));
  EXPECT_FALSE(isDirectory(root + "/2_9_4"));
  EXPECT_TRUE(isDirectory(root + "/2_1_5"));
  EXPECT_TRUE(isDirectory(root + "/junk"));
  std::vector<std::string> none;
  // An empty list gives 0 even with an empty current version. A non-empty list gives -1 for an
  // empty current and -2 for a malformed one.
  EXPECT_EQ(prunePreDownloadFolders(none, root, ""), 0);
  std::vector<std::string> some{"3_0_0"};
  EXPECT_EQ(prunePreDownloadFolders(some, root, ""), -1);
  EXPECT_EQ(prunePreDownloadFolders(some, root, "bad"), -2);
}

}  // namespace
}  // namespace arden
