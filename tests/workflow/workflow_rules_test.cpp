// Request paths, gate answers, error texts, idle intervals and the game's argument vector.

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "workflow/workflow_rules.h"

namespace arden::workflow {
namespace {

using arden::test::TempDir;

// The key falls back to "WIN10CN_" plus the version only when it is empty. White space is stripped
// from the key, the version and the machine id. The version is percent-encoded as UTF-8 bytes, so
// ä becomes %C3%A4, and qa adds is_qa=true.
TEST(WorkflowRulesTest, GatePath) {
  struct Case {
    const char* key;
    const char* version;
    bool qa;
    const char* expected;
  } cases[] = {
      {"", "2_0_1", false, "get/urls?key=WIN10CN_2_0_1&udid=m1"},
      {"", "", false, "get/urls?key=WIN10CN_&udid=m1"},
      {"K1", "2_0_1", true, "get/urls?key=K1&udid=m1&is_qa=true"},
      // Only blanks: not empty, and the blanks go with every other white space.
      {"  ", "2_0_1", false, "get/urls?key=&udid=m1"},
      {"a b\tc", "", false, "get/urls?key=abc&udid=m1"},
      // A version from a manifest stays one value of the query.
      {"", "2_0&udid=x#f", false, "get/urls?key=WIN10CN_2_0%26udid%3Dx%23f&udid=m1"},
      {"", "1.0+b/ä", false, "get/urls?key=WIN10CN_1.0%2Bb%2F%C3%A4&udid=m1"},
      {"", " 2_0 1\n", false, "get/urls?key=WIN10CN_2_01&udid=m1"},
  };
  for (const Case& c : cases) {
    // The expected path labels any failing case.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(gatePath(c.key, c.version, "m1", c.qa), c.expected);
  }
  EXPECT_EQ(preDownloadDiscoveryPath("m 1"), "pre_download?channel=CN&udid=m1");
}

TEST(WorkflowRulesTest, PatchPath) {
  // A launcher version's dots become underscores (1.2.3 becomes 1_2_3); a game version is used as
  // given.
  EXPECT_EQ(patchPath(kLauncherPhase, "1.2.3", "patch_list.txt"), "patchs/1_2_3/patch_list.txt");
  EXPECT_EQ(patchPath(kGamePhase, "10077_1_2", "TORV.exe.patch"),
            "patchs/10077_1_2/TORV.exe.patch");
}

// Others must be a string that holds JSON; given as an object, nothing is read. ok needs Others to
// be read and to hold a DlcAddr, so options alone read with ok false. A failed status reads
// nothing, even with a good body.
TEST(WorkflowRulesTest, LauncherGateAnswer) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool ok;
    bool othersRead;
    bool force;
    int patchOption;  // -99: not given
  } cases[] = {
      {"options and servers", 0,
       R"({"Others":"{\"DlcAddr\":[\"https://a/\",\"https://b/\"],\"PatchOption\":1.0,\"ForceUpdateLauncher\":false}"})",
       true, true, true, 1},
      {"Others as an object applies nothing", 0, R"({"Others":{"DlcAddr":"x","PatchOption":0}})",
       false, false, false, -99},
      {"options without servers", 0, R"({"Others":"{\"PatchOption\":0}"})", false, true, false, 0},
      {"empty force text clears", 0,
       R"({"Others":"{\"DlcAddr\":\"x\",\"ForceUpdateLauncher\":\"\"}"})", true, true, false, -99},
      {"failed request", -3, R"({"Others":"{\"DlcAddr\":\"x\"}"})", false, false, false, -99},
      {"garbage", 0, "<html>", false, false, false, -99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherGateAnswer a = readLauncherGateAnswer(c.status, c.body);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.othersRead, c.othersRead);
    EXPECT_EQ(a.forceUpdateLauncher, c.force);
    // A PatchOption given as 1.0 reads as 1; value_or(-99) turns an absent option into the table's
    // -99.
    EXPECT_EQ(a.options.patchOption.value_or(-99), c.patchOption);
  }
  LauncherGateAnswer a = readLauncherGateAnswer(
      0, R"({"Others":"{\"DlcAddr\":[\"https://a/\",\"https://b/\"],\"TransToGame\":{\"k\":1}}"})");
  // An array DlcAddr keeps its order. A TransToGame object comes back as styled JSON text with tab
  // indents.
  EXPECT_EQ(a.contentAddresses, (std::vector<std::string>{"https://a/", "https://b/"}));
  EXPECT_EQ(a.options.transToGame.value_or(""), "{\n\t\"k\" : 1\n}");
}

TEST(WorkflowRulesTest, GameGateAnswer) {
  // A failed request reports its status as the code, the error text after "Request Failed:", and
  // the URL as the detail.
  GameGateAnswer failed = readGameGateAnswer(-3, "https://gate/get", "", "timeout");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.errorCode, -3);
  EXPECT_EQ(failed.errorMessage, "Request Failed:timeout");
  EXPECT_EQ(failed.errorDetail, "https://gate/get");

  GameGateAnswer garbage = readGameGateAnswer(0, "u", "not json", "");
  EXPECT_FALSE(garbage.ok);
  // rfind at position 0 is a prefix test. After a parse failure the detail is the body, not the
  // URL.
  EXPECT_EQ(garbage.errorMessage.rfind("Parse Failed:", 0), 0u);
  EXPECT_TRUE(garbage.detailIsBody);

  // Parsed JSON without a DlcAddr is refused even when CDN is present.
  GameGateAnswer noServers = readGameGateAnswer(0, "u", R"({"CDN":"{}"})", "");
  EXPECT_EQ(noServers.errorMessage, "Invalid DlcAddr");

  GameGateAnswer good = readGameGateAnswer(0, "u", R"({"DlcAddr":"https://a/","CDN":"{}"})", "");
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.contentAddresses, (std::vector<std::string>{"https://a/"}));
  // A single DlcAddr string gives a one-item list, and the CDN string becomes the manifest text.
  EXPECT_EQ(good.manifestText.value_or(""), "{}");
}

TEST(WorkflowRulesTest, LongBodyRuleAt128Bytes) {
  TempDir dir;
  const std::string exceptionFolder = dir.path() + "/exception";
  // 128 runs first, so the file written by the 129-byte case cannot affect the check that nothing
  // was saved at 128. A 128-byte body stays as the detail; a 129-byte body becomes kLongBodyNotice
  // and is saved to response.txt.
  for (size_t size : {size_t{128}, size_t{129}}) {
    SCOPED_TRACE(size);
    std::string body(size, 'x');
    std::string detail = body;
    applyLongBodyRule(detail, body, exceptionFolder);
    std::string saved;
    if (size == 128) {
      EXPECT_EQ(detail, body);
      EXPECT_FALSE(fileExists(exceptionFolder + "/response.txt"));
    } else {
      EXPECT_EQ(detail, kLongBodyNotice);
      ASSERT_TRUE(readWholeFile(exceptionFolder + "/response.txt", saved));
      EXPECT_EQ(saved, body);
    }
  }
}

TEST(WorkflowRulesTest, IdleIntervals) {
  struct Case {
    int refresh, update;
    uint32_t refreshMs, updateMs, checkMs;
  } cases[] = {
      {0, 0, 28800000, 43200000, 1860000},
      {100, 100, 28800000, 43200000, 1860000},
      {5, 5, 300000, 300000, 360000},
      {99, 1, 5940000, 60000, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.refresh) + "/" + std::to_string(c.update));
    // The inputs are minutes: 5 gives 300000 ms and 99 gives 5940000. Both 0 and 100 fall back to
    // 28800000 and 43200000 ms, which are 8 and 12 hours. In the in-range cases the check is one
    // minute past the shorter interval: 5 gives 6 minutes and 1 gives 2.
    IdleIntervals i = idleIntervals(c.refresh, c.update);
    EXPECT_EQ(i.refresh, c.refreshMs);
    EXPECT_EQ(i.update, c.updateMs);
    EXPECT_EQ(i.preDownloadCheck, c.checkMs);
  }
  // The boundary counts: 1000 has passed and 999 has not.
  EXPECT_TRUE(intervalPassed(1000, 0, 1000));
  EXPECT_FALSE(intervalPassed(999, 0, 1000));
}

TEST(WorkflowRulesTest, GameArguments) {
  const std::string exe = "/home/u/Ardenvale Game/TORV.exe";
  struct Case {
    const char* version;
    const char* md5;
    std::vector<std::string> expected;
  } cases[] = {
      {"10076_1_2", "abc", {exe, "abc"}},
      {"10077_1_2", "abc", {exe, "abc", "win", "0|1"}},
      {"", "", {exe, "empty", "win", "0|1"}},
      {"1_2", "abc", {exe, "abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // 10077_1_2 and the empty version get the platform and "0|1" appended, while 10076_1_2 and 1_2
    // do not. An empty MD5 is passed on as "empty".
    EXPECT_EQ(gameArguments(exe, c.md5, c.version, "win"), c.expected);
  }
}

TEST(WorkflowRulesTest, ManifestTextVersion) {
  // The version is either a string or an object's md5 field; a number, or text that is not JSON,
  // gives an empty string.
  EXPECT_EQ(manifestTextVersion(R"({"version":"2_0_1","list":{}})"), "2_0_1");
  EXPECT_EQ(manifestTextVersion(R"({"version":{"md5":"3_1_2","size":0}})"), "3_1_2");
  EXPECT_EQ(manifestTextVersion(R"({"version":7})"), "");
  EXPECT_EQ(manifestTextVersion("nope"), "");
}

// The folder a disk-full message names: the deepest of the run's folders holding the file.
TEST(WorkflowRulesTest, DiskFullNamesTheRunFolderHoldingTheFile) {
  const std::vector<std::string> folders = {"/g/Ardenvale Game", "/l/update",
                                            "/l/update/predownload", "/l/"};
  struct Case {
    const char* message;
    const char* folder;  // empty: no disk-full message
  } cases[] = {
      {"disk full: /l/update/TORV_Data/a.dat", "/l/update"},
      {"disk full: /l/update/predownload/3_0/a.dat", "/l/update/predownload"},
      {"disk full: /g/Ardenvale Game/TORV.exe", "/g/Ardenvale Game"},
      {"disk full: /g/Ardenvale Game2/TORV.exe", "/g/Ardenvale Game2"},  // a sibling, not inside
      {"disk full: /l/launcher.exe", "/l"},
      {"write failed: /l/update/a.dat: Permission denied", ""},
      {"-3,404", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string file = diskFullFile(c.message);
    // folderHolding runs only when a disk-full file was found; any other kind of message leaves
    // the expected folder empty. A folder's trailing slash is dropped, so /l/ names /l, and a file
    // inside none of the folders, like the sibling Game2, names its own folder.
    EXPECT_EQ(file.empty() ? std::string() : folderHolding(file, folders), c.folder);
  }
  // %ls or %s takes the folder's place; text without a placeholder gets the folder appended after
  // a space.
  EXPECT_EQ(diskFullText("The disk holding %ls is full.", "/l/update"),
            "The disk holding /l/update is full.");
  EXPECT_EQ(diskFullText("%s: full", "/g"), "/g: full");
  EXPECT_EQ(diskFullText("Disk full.", "/g"), "Disk full. /g");
}

}  // namespace
}  // namespace arden::workflow
