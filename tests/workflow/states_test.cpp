// The states over recorded ports and real files: the launcher phase's staging, the idle checks,
// pre-download refusals and the game start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "manifest/file_util.h"
#include "platform/instance_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "workflow/platform_system.h"
#include "workflow/states.h"
#include "workflow_fakes.h"

namespace arden::workflow::test {
namespace {

using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

// Exercises the workflow's states through FakeWorkflow, which records the transfer engine,
// windows, telemetry, settings and clock while real files live in a temporary folder. Each test
// scripts replies to gate and content requests with f.transfer.answer, enters a state with
// setState or a start call, then ticks until a named state is current and checks the files on
// disk, the queued downloads, the dialogs and the window messages. A download is played by writing
// the file a queued entry names and reporting it with deliverFileDownloaded. launcherManifest
// builds every manifest text, both the local ones written to disk and the published ones served as
// replies.
const char kLauncherGate[] = "get/urls?key=WIN10CN_&udid=machine";

// Each file's entry holds the MD5 of its content and its byte length, so {"a", "1"} becomes
// md5Hex("1") with size 1; the same content therefore always yields the same entry, which is how
// tests make a local file match or differ from the published one.
std::string launcherManifest(const std::map<std::string, std::string>& files,
                             const std::string& version) {
  VersionMap map;
  for (const auto& [name, content] : files)
    map[name] = FileEntry{md5Hex(content), static_cast<int64_t>(content.size())};
  return versionMapText(map, version);
}

TEST(LauncherPhaseTest, StagesExecutableRuntimeAndFontsAndInstallsTheRest) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  const std::string root = dir.path();
  // The local install lists the old executable and old skin under version 1.0.0, so both differ
  // from what is published below.
  ASSERT_TRUE(writeFile(root + "/launcher.exe", "old launcher"));
  ASSERT_TRUE(writeFile(root + "/resources.zip", "old skin"));
  ASSERT_TRUE(
      writeFile(root + "/launcher_version_map.txt",
                launcherManifest({{"launcher.exe", "old launcher"}, {"resources.zip", "old skin"}},
                                 "1.0.0")));
  // One file of each kind the launcher phase treats differently: the executable, a runtime file
  // under cef/, a font, the skin package and a plain file.
  const std::map<std::string, std::string> published = {{"launcher.exe", "new launcher"},
                                                        {"cef/lib/libcef.so", "new runtime"},
                                                        {"SourceHanSansCNBold.ttf", "new font"},
                                                        {"resources.zip", "new skin"},
                                                        {"notes.txt", "plain file"}};
  // The gate reply carries its settings as a JSON string nested inside "Others"; DlcAddr is the
  // content base the manifest request uses.
  f.transfer.answer(kLauncherGate, 0,
                    R"({"Others":"{\"DlcAddr\":\"https://c/\",\"PatchOption\":0}"})");
  f.transfer.answer("launcher_version_map.txt", 0, launcherManifest(published, "1.0.1"));

  f.workflow->tick();  // prepare, remote manifest, comparison
  // Every published file is new or changed, so all five are queued, which the next line checks by
  // count.
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  ASSERT_EQ(f.transfer.files.size(), published.size());
  for (const QueuedFile& q : f.transfer.files) {
    // The engine's part: the file lands in the update folder and is reported.
    ASSERT_TRUE(writeFile(q.localFile, published.at(q.remotePath)));
    // Every queued file targets the update folder, including those later installed in place.
    EXPECT_EQ(q.localFile, root + "/update/" + q.remotePath);
    // The completion is reported with the entry's own type tag and remote path, once per queued
    // file.
    f.workflow->deliverFileDownloaded(q.typeTag, 0, q.remotePath, "");
  }
  // Only after all five deliveries does the workflow run on to the idle state.
  ASSERT_TRUE(f.tickUntil(kEnterGameState));

  // Held by the running launcher: staged for the replacement process.
  EXPECT_EQ(readFile(root + "/update/launcher.exe"), "new launcher");
  EXPECT_EQ(readFile(root + "/launcher.exe"), "old launcher");
  EXPECT_EQ(readFile(root + "/update/cef/lib/libcef.so"), "new runtime");
  EXPECT_EQ(readFile(root + "/update/SourceHanSansCNBold.ttf"), "new font");
  // The two lists name the staged runtime and font files by their paths relative to the root.
  std::vector<std::string> cef, fonts;
  ASSERT_TRUE(readStringList(root + "/update/cef_update.txt", cef));
  ASSERT_TRUE(readStringList(root + "/update/font_update.txt", fonts));
  EXPECT_EQ(cef, (std::vector<std::string>{"cef/lib/libcef.so"}));
  EXPECT_EQ(fonts, (std::vector<std::string>{"SourceHanSansCNBold.ttf"}));
  // These flags are what the idle state reads to decide that a replacement or staged update is
  // still pending.
  EXPECT_TRUE(f.values.launcherReplacePending);
  EXPECT_TRUE(f.values.webRuntimeUpdatePending);
  EXPECT_TRUE(f.values.fontUpdatePending);
  // Everything else is installed at once; a new skin package is reloaded before idling.
  EXPECT_EQ(readFile(root + "/resources.zip"), "new skin");
  EXPECT_EQ(readFile(root + "/notes.txt"), "plain file");
  // A file installed in place leaves no copy behind in the update folder.
  EXPECT_FALSE(fileExists(root + "/update/notes.txt"));
  EXPECT_EQ(f.windows.skinReloads, 1);
  // The local manifest now carries the published version and its temporary copy is gone, so the
  // manifest swap completed.
  EXPECT_EQ(readManifestVersion(root + "/launcher_version_map.txt", ""), "1.0.1");
  EXPECT_FALSE(fileExists(root + "/tmp_launcher_version_map.txt"));
  EXPECT_EQ(f.values.launcherVersion, "1.0.1");

  // The prompt: shown once, cancel and confirm; confirming restarts with the new executable.
  ASSERT_EQ(f.windows.dialogs.size(), 1u);
  EXPECT_EQ(f.windows.dialogs[0].text, "STRING_UPDATE_LAUNCHER");
  EXPECT_EQ(f.windows.dialogs[0].cancelButton, "STRING_CANCEL");
  EXPECT_TRUE(f.windows.sent(kMsgShowMainWindow));
  // Confirming the non-forced prompt restarts with true, recorded as the single entry below.
  f.windows.answer(true);
  EXPECT_EQ(f.windows.restarts, (std::vector<bool>{true}));
  // A second run through the game phase's prepare and idle states must not prompt again; the
  // dialog count stays at one.
  f.workflow->setState(std::make_unique<PrepareState>(kGamePhase));
  f.workflow->setState(std::make_unique<EnterGameState>());
  EXPECT_EQ(f.windows.dialogs.size(), 1u);
}

TEST(LauncherPhaseTest, SkinPackageNoLongerPublishedIsRemovedAndReloaded) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  const std::string root = dir.path();
  // Every local file matches the local manifest, so only the published manifest decides what
  // changes.
  const std::map<std::string, std::string> files = {
      {"launcher.exe", "same"}, {"resources.zip", "skin"}, {"old.txt", "kept"}};
  for (const auto& [name, content] : files)
    ASSERT_TRUE(writeFile(root + "/" + name, content));
  ASSERT_TRUE(writeFile(root + "/launcher_version_map.txt", launcherManifest(files, "1.0.0")));
  f.transfer.answer(kLauncherGate, 0, R"({"Others":"{\"DlcAddr\":\"https://c/\"}"})");
  // The published manifest lists only the unchanged executable, so nothing is downloaded and the
  // skin is no longer published.
  f.transfer.answer("launcher_version_map.txt", 0,
                    launcherManifest({{"launcher.exe", "same"}}, "1.0.1"));
  // With nothing queued, the run reaches idle without any delivery.
  ASSERT_TRUE(f.tickUntil(kEnterGameState));
  EXPECT_FALSE(fileExists(root + "/resources.zip"));
  EXPECT_EQ(readFile(root + "/old.txt"), "kept");  // other local-only files stay
  EXPECT_EQ(f.windows.skinReloads, 1);
  EXPECT_TRUE(f.transfer.files.empty());
  EXPECT_EQ(readManifestVersion(root + "/launcher_version_map.txt", ""), "1.0.1");
}

TEST(LauncherPhaseTest, ForcedUpdatePromptRestartsWhateverTheAnswer) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  // A pending font update is enough for the idle state to prompt; forcing the update drops the
  // cancel button.
  f.values.fontUpdatePending = true;
  f.values.forceUpdateLauncher = true;
  f.workflow->setState(std::make_unique<EnterGameState>());
  ASSERT_EQ(f.windows.dialogs.size(), 1u);
  EXPECT_EQ(f.windows.dialogs[0].cancelButton, "");
  // Even a refusal restarts, with false as the recorded argument.
  f.windows.answer(false);
  EXPECT_EQ(f.windows.restarts, (std::vector<bool>{false}));
}

TEST(GamePhaseTest, ShortDiskSpaceWaitsForThePromptsAnswer) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  // Reporting too little space makes the state wait on the separate space callback rather than a
  // dialog.
  f.windows.spaceEnough = false;
  f.transfer.answer("get/urls?key=WIN10CN_&udid=machine", 0, R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("version_map.txt", 0, launcherManifest({{"TORV.exe", "1"}}, "10077_1_0"));
  f.workflow->startGameUpdate(true, false);
  // While the answer is pending, the workflow rests in the exception state with nothing queued.
  ASSERT_TRUE(f.tickUntil(kExceptionState));
  EXPECT_TRUE(f.windows.dialogs.empty());  // the space prompt is the only dialog
  EXPECT_TRUE(f.transfer.files.empty());
  ASSERT_TRUE(f.windows.spaceAnswer);

  // Invoking the stored callback stands for the user's choice; the download state and its one file
  // follow.
  f.windows.spaceAnswer(true);  // "continue"
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState, 2));
  EXPECT_FALSE(f.values.errorReported);
  ASSERT_EQ(f.transfer.files.size(), 1u);
  // The game file is downloaded into the update folder, not into the game path.
  EXPECT_EQ(f.transfer.files[0].localFile, f.values.updateFolder + "/TORV.exe");
}

// The launcher window shows the refusal of a game folder others control as its error box, with
// Retry, before any request or write.
TEST(GamePhaseTest, GameFolderOthersControlIsRefusedInAMessageBox) {
  // Each case pairs an ownership or permission setup with the message id the refusal must show.
  struct Case {
    const char* name;
    bool otherOwner;
    mode_t mode;
    const char* textId;
  } cases[] = {
      {"writable by everyone", false, 0777, "STRING_ERROR_FOLDER_OPEN_TO_OTHERS"},
      {"writable by a shared group", false, 0770, "STRING_ERROR_FOLDER_OPEN_TO_OTHERS"},
      {"another user's", true, 0755, "STRING_ERROR_FOLDER_OTHER_OWNER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need another owner or a shared group are skipped unless the test runs as root.
    if (c.otherOwner && ::geteuid() != 0)
      continue;  // only root can hand a folder to another user
    TempDir dir;
    FakeWorkflow f(dir.path());
    f.values.stateMachineStarted = true;
    ASSERT_TRUE(createFolderChain(f.values.gamePath));
    if (c.otherOwner) {
      // Both owner and group become 65534, so the folder belongs to a user other than the test's.
      ASSERT_EQ(::chown(f.values.gamePath.c_str(), 65534, 65534), 0);
    } else if (c.mode == 0770) {
      // A group other users belong to ("nogroup" stands for one).
      if (::geteuid() != 0)
        continue;
      // An owner of (uid_t)-1 leaves the owner unchanged, so only the group is replaced.
      ASSERT_EQ(::chown(f.values.gamePath.c_str(), static_cast<uid_t>(-1), 65534), 0);
    }
    // The mode is applied after chown so the requested permissions are what the check sees.
    ASSERT_EQ(::chmod(f.values.gamePath.c_str(), c.mode), 0);
    f.workflow->startGameUpdate(true, false);
    ASSERT_TRUE(f.tickUntil(kExceptionState));
    ASSERT_EQ(f.windows.dialogs.size(), 1u);
    EXPECT_EQ(f.windows.dialogs[0].title, "STRING_ERROR_NOTICE");
    // The text is the message id in angle brackets followed by the folder path.
    EXPECT_EQ(f.windows.dialogs[0].text, "<" + std::string(c.textId) + "> " + f.values.gamePath);
    EXPECT_EQ(f.windows.dialogs[0].confirmButton, "STRING_ERROR_RETRY");
    // The refusal comes before any request, queued file or write: the recursive listing of the
    // game folder is expected to return 0.
    EXPECT_TRUE(f.transfer.requests.empty());
    EXPECT_TRUE(f.transfer.files.empty());
    std::vector<std::string> written;
    EXPECT_EQ(listFilesRecursive(f.values.gamePath, written), 0);
  }
}

TEST(GamePhaseTest, CopiesLeftByACrashAreNeitherLocalFilesNorKept) {
  // A process that has already exited gives a PID no live process holds, so a ".part<pid>" copy
  // looks left by a crash.
  arden::test::ChildProcess ended;
  ASSERT_TRUE(ended.start({"true"}));
  ASSERT_EQ(ended.wait(30000), 0);
  const std::string stale = ".part" + std::to_string(ended.pid());
  struct Case {
    const char* name;
    bool manifest;  // "version_map.txt" lists the game's files; else they are hashed
    bool removed;   // the stale copy is deleted (only a listed file's copy is known for sure)
  } cases[] = {{"listed", true, true}, {"hashed", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeWorkflow f(dir.path());
    f.values.stateMachineStarted = true;
    const std::string game = f.values.gamePath;
    // The real file sits next to its half-written copy carrying the dead process's suffix.
    ASSERT_TRUE(writeFile(game + "/TORV_Data/a.dat", "a"));
    ASSERT_TRUE(writeFile(game + "/TORV_Data/a.dat" + stale, "half of a"));
    if (c.manifest) {
      ASSERT_TRUE(writeFile(game + "/version_map.txt",
                            launcherManifest({{"TORV_Data/a.dat", "a"}}, "10077_1_0")));
    }
    // Entering the prepare state and ticking once builds the local game map, from the manifest
    // when one exists or by hashing otherwise.
    f.workflow->setState(std::make_unique<PrepareState>(kGamePhase));
    f.workflow->tick();  // hashes the files, when it must
    EXPECT_EQ(fileExists(game + "/TORV_Data/a.dat" + stale), !c.removed);
    // In both cases the stale copy never enters the local map; only a.dat with its true hash and
    // size does.
    EXPECT_EQ(f.values.versionMap(kLocalGameVersion),
              (VersionMap{{"TORV_Data/a.dat", FileEntry{md5Hex("a"), 1}}}));
  }
}

// Files are hashed on every core and finish in any order; progress still climbs to 90 with one
// message per file, and every file lands in the local map.
TEST(GamePhaseTest, HashedGameFolderReportsProgressPerFileUpTo90) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  const std::string game = f.values.gamePath;
  VersionMap expected;
  // 24 files spread over three subfolders d0 to d2, each filled with one repeated letter.
  for (int i = 0; i < 24; ++i) {
    const std::string name = "TORV_Data/d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    // One file far larger than the rest, so the workers finish out of listing order.
    const std::string text(i == 5 ? (4 << 20) : 1000 + i * 37, static_cast<char>('a' + i));
    ASSERT_TRUE(writeFile(game + "/" + name, text));
    expected[name] = FileEntry{md5Hex(text), static_cast<int64_t>(text.size())};
  }
  f.workflow->setState(std::make_unique<PrepareState>(kGamePhase));
  // A single tick hashes the whole folder and must finish with every file mapped.
  f.workflow->tick();
  EXPECT_EQ(f.values.versionMap(kLocalGameVersion), expected);
  std::vector<int64_t> percents;
  for (const Message& m : f.windows.messages) {
    if (m.message == kMsgStepProgress)
      percents.push_back(m.lParam);
  }
  // One progress message per file, in non-decreasing order.
  ASSERT_EQ(percents.size(), expected.size());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // Integer division makes the first step 90 / 24 = 3, and the last reaches exactly 90.
  EXPECT_EQ(percents.front(), 90 / 24);
  EXPECT_EQ(percents.back(), 90);
}

TEST(GamePhaseTest, ApplyListOfAnotherVersionIsDropped) {
  struct Case {
    const char* listVersion;
    size_t queued;
    bool listKept;
  } cases[] = {{"10077_1_0", 1, true}, {"10077_0_9", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listVersion);
    TempDir dir;
    FakeWorkflow f(dir.path());
    f.values.stateMachineStarted = true;
    createFolderChain(f.values.updateFolder);
    // The apply list records a.dat for the given version.
    writeApplyList(f.values.updateFolder + "/apply_list.txt", c.listVersion, {"a.dat"});
    ASSERT_TRUE(fileExists(f.values.updateFolder + "/apply_list.txt"));
    f.transfer.answer("get/urls?key=WIN10CN_&udid=machine", 0, R"({"DlcAddr":"https://c/"})");
    f.transfer.answer("version_map.txt", 0,
                      launcherManifest({{"a.dat", "a"}, {"b.dat", "b"}}, "10077_1_0"));
    f.workflow->startGameUpdate(false, false);
    ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
    EXPECT_EQ(f.transfer.files.size(), c.queued);
    // Only the list of the published version survives the run's start.
    EXPECT_EQ(fileExists(f.values.updateFolder + "/apply_list.txt"), c.listKept);
  }
}

TEST(GamePhaseTest, TemporariesOfAKilledRunAreClearedAndStagedFilesKept) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  const std::string update = f.values.updateFolder;
  // What a run killed while patching and while saving a resume record leaves behind.
  const std::vector<std::string> leftovers = {update + "/big.pak.arden-tmpQ3xZ9a",
                                              update + "/data/a.dat.cfg.arden-tmp7Hk2Lm"};
  // Staged files stay, and so does a temporary under the pre-download folder.
  const std::vector<std::string> kept = {update + "/data/a.dat", update + "/data/a.dat.cfg",
                                         update + "/predownload/10077_2_0/b.dat.arden-tmpAAAAAA"};
  // Both vectors are written the same way, creating each parent folder first.
  for (const std::vector<std::string>* files : {&leftovers, &kept}) {
    for (const std::string& file : *files) {
      std::string folder, name;
      splitPath(file, folder, name);
      ASSERT_TRUE(createFolderChain(folder));
      ASSERT_TRUE(writeWholeFile(file, "x"));
    }
  }
  f.transfer.answer("get/urls?key=WIN10CN_&udid=machine", 0, R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("version_map.txt", 0, launcherManifest({{"a.dat", "a"}}, "10077_1_0"));
  f.workflow->startGameUpdate(false, false);
  // By the time downloads are queued, the cleanup must already have run.
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  for (const std::string& file : leftovers)
    EXPECT_FALSE(fileExists(file)) << file;
  for (const std::string& file : kept)
    EXPECT_TRUE(fileExists(file)) << file;
}

// The first idle tick of a process refreshes the news and the web page whatever the clock says;
// later ones wait for the interval (8 hours by default).
TEST(IdleStateTest, FirstRefreshComesAtOnceEvenShortlyAfterBoot) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.gameVersion = f.values.targetGameVersion = "10077_1_0";
  // The clock reads 60000, far less than the interval, yet the first idle tick still refreshes.
  f.system.now = 60000;  // the machine has been up for a minute
  // Counts refresh messages with both parameters zero among all messages sent so far.
  auto refreshes = [&] {
    return std::count(f.windows.messages.begin(), f.windows.messages.end(),
                      Message{kMsgRefreshContent, 0, 0});
  };
  f.workflow->setState(std::make_unique<EnterGameState>());
  f.workflow->tick();
  EXPECT_EQ(refreshes(), 1);
  // One millisecond short of eight hours after the first refresh, nothing is sent.
  f.system.now += 8 * 3600 * 1000 - 1;
  f.workflow->tick();
  EXPECT_EQ(refreshes(), 1);
  // A new idle state (after a whole run) keeps the stamp.
  f.workflow->setState(std::make_unique<EnterGameState>());
  f.workflow->tick();
  EXPECT_EQ(refreshes(), 1);
  // Exactly 8 * 3600 * 1000 after the first refresh, the second one is sent.
  f.system.now += 1;
  f.workflow->tick();
  EXPECT_EQ(refreshes(), 2);
}

TEST(IdleStateTest, RefreshesChecksForUpdatesAndFindsPreDownloadContent) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  // With both intervals at 5, the test shows 60000 clock units later nothing is requested and
  // 300000 later a new run begins.
  f.values.refreshInterval = 5;
  f.values.updateInterval = 5;
  f.values.gameVersion = f.values.targetGameVersion = "10077_1_0";
  ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt",
                        launcherManifest({{"TORV.exe", "1"}}, "10077_1_0")));
  f.transfer.answer("pre_download?channel=CN&udid=machine", 0,
                    R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
  f.transfer.answer("get/urls?key=WIN10CN_10077_1_0&udid=machine", 0,
                    R"({"DlcAddr":"https://c/"})");
  // A key of the form "base|path" tells the two content hosts apart for the same manifest name.
  f.transfer.answer("https://c/|version_map.txt", 0,
                    launcherManifest({{"TORV.exe", "2"}}, "10077_2_0"));
  f.transfer.answer("https://p/|version_map.txt", 0,
                    launcherManifest({{"TORV.exe", "2"}, {"extra.dat", "x"}}, "10077_2_0"));

  f.workflow->setState(std::make_unique<EnterGameState>());
  f.workflow->tick();
  EXPECT_TRUE(f.windows.sent(kMsgRefreshContent));
  // The expected order: the pre-download gate, the game gate, both manifests, then the patch list
  // of the installed version.
  EXPECT_EQ(f.transfer.requests,
            (std::vector<std::string>{"gate:pre_download?channel=CN&udid=machine",
                                      "gate:get/urls?key=WIN10CN_10077_1_0&udid=machine",
                                      "content:version_map.txt", "content:version_map.txt",
                                      "content:patchs/10077_1_0/patch_list.txt"}));
  EXPECT_EQ(f.values.targetGameVersion, "10077_2_0");
  EXPECT_TRUE(f.windows.sent(kMsgNewGameVersion));
  // The last message reports pre-download status 1, and its total counts the pre-download
  // manifest's two files.
  EXPECT_EQ(f.windows.messages.back(), (Message{kMsgPreDownloadStatus, 1, 0}));
  EXPECT_EQ(f.values.preDownloadTotal, 2);
  // Each idle tick flushes the transfer engine once, as the count of 2 after the next tick shows.
  EXPECT_EQ(f.transfer.flushes, 1);

  // Nothing more until the intervals pass; then a whole new run from the launcher phase.
  const size_t requests = f.transfer.requests.size();
  f.system.now += 60000;
  f.workflow->tick();
  EXPECT_EQ(f.transfer.requests.size(), requests);
  EXPECT_EQ(f.transfer.flushes, 2);
  f.system.now += 240000;
  f.workflow->tick();
  f.workflow->tick();
  // The launcher phase ends at once back in idle, and the first request of the new run is the game
  // gate again.
  EXPECT_EQ(f.currentType(), kEnterGameState);  // the launcher phase's gate is not scripted
  EXPECT_EQ(f.transfer.requests[requests], "gate:get/urls?key=WIN10CN_10077_1_0&udid=machine");
}

TEST(PreDownloadStateTest, RefusesVersionsThatAreNotTheNextOne) {
  struct Case {
    const char* offered;
    const char* published;
    const char* text;
  } cases[] = {
      {"10077_1_0", "10077_1_0", "<STRING_ERROR_DLC_LAST>"},      // the installed version
      {"10077_2_0", "10077_3_0", "<STRING_ERROR_DLC_OUTDATED>"},  // older than the update
      {"10077_4_0", "10077_3_0", "<STRING_ERROR_DLC_FIRST>"},     // newer than the update
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    TempDir dir;
    FakeWorkflow f(dir.path());
    f.values.stateMachineStarted = true;
    f.values.gameVersion = "10077_1_0";
    f.values.targetGameVersion = c.published;
    f.values.preDownloadRequested = true;
    f.transfer.answer("pre_download?channel=CN&udid=machine", 0,
                      R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
    f.transfer.answer("version_map.txt", 0, launcherManifest({{"a", "1"}}, c.offered));
    f.workflow->startPreDownload();
    for (int i = 0; i < 5; ++i)
      f.workflow->tick();
    // Each refusal is a single confirm-only dialog whose detail holds the reason.
    ASSERT_EQ(f.windows.dialogs.size(), 1u);
    EXPECT_EQ(f.windows.dialogs[0].detail, c.text);
    EXPECT_EQ(f.windows.dialogs[0].cancelButton, "");
    EXPECT_EQ(f.windows.dialogs[0].confirmButton, "STRING_CONFIRM");
    EXPECT_EQ(f.windows.messages.back(), (Message{kMsgPreDownloadStatus, 0, 0}));
    // The request flag is cleared at once, but the pre-download state lives on until the dialog is
    // answered.
    EXPECT_FALSE(f.values.preDownloadRequested);
    EXPECT_NE(f.workflow->preDownloadState(), nullptr);
    // After the answer and one more tick the state is gone, and no folder was created for the
    // offered version.
    f.windows.answer(true);
    f.workflow->tick();
    EXPECT_EQ(f.workflow->preDownloadState(), nullptr);
    EXPECT_FALSE(fileExists(f.values.preDownloadFolder + "/" + c.offered));
  }
}

TEST(PreDownloadStateTest, NewRunPausesARunningPreDownload) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.gameVersion = f.values.targetGameVersion = "10077_1_0";
  f.values.patchOption = 0;
  f.values.preDownloadRequested = true;
  ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt",
                        launcherManifest({{"TORV.exe", "1"}}, "10077_1_0")));
  f.transfer.answer("pre_download?channel=CN&udid=machine", 0,
                    R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
  f.transfer.answer("version_map.txt", 0,
                    launcherManifest({{"TORV.exe", "2"}, {"big.dat", "b"}}, "10077_2_0"));
  // After six ticks the pre-download has queued both files into a folder named after the offered
  // version.
  f.workflow->startPreDownload();
  for (int i = 0; i < 6; ++i)
    f.workflow->tick();
  ASSERT_NE(f.workflow->preDownloadState(), nullptr);
  ASSERT_EQ(f.workflow->preDownloadState()->counterA, 5);
  ASSERT_EQ(f.transfer.files.size(), 2u);
  EXPECT_EQ(f.transfer.files[0].localFile, f.values.preDownloadFolder + "/10077_2_0/TORV.exe");
  // While the pre-download runs, the game window gets the pre-download message with 3 as its last
  // parameter.
  EXPECT_EQ(f.windows.gameMessages.back(), (Message{kMsgGamePreDownload, 0, 3}));
  EXPECT_TRUE(
      fileExists(f.values.preDownloadFolder + "/10077_2_0/tmp_predownload_version_map.txt"));

  f.values.preDownloadPaused = false;
  // Starting a new run ends the running pre-download, records a "pause" transfer step and keeps
  // the request flag set.
  f.workflow->setState(std::make_unique<PrepareState>(kGamePhase));
  EXPECT_EQ(f.workflow->preDownloadState(), nullptr);
  EXPECT_EQ(f.telemetry.transferSteps, (std::vector<std::string>{"pause"}));
  EXPECT_TRUE(f.values.preDownloadRequested);  // the idle check resumes it later
  EXPECT_EQ(f.windows.gameMessages.back(), (Message{kMsgGamePreDownload, 0, 2}));
  bool interrupted = false;
  // An interruption is shown as a status message with both parameters -1.
  for (const Message& m : f.windows.messages)
    interrupted = interrupted || m == Message{kMsgPreDownloadStatus, -1, -1};
  EXPECT_TRUE(interrupted);
}

TEST(PreDownloadStateTest, DiskSpaceContinueEndsARunningPreDownloadInsteadOfStrandingIt) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.patchOption = 0;
  f.values.gameVersion = "10077_1_0";
  f.windows.spaceEnough = false;
  ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt",
                        launcherManifest({{"TORV.exe", "1"}}, "10077_1_0")));
  const std::string published =
      launcherManifest({{"TORV.exe", "2"}, {"big.dat", "b"}}, "10077_2_0");
  f.transfer.answer("get/urls?key=WIN10CN_10077_1_0&udid=machine", 0,
                    R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("version_map.txt", 0, published);
  f.workflow->startGameUpdate(false, false);
  ASSERT_TRUE(f.tickUntil(kExceptionState));
  ASSERT_TRUE(f.windows.spaceAnswer);

  // While the space prompt waits, the user starts the pre-download of the published version.
  f.transfer.answer("pre_download?channel=CN&udid=machine", 0,
                    R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
  f.values.preDownloadRequested = true;
  f.workflow->startPreDownload();
  for (int i = 0; i < 6; ++i)
    f.workflow->tick();
  ASSERT_NE(f.workflow->preDownloadState(), nullptr);
  ASSERT_EQ(f.workflow->preDownloadState()->counterA, 5);  // its transfers run
  ASSERT_EQ(f.transfer.files.size(), 2u);

  // "Continue": the update's batch takes the engine and ends the pre-download visibly, to be
  // resumed by the idle check, instead of cancelling its transfers under it.
  f.windows.spaceAnswer(true);
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState, 2));
  EXPECT_EQ(f.workflow->preDownloadState(), nullptr);
  EXPECT_TRUE(f.values.preDownloadRequested);
  EXPECT_EQ(f.telemetry.transferSteps, (std::vector<std::string>{"pause"}));
  EXPECT_EQ(f.windows.gameMessages.back(), (Message{kMsgGamePreDownload, 0, 2}));
  bool interrupted = false;
  for (const Message& m : f.windows.messages)
    interrupted = interrupted || m == Message{kMsgPreDownloadStatus, -1, -1};
  EXPECT_TRUE(interrupted);
  ASSERT_EQ(f.transfer.files.size(), 4u);  // the update's own two files follow
  // The entry at index 2 carries the download state's tag, so indices 0 and 1 belong to the ended
  // pre-download.
  EXPECT_EQ(f.transfer.files[2].typeTag, kDownloadFilesState);
}

TEST(PreDownloadStateTest, LateAnswerToAFailureLeavesANewerPreDownloadRunning) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.patchOption = 0;
  f.values.gameVersion = f.values.targetGameVersion = "10077_1_0";
  ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt",
                        launcherManifest({{"TORV.exe", "1"}}, "10077_1_0")));
  f.transfer.answer("pre_download?channel=CN&udid=machine", 0,
                    R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
  // The installed version offered again: the pre-download fails with a dialog.
  f.transfer.answer("version_map.txt", 0, launcherManifest({{"TORV.exe", "1"}}, "10077_1_0"));
  f.values.preDownloadRequested = true;
  f.workflow->startPreDownload();
  for (int i = 0; i < 5; ++i)
    f.workflow->tick();
  ASSERT_EQ(f.windows.dialogs.size(), 1u);
  ASSERT_NE(f.workflow->preDownloadState(), nullptr);

  // The dialog stays open; a new run ends that pre-download, and the next one starts.
  f.workflow->setState(std::make_unique<PrepareState>(kLauncherPhase));
  ASSERT_EQ(f.workflow->preDownloadState(), nullptr);
  ASSERT_TRUE(f.tickUntil(kEnterGameState));  // the launcher phase ends at once: no gate
  f.transfer.answer("version_map.txt", 0,
                    launcherManifest({{"TORV.exe", "2"}, {"big.dat", "b"}}, "10077_2_0"));
  f.values.preDownloadRequested = true;
  f.workflow->startPreDownload();
  for (int i = 0; i < 6; ++i)
    f.workflow->tick();
  const State* newer = f.workflow->preDownloadState();
  ASSERT_NE(newer, nullptr);
  ASSERT_EQ(newer->counterA, 5);

  // Answering the old dialog now must leave the newer pre-download untouched: the same object,
  // with counterA still 5.
  f.windows.answer(true);  // the old dialog, at last
  for (int i = 0; i < 3; ++i)
    f.workflow->tick();
  EXPECT_EQ(f.workflow->preDownloadState(), newer);
  EXPECT_EQ(newer->counterA, 5);
}

TEST(GameStartTest, StartsTheGameWithItsArgumentVector) {
  TempDir dir;
  PlatformSystem platform(dir.sub("locks"));
  createFolderChain(dir.sub("locks"));
  FakeWorkflow f(dir.path(), &platform);
  const std::string game = f.values.gamePath;  // its name has a blank
  // The script writes $0 and every argument one per line, then renames the file so the poll below
  // only sees it whole.
  ASSERT_TRUE(writeFile(game + "/TORV.exe",
                        "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > args.tmp\n"
                        "mv args.tmp args.txt\n"));
  ASSERT_EQ(::chmod((game + "/TORV.exe").c_str(), 0755), 0);
  const std::string manifest = launcherManifest({{"TORV.exe", "x"}}, "10077_1_2");
  ASSERT_TRUE(writeFile(game + "/version_map.txt", manifest));
  ASSERT_TRUE(writeFile(f.values.saveFolder + "/gid.txt", "gid-1"));
  ASSERT_TRUE(writeFile(game + "/save/log.txt", "old log"));
  f.values.gameVersion = "10077_1_2";
  f.values.autoEnterGame = true;
  f.values.deleteLogTxt = true;
  f.values.firstInstall = true;

  f.workflow->setState(std::make_unique<EnterGameState>());
  // Polls at most 500 times 10 ms, about five seconds, for the started process to finish writing.
  for (int i = 0; i < 500 && !fileExists(game + "/args.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The argument vector is the executable path, the MD5 of the manifest text, then "win" and
  // "0|1".
  EXPECT_EQ(readFile(game + "/args.txt"), game + "/TORV.exe\n" + md5Hex(manifest) + "\nwin\n0|1\n");
  EXPECT_TRUE(f.windows.sent(kMsgHideMainWindow));
  // Starting the game moves gid.txt into the game's save folder, and deleteLogTxt removes the old
  // log.
  EXPECT_EQ(readFile(game + "/save/gid.txt"), "gid-1");
  EXPECT_FALSE(fileExists(f.values.saveFolder + "/gid.txt"));
  EXPECT_FALSE(fileExists(game + "/save/log.txt"));
  // The first-install flag is cleared, and the settings are written once.
  EXPECT_FALSE(f.values.firstInstall);
  EXPECT_EQ(f.settings.logWrites, 1);
  EXPECT_EQ(f.telemetry.steps, (std::vector<std::string>{"rungame||pre_install|queued"}));
}

TEST(GameStartTest, RunningGameIsNotStartedTwice) {
  TempDir dir;
  createFolderChain(dir.sub("locks"));
  PlatformSystem platform(dir.sub("locks"));
  FakeWorkflow f(dir.path(), &platform);
  ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt", "{}"));
  bool held = false;
  // The test holds the instance lock under the same name and folder the platform uses, so a game
  // is taken as already running.
  auto lock = InstanceLock::acquire("_Torv_Instance_", &held, dir.sub("locks"));
  ASSERT_NE(lock, nullptr);
  f.values.autoEnterGame = true;
  f.workflow->setState(std::make_unique<EnterGameState>());
  ASSERT_EQ(f.windows.dialogs.size(), 1u);
  EXPECT_EQ(f.windows.dialogs[0].text, "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE");
  // The refusal leaves the main window shown.
  EXPECT_FALSE(f.windows.sent(kMsgHideMainWindow));
}

TEST(GameStartTest, UnreadableManifestStartsNothing) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  // No manifest is written, so reading it fails before any process is started.
  f.values.autoEnterGame = true;
  f.workflow->setState(std::make_unique<EnterGameState>());
  ASSERT_EQ(f.windows.dialogs.size(), 1u);
  EXPECT_EQ(f.windows.dialogs[0].text, "STRING_ERROR_CHECK_GAME_FAILED");
  EXPECT_TRUE(f.system.started.empty());
}

}  // namespace
}  // namespace arden::workflow::test
