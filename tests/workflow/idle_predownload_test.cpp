// The idle check's way to the pre-download servers when discovery does not answer, and version
// texts from servers that would lead the pre-download folder elsewhere.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "workflow/states.h"
#include "workflow_fakes.h"

namespace arden::workflow::test {
namespace {

using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

// Turns a name-to-content map into manifest text, using each content's MD5 and length.
std::string manifestText(const std::map<std::string, std::string>& files,
                         const std::string& version) {
  VersionMap map;
  for (const auto& [name, content] : files)
    map[name] = FileEntry{md5Hex(content), static_cast<int64_t>(content.size())};
  return versionMapText(map, version);
}

// Keys under which the fake transfer is scripted; the recorded requests carry them after a "gate:"
// prefix.
const char kDiscovery[] = "pre_download?channel=CN&udid=machine";
const char kGate[] = "get/urls?key=WIN10CN_10077_1_0&udid=machine";

TEST(IdleCheckTest, WithoutDiscoveryTheGatesPreDownloadServersAreUsed) {
  // "Others" is a JSON string inside the JSON answer, and it holds the PreDlcAddr list.
  const std::string withOthers =
      R"({"DlcAddr":"https://c/","Others":"{\"PreDlcAddr\":[\"https://p/\"]}"})";
  struct Case {
    const char* name;
    // 1 means no answer is scripted at all; any other value is passed to the fake as the answer's
    // status.
    int discoveryStatus;  // 1: not scripted at all (the request fails)
    std::string discoveryBody;
    std::string gateBody;
    bool offered;
  } cases[] = {
      {"discovery fails", 1, "", withOthers, true},
      {"discovery answers garbage", 0, "<html>", withOthers, true},
      {"discovery has no info", 0, R"({"other":1})", withOthers, true},
      {"neither lists servers", 1, "", R"({"DlcAddr":"https://c/"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeWorkflow f(dir.path());
    f.values.stateMachineStarted = true;
    f.values.patchOption = 0;
    f.values.gameVersion = f.values.targetGameVersion = "10077_1_0";
    ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt",
                          manifestText({{"TORV.exe", "1"}}, "10077_1_0")));
    if (c.discoveryStatus != 1)
      f.transfer.answer(kDiscovery, c.discoveryStatus, c.discoveryBody);
    f.transfer.answer(kGate, 0, c.gateBody);
    f.transfer.answer("https://c/|version_map.txt", 0,
                      manifestText({{"TORV.exe", "1"}}, "10077_1_0"));
    // The pre-download server offers a newer version; the current server offers the installed one.
    f.transfer.answer("https://p/|version_map.txt", 0,
                      manifestText({{"TORV.exe", "2"}}, "10077_2_0"));

    f.workflow->setState(std::make_unique<EnterGameState>());
    // One tick of EnterGameState is enough for the idle check to run all its requests.
    f.workflow->tick();
    std::vector<std::string> expected = {std::string("gate:") + kDiscovery,
                                         std::string("gate:") + kGate, "content:version_map.txt"};
    if (c.offered)
      expected.push_back("content:version_map.txt");  // from the pre-download server
    EXPECT_EQ(f.transfer.requests, expected);
    if (c.offered) {
      EXPECT_EQ(f.transfer.contentAddresses, (std::vector<std::string>{"https://p/"}));
      EXPECT_EQ(f.values.preDownloadVersion, "10077_2_0");
      // The expected last status message is (1, 0) when the offer is taken and (0, 0) when there
      // is none.
      EXPECT_EQ(f.windows.messages.back(), (Message{kMsgPreDownloadStatus, 1, 0}));
    } else {
      EXPECT_EQ(f.values.preDownloadVersion, "");
      EXPECT_EQ(f.windows.messages.back(), (Message{kMsgPreDownloadStatus, 0, 0}));
    }
  }
}

TEST(IdleCheckTest, FinishedPreDownloadIsSeenAsFinishedWhateverTheManifestForm) {
  const std::string arden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";
  const Release v1 = makeRelease("10077_1_0", 300);
  const Release v2 = editRelease(v1, "10077_2_0", 310);
  struct Case {
    const char* name;
    // The flat form maps each name straight to md5 and size, and stores the version text in the
    // md5 field of "version" with size 0.
    bool published;  // made by `arden publish`, else written in the flat form
  } cases[] = {{"published manifest (listed form)", true}, {"flat form", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string manifest;
    if (c.published) {
      ASSERT_TRUE(writeTree(v2, dir.sub("r2")));
      const std::string log = dir.sub("publish.txt");
      ASSERT_EQ(arden::test::runCommand({arden, "publish", "--release", dir.sub("r2"), "--version",
                                         v2.version, "--out", dir.sub("content")},
                                        60000, log),
                0)
          << readFile(log);
      manifest = readFile(dir.sub("content") + "/version_map.txt");
    } else {
      Json::Value flat(Json::objectValue);
      for (const auto& [name, entry] : manifestOf(v2)) {
        flat[name]["md5"] = entry.md5;
        flat[name]["size"] = Json::Int64(entry.size);
      }
      flat["version"]["md5"] = v2.version;
      flat["version"]["size"] = 0;
      manifest = compactJsonText(flat);
    }
    FakeWorkflow f(dir.path());
    f.values.stateMachineStarted = true;
    f.values.patchOption = 0;
    f.values.gameVersion = f.values.targetGameVersion = v1.version;
    // Set after a pause: a version taken for unfinished would be downloaded all over again.
    f.values.preDownloadRequested = true;
    ASSERT_TRUE(writeTree(v1, f.values.gamePath));
    ASSERT_TRUE(
        writeVersionMap(f.values.gamePath + "/version_map.txt", manifestOf(v1), v1.version));
    // What a finished pre-download leaves: the files, and the offered manifest under its final
    // name.
    const std::string folder = f.values.preDownloadFolder + "/" + v2.version;
    ASSERT_TRUE(writeTree(v2, folder));
    // The offered manifest is stored as predownload_version_map.txt beside the downloaded files.
    ASSERT_TRUE(writeFile(folder + "/predownload_version_map.txt", manifest));
    f.values.preDownloadFolders = {v2.version};
    // Discovery answers with an info list whose entry is itself a JSON string naming the
    // pre-download server.
    f.transfer.answer(kDiscovery, 0, R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
    f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
    f.transfer.answer("https://c/|version_map.txt", 0, versionMapText(manifestOf(v1), v1.version));
    f.transfer.answer("https://p/|version_map.txt", 0, manifest);

    f.workflow->setState(std::make_unique<EnterGameState>());
    // Three ticks; the checks afterwards expect no pre-download state running and no file transfer
    // started.
    for (int i = 0; i < 3; ++i)
      f.workflow->tick();
    EXPECT_EQ(f.values.preDownloadVersion, v2.version);
    EXPECT_EQ(f.windows.messages.back(), (Message{kMsgPreDownloadStatus, 3, 0}));
    EXPECT_EQ(f.workflow->preDownloadState(), nullptr);
    EXPECT_TRUE(f.transfer.files.empty());

    // The game's status query asks the context the same question.
    CwdGuard cwd(dir.path());
    LauncherContext context(contextOptionsIn(dir.sub("launcher")));
    context.preDownloadVersion.set(v2.version);
    context.preDownloadFolders.set({v2.version});
    // The context must reach the same finished verdict from the same version and folder list.
    EXPECT_EQ(context.preDownloadReady(), 0);
  }
}

TEST(PreDownloadPathTest, OfferedVersionLeavingThePreDownloadFolderIsRefused) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.patchOption = 0;
  f.values.gameVersion = f.values.targetGameVersion = "10077_1_0";
  f.values.preDownloadRequested = true;
  ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt",
                        manifestText({{"TORV.exe", "1"}}, "10077_1_0")));
  // Parses as 10077_2_0, and as a folder name climbs out to <root>/outside.
  const std::string hostile = "10077_2_0/../../../outside";
  // The version folder really exists, so a path joined from the hostile version would resolve on
  // disk.
  ASSERT_TRUE(createFolderChain(f.values.preDownloadFolder + "/10077_2_0"));
  f.transfer.answer(kDiscovery, 0, R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
  // Scripted without a server prefix, so the manifest answers whichever content address asks.
  f.transfer.answer("version_map.txt", 0, manifestText({{"TORV.exe", "2"}}, hostile));

  f.workflow->startPreDownload();
  for (int i = 0; i < 6; ++i)
    f.workflow->tick();
  EXPECT_FALSE(isDirectory(dir.sub("outside")));
  // No transfer starts and no pre-download folder is recorded; the user instead sees one dialog
  // naming an unsafe version.
  EXPECT_TRUE(f.transfer.files.empty());
  EXPECT_TRUE(f.values.preDownloadFolders.empty());
  ASSERT_EQ(f.windows.dialogs.size(), 1u);
  EXPECT_NE(f.windows.dialogs[0].detail.find("unsafe version"), std::string::npos);
  EXPECT_EQ(f.windows.messages.back(), (Message{kMsgPreDownloadStatus, 0, 0}));

  // The idle check ignores such an offer as well.
  f.windows.answer(true);
  f.workflow->tick();
  ASSERT_EQ(f.workflow->preDownloadState(), nullptr);
  // With the request cleared, the offer can only reach the workflow through the idle check.
  f.values.preDownloadRequested = false;
  f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("https://p/|version_map.txt", 0, manifestText({{"TORV.exe", "2"}}, hostile));
  f.transfer.answer("https://c/|version_map.txt", 0,
                    manifestText({{"TORV.exe", "1"}}, "10077_1_0"));
  f.workflow->setState(std::make_unique<EnterGameState>());
  f.workflow->tick();
  EXPECT_EQ(f.values.preDownloadVersion, "");
  EXPECT_EQ(f.windows.messages.back(), (Message{kMsgPreDownloadStatus, 0, 0}));
}

TEST(PreDownloadPathTest, TakeOverNeverReachesOutsideThePreDownloadFolder) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.patchOption = 0;
  // A half-downloaded looking file of the user's, outside every working folder.
  const std::string users = dir.sub("outside/a.dat");
  ASSERT_TRUE(writeFile(users, "the user's own file"));
  // The record names the MD5 that the manifest gives a.dat, so the user's file has the form of a
  // partial of that entry.
  ASSERT_TRUE(writeFile(users + ".cfg", R"({"md5":")" + md5Hex("a") + R"("})"));
  ASSERT_TRUE(createFolderChain(f.values.preDownloadFolder + "/10077_2_0"));
  // The target version climbs out of the pre-download folder into the folder that holds the user's
  // file.
  f.values.targetGameVersion = "10077_2_0/../../../outside";
  f.values.versionMap(kUpdateGameVersion)["a.dat"] = FileEntry{md5Hex("a"), 1};

  // Entering the state is enough: the checks follow without a tick.
  f.workflow->setState(std::make_unique<DownloadFilesState>(kGamePhase));
  EXPECT_EQ(readFile(users), "the user's own file");
  EXPECT_TRUE(fileExists(users + ".cfg"));
  EXPECT_FALSE(fileExists(f.values.updateFolder + "/a.dat"));
  // The file is asked of the servers by its manifest name; the user's file and record stay as they
  // were.
  ASSERT_EQ(f.transfer.files.size(), 1u);  // fetched from the servers instead
  EXPECT_EQ(f.transfer.files[0].remotePath, "a.dat");
}

TEST(PreDownloadPathTest, PreDownloadAskedForDuringAnUpdateWaitsForItsEnd) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.patchOption = 0;
  f.values.gameVersion = "10077_1_0";
  ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt",
                        manifestText({{"TORV.exe", "1"}}, "10077_1_0")));
  ASSERT_TRUE(writeFile(f.values.gamePath + "/TORV.exe", "1"));
  f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("https://c/|version_map.txt", 0,
                    manifestText({{"TORV.exe", "2"}}, "10077_2_0"));
  f.transfer.answer(kDiscovery, 0, R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
  f.transfer.answer("https://p/|version_map.txt", 0,
                    manifestText({{"TORV.exe", "3"}}, "10077_3_0"));
  // A game update is started and ticked until it downloads, with one transfer running.
  f.workflow->startGameUpdate(false, false);
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  ASSERT_EQ(f.transfer.files.size(), 1u);
  // Remembers how many transfers were cancelled so far, so that any cancel caused by the button
  // below would show.
  const size_t cancels = f.transfer.cancels.size();

  // The pre-download page's button while the update downloads.
  f.values.preDownloadRequested = true;
  f.workflow->startPreDownload();
  for (int i = 0; i < 6; ++i)
    f.workflow->tick();
  EXPECT_EQ(f.transfer.cancels.size(), cancels);  // the update's transfers run on
  EXPECT_EQ(f.transfer.files.size(), 1u);
  EXPECT_EQ(f.workflow->preDownloadState(), nullptr);
  EXPECT_TRUE(f.values.preDownloadRequested);
  EXPECT_EQ(f.currentType(), kDownloadFilesState);
  // The request is kept but no pre-download state starts; the status message sent is (-1, -1).
  EXPECT_EQ(f.windows.messages.back(), (Message{kMsgPreDownloadStatus, -1, -1}));
}

}  // namespace
}  // namespace arden::workflow::test
