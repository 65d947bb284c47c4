#include "manifest/manifest_table.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "manifest/version_map_fast.h"
#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

constexpr char kMd5A[] = "0cc175b9c0f1b6a831c399e269772661";
constexpr char kMd5B[] = "92eb5ffee6ae2fec3ad71c777531578f";

// The flat form, where the "version" entry is one of the entries.
std::string flatText(const VersionMap& map) {
  Json::Value root(Json::objectValue);
  for (const auto& [path, entry] : map) {
    root[path]["md5"] = entry.md5;
    root[path]["size"] = Json::Int64(entry.size);
  }
  return jsonFileText(root);
}

bool inPathOrder(const ManifestTable& table) {
  const std::vector<ManifestRow>& rows = table.rows();
  for (size_t i = 1; i < rows.size(); ++i) {
    if (!(rows[i - 1].path < rows[i].path))
      return false;
  }
  return true;
}

// Hand-made texts list paths in any order and may repeat them: the table holds each path once,
// in byte order, with the last value the text gives it.
TEST(ManifestTable, RowsAreSortedWithTheLastOfRepeatedPathsKept) {
  struct Case {
    const char* name;
    std::string text;
    VersionMap expected;
  } cases[] = {
      {"listed, out of order",
       R"({"list":{"b/z":{"md5":"1","size":3},"a":{"size":2},"b/a":{}},"version":"1_0_0"})",
       {{"a", {"", 2}}, {"b/a", {"", 0}}, {"b/z", {"1", 3}}}},
      {"listed, repeated path",
       R"({"list":{"b":{"md5":"1"},"a":{},"b":{"md5":"2","size":9}}})",
       {{"a", {"", 0}}, {"b", {"2", 9}}}},
      {"repeated three times, in order otherwise",
       R"({"list":{"a":{"md5":"1"},"a":{"md5":"2"},"a":{"md5":"3"},"c":{}}})",
       {{"a", {"3", 0}}, {"c", {"", 0}}}},
      {"flat form with a plain version",
       R"({"version":"2_0_1","z":{"md5":"m"},"a":{"size":1},"z":{"md5":"n"}})",
       {{"a", {"", 1}}, {"version", {"2_0_1", 0}}, {"z", {"n", 0}}}},
      {"a second list replaces the first",
       R"({"list":{"x":{}},"version":"1","list":{"y":{},"b":{}}})",
       {{"b", {"", 0}}, {"y", {"", 0}}}},
      {"names that sort by byte, not by letter",
       R"({"list":{"b":{},"B":{},"\u00e9":{},"a/b":{},"a.b":{}}})",
       {{"B", {"", 0}}, {"a.b", {"", 0}}, {"a/b", {"", 0}}, {"b", {"", 0}}, {"\xC3\xA9", {"", 0}}}},
      {"the general reader's texts too",
       "// by hand\n{\"list\":{\"b\":{\"size\":2.0},\"a\":{\"md5\":\"q\"},\"b\":{\"size\":1}}}",
       {{"a", {"q", 0}}, {"b", {"", 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestTable table;
    std::string error;
    ASSERT_TRUE(table.parse(c.text, error)) << error;
    EXPECT_TRUE(inPathOrder(table));
    EXPECT_EQ(table.toMap(), c.expected);
    VersionMap map;
    ASSERT_TRUE(parseVersionMap(c.text, map, error)) << error;
    EXPECT_EQ(map, c.expected);
  }
}

// Every cut of a written manifest is refused, by the table and by the map readers alike, from a
// file or from text, and leaves nothing behind.
TEST(ManifestTable, TruncatedManifestsAreRefused) {
  const VersionMap map{{"TORV.exe", {kMd5A, 42}},
                       {"TORV_Data/caf\xC3\xA9 \"q\".bin", {kMd5B, 7}},
                       {"TORV_Data/plain.bin", {kMd5B, 1099511627776}}};
  const std::string text = versionMapText(map, "10077_1_0");
  TempFolder dir;
  for (size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, cut)));
    const std::string_view part(text.data(), cut);
    ManifestTable table;
    std::string error;
    EXPECT_FALSE(table.parse(part, error));
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(writeWholeFile(dir.file("cut"), part));
    error.clear();
    EXPECT_FALSE(table.load(dir.file("cut"), error));
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(error.rfind(dir.file("cut") + ": ", 0), 0u) << error;
    VersionMap back{{"stale", {}}};
    EXPECT_FALSE(loadVersionMap(dir.file("cut"), back, error));
    EXPECT_TRUE(back.empty());
  }
  // The whole text reads back.
  ManifestTable table;
  std::string error;
  ASSERT_TRUE(table.parse(text, error)) << error;
  EXPECT_EQ(table.toMap(), map);
}

// Far more entries than the table guesses from the text's size, given in reverse order with
// every tenth path twice: all of them arrive, sorted, each once.
TEST(ManifestTable, ManyShortEntriesBeyondTheFirstGuess) {
  constexpr int kEntries = 300000;
  std::string text = "{\"list\":{";
  VersionMap expected;
  for (int i = kEntries - 1; i >= 0; --i) {
    const std::string path = "f" + std::to_string(i);
    text += "\"" + path + "\":{\"size\":" + std::to_string(i) + "},";
    expected[path] = FileEntry{"", i};
    if (i % 10 == 0) {
      text += "\"" + path + "\":{\"md5\":\"again\"},";
      expected[path] = FileEntry{"again", 0};
    }
  }
  text.back() = '}';
  text += "}";
  TempFolder dir;
  ASSERT_TRUE(writeWholeFile(dir.file("many"), text));
  ManifestTable table;
  std::string error;
  ASSERT_TRUE(table.load(dir.file("many"), error)) << error;
  EXPECT_EQ(table.size(), static_cast<size_t>(kEntries));
  EXPECT_TRUE(inPathOrder(table));
  EXPECT_EQ(table.toMap(), expected);
}

// Refusals carry the general reader's own message, whichever reader saw the text first.
TEST(ManifestTable, RefusalsCarryTheGeneralReadersMessage) {
  const std::string texts[] = {
      "",
      "{",
      "[1,2]",
      R"({"list":[1]})",
      R"({"list":{"a":5}})",
      R"({"a":{"md5":5}})",
      R"({"a":{"size":-1}})",
      R"({"list":{"big.pak":{"size":1099511627777}}})",
      R"({"list":{"ok":{},"../evil":{}}})",
      R"({"list":{"a":{},"a":{"size":"1"}}})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ManifestTable table;
    std::string tableError, generalError;
    EXPECT_FALSE(table.parse(text, tableError));
    EXPECT_TRUE(table.empty());
    VersionMap map;
    EXPECT_FALSE(parseVersionMapGeneral(text, map, generalError));
    EXPECT_FALSE(tableError.empty());
    EXPECT_EQ(tableError, generalError);
  }
  TempFolder dir;
  ManifestTable table;
  std::string error;
  EXPECT_FALSE(table.load(dir.file("absent"), error));
  EXPECT_EQ(error, dir.file("absent") + ": cannot be read");
  // Not a regular file: read the general way, and an empty text is refused as such.
  EXPECT_FALSE(table.load("/dev/null", error));
  EXPECT_NE(error.find("/dev/null: "), std::string::npos) << error;
  EXPECT_FALSE(table.load(dir.path(), error));
}

// Rows point into the table's own bytes: they stay valid when the table moves, and a table
// copied from a map holds its own copies of every name.
TEST(ManifestTable, RowsLiveAsLongAsTheTable) {
  ManifestTable moved;
  {
    VersionMap map{{"a b/\"c\"", {kMd5A, 1}}, {"version", {"1_0_0", 0}}};
    ManifestTable fromMap;
    ASSERT_TRUE(fromMap.assign(map));
    map.clear();
    ManifestTable parsed;
    std::string error;
    std::string text = R"({"list":{"x/y":{"md5":"0cc175b9c0f1b6a831c399e269772661","size":5}}})";
    ASSERT_TRUE(parsed.parse(text, error)) << error;
    text.assign(text.size(), ' ');
    EXPECT_EQ(parsed.toMap(), (VersionMap{{"x/y", {kMd5A, 5}}}));
    moved = std::move(fromMap);
  }
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved.toMap(), (VersionMap{{"a b/\"c\"", {kMd5A, 1}}, {"version", {"1_0_0", 0}}}));
  const ManifestRow* row = moved.find("version");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->md5, "1_0_0");
  EXPECT_EQ(moved.find("a"), nullptr);
  EXPECT_EQ(moved.find("zzz"), nullptr);
}

// The walk over two tables gives what the map comparison gives, on manifests written and read
// back from disk, in both directions and against an empty manifest.
TEST(ManifestTable, DiffMatchesTheMapComparison) {
  VersionMap a, b;
  for (int i = 0; i < 5000; ++i) {
    const std::string path = "Data/area" + std::to_string(i % 7) + "/f" + std::to_string(i);
    const std::string md5 = md5Hex(std::to_string(i));
    if (i % 11 != 0)
      a[path] = FileEntry{md5, i};
    if (i % 13 != 0)
      b[path] = FileEntry{i % 5 == 0 ? md5Hex("new" + std::to_string(i)) : md5, i + 1};
  }
  a["version"] = FileEntry{"1_0_0", 0};
  b["version"] = FileEntry{"1_1_0", 0};
  VersionMap withoutVersion = b;
  withoutVersion.erase("version");
  struct Case {
    const char* name;
    const VersionMap* older;
    const VersionMap* newer;
  } cases[] = {
      {"forward", &a, &b},
      {"backward", &b, &a},
      {"new version entry only on one side", &a, &withoutVersion},
      {"from nothing", nullptr, &b},
      {"to nothing", &a, nullptr},
  };
  const VersionMap none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VersionMap& older = c.older ? *c.older : none;
    const VersionMap& newer = c.newer ? *c.newer : none;
    TempFolder dir;
    // The flat form keeps the version entries, so they take part.
    ASSERT_TRUE(writeWholeFile(dir.file("old"), flatText(older)));
    ASSERT_TRUE(writeWholeFile(dir.file("new"), flatText(newer)));
    ManifestTable oldTable, newTable;
    std::string error;
    ASSERT_TRUE(oldTable.load(dir.file("old"), error)) << error;
    ASSERT_TRUE(newTable.load(dir.file("new"), error)) << error;
    ManifestDiff diff;
    diffManifestTables(oldTable, newTable, diff);

    VersionMap oldMap = older, expectedFetch;
    std::vector<std::string> expectedLocal;
    diffVersionMaps(oldMap, newer, expectedFetch, expectedLocal);
    if (older.empty()) {
      // The map comparison reports nothing local when the old map is empty; neither may the walk.
      EXPECT_TRUE(diff.localOnly.empty());
    }
    VersionMap fetch;
    for (const ManifestRow* row : diff.fetch)
      fetch.emplace(std::string(row->path), FileEntry{std::string(row->md5), row->size});
    EXPECT_EQ(fetch.size(), diff.fetch.size());
    EXPECT_EQ(fetch, expectedFetch);
    std::vector<std::string> local(diff.localOnly.begin(), diff.localOnly.end());
    EXPECT_EQ(local, expectedLocal);
  }
}

}  // namespace
}  // namespace arden
