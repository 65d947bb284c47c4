// The game phase's apply step over real files and the real patch applier: quitting while a patch
// streams, then resuming; and patchOption 0 ignoring a patch list.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "../platform/platform_test_util.h"
#include "manifest/file_util.h"
#include "patch/patch_maker.h"
#include "support/temp_dir.h"
#include "workflow/states.h"
#include "workflow_fakes.h"

namespace arden::workflow::test {
namespace {

using arden::test::randomBytes;
using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

using Files = std::map<std::string, std::string>;

// Builds manifest entries the way a release publishes them: each name maps to its content's md5
// and byte count.
VersionMap mapOf(const Files& files) {
  VersionMap map;
  for (const auto& [name, content] : files)
    map[name] = FileEntry{md5Hex(content), static_cast<int64_t>(content.size())};
  return map;
}

// Each started run asks the gate first; the tests answer it with a DlcAddr so the run goes on to
// the manifests.
const char kGate[] = "get/urls?key=WIN10CN_10077_1_0&udid=machine";

// The user quits (the main window sets the flag) while the apply loop runs, just after it read
// the clock before its n-th file.
class QuitDuringApply : public ManualSystem {
 public:
  // Counts clock readings and sets the quit flag on reading quitAtCall, which lands the quit at a
  // chosen point of the apply loop; -1 never matches.
  uint32_t tick() override {
    if (++calls == quitAtCall)
      quitRequested() = true;
    return ManualSystem::tick();
  }
  int calls = 0;
  int quitAtCall = -1;
};

struct Releases {
  Files v1, v2;
};

// Builds three files, TORV_Data/a.dat to c.dat, of 4000 seeded random bytes each; v2 swaps 64
// bytes at offset 1000, so sizes stay 4000 and each file needs only a small patch.
Releases threeChangedFiles() {
  Releases r;
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::string("TORV_Data/") + char('a' + i) + ".dat";
    r.v1[name] = randomBytes(4000, 10 + i);
    r.v2[name] = r.v1[name];
    r.v2[name].replace(1000, 64, randomBytes(64, 20 + i));
  }
  return r;
}

TEST(ApplyUpdateTest, QuitDuringStreamingPatchKeepsPatchesAndResumes) {
  TempDir dir;
  const Releases r = threeChangedFiles();
  std::string game, update;
  VersionMap patches;
  std::vector<std::string> applied;
  {
    // The first run lives in this block, so its workflow and clock are gone before the second run
    // starts, as after a restart.
    QuitDuringApply clock;
    FakeWorkflow f(dir.path(), &clock);
    game = f.values.gamePath;
    update = f.values.updateFolder;
    for (const auto& [name, content] : r.v1)
      ASSERT_TRUE(writeFile(game + "/" + name, content));
    // An old version_map plus a tmp_version_map at the target is the state a finished download
    // leaves, so the apply step can begin at once.
    ASSERT_TRUE(writeVersionMap(game + "/version_map.txt", mapOf(r.v1), "10077_1_0"));
    ASSERT_TRUE(writeVersionMap(game + "/tmp_version_map.txt", mapOf(r.v2), "10077_2_0"));
    for (const auto& [name, content] : r.v2) {
      std::string patch, error;
      ASSERT_TRUE(makePatch(r.v1.at(name), content, patch, error)) << error;
      ASSERT_TRUE(writeFile(update + "/" + name + ".patch", patch));
      // The patch list records each patch by its own md5 and size, not by those of the file it
      // produces.
      patches[name] = FileEntry{md5Hex(patch), static_cast<int64_t>(patch.size())};
    }
    f.values.stateMachineStarted = true;
    f.values.patchOption = 2;  // the streaming applier, which honours the quit flag
    f.values.gameVersion = "10077_1_0";
    f.values.targetGameVersion = "10077_2_0";
    f.values.versionMap(kUpdateGameVersion) = mapOf(r.v2);
    f.values.versionMap(kGamePatchVersion) = patches;

    // Reads: slice start, before a.dat, before b.dat (the quit lands while b.dat is patched).
    clock.quitAtCall = 3;
    // Starts at the apply step, skipping the check and the download; five ticks are enough to
    // reach the quit.
    f.workflow->setState(std::make_unique<ApplyUpdateState>(kGamePhase));
    for (int i = 0; i < 5; ++i)
      f.workflow->tick();

    // Stopped at a file boundary: nothing counted as broken, nothing fetched again.
    EXPECT_EQ(f.currentType(), kApplyUpdateState);
    // No fetch and no error dialog: a quit is not treated as a failure.
    EXPECT_TRUE(f.transfer.files.empty());
    EXPECT_TRUE(f.windows.dialogs.empty());
    // a.dat was finished before the quit; b.dat, under way when the quit came, kept its old bytes,
    // so no file is left half-patched.
    EXPECT_EQ(readFile(game + "/TORV_Data/a.dat"), r.v2.at("TORV_Data/a.dat"));
    EXPECT_EQ(readFile(game + "/TORV_Data/b.dat"), r.v1.at("TORV_Data/b.dat"));
    EXPECT_EQ(readFile(game + "/TORV_Data/c.dat"), r.v1.at("TORV_Data/c.dat"));
    // The applied patch is removed, while the unapplied ones stay staged for the next run.
    EXPECT_FALSE(fileExists(update + "/TORV_Data/a.dat.patch"));
    EXPECT_TRUE(fileExists(update + "/TORV_Data/b.dat.patch"));
    EXPECT_TRUE(fileExists(update + "/TORV_Data/c.dat.patch"));
    EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), "10077_1_0");
    std::string version;
    // The apply list holds the target version and the files already in place, which lets the next
    // run skip a.dat.
    ASSERT_TRUE(readApplyList(update + "/apply_list.txt", version, applied));
    EXPECT_EQ(version, "10077_2_0");
    EXPECT_EQ(applied, (std::vector<std::string>{"TORV_Data/a.dat"}));
  }

  // The next start: a whole run that applies the two kept patches and nothing else.
  FakeWorkflow f(dir.path());
  f.values.stateMachineStarted = true;
  f.values.patchOption = 2;
  // version_map.txt was never rewritten, so the restarted run still starts from 10077_1_0.
  f.values.loadGameVersion();
  ASSERT_EQ(f.values.gameVersion, "10077_1_0");
  f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("version_map.txt", 0, versionMapText(mapOf(r.v2), "10077_2_0"));
  f.transfer.answer("patchs/10077_1_0/patch_list.txt", 0, versionMapText(patches, "10077_2_0"));
  f.workflow->startGameUpdate(false, false);
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  // a.dat is left out because the apply list names it; the patches for b.dat and c.dat are queued
  // even though they are already staged.
  ASSERT_EQ(f.transfer.files.size(), 2u);
  EXPECT_EQ(f.transfer.files[0].remotePath, "patchs/10077_1_0/TORV_Data/b.dat.patch");
  EXPECT_EQ(f.transfer.files[1].remotePath, "patchs/10077_1_0/TORV_Data/c.dat.patch");
  for (const QueuedFile& q : f.transfer.files) {
    EXPECT_TRUE(fileExists(q.localFile)) << q.localFile;  // the engine finds them complete
    // Reports each file as downloaded, so the run goes on to apply the staged patches.
    f.workflow->deliverFileDownloaded(q.typeTag, 0, q.remotePath, "");
  }
  ASSERT_TRUE(f.tickUntil(kEnterGameState));
  for (const auto& [name, content] : r.v2)
    EXPECT_EQ(readFile(game + "/" + name), content) << name;
  EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), "10077_2_0");
  EXPECT_FALSE(fileExists(update + "/apply_list.txt"));
  EXPECT_FALSE(fileExists(update + "/TORV_Data/b.dat.patch"));
  // The quit flag outlives the workflow, so it is cleared; later tests in this process then do not
  // start with a quit pending.
  quitRequested() = false;
}

// The updater was killed after it had moved a.dat's new content into the game folder and before
// it recorded that in the apply list: the next run must finish without fetching a.dat again,
// whether a.dat came by patch (its patch is still staged and no longer applies) or whole.
TEST(ApplyUpdateTest, AFileMovedIntoPlaceByAKilledRunIsNotFetchedAgain) {
  // Runs the killed-run scenario once with patches (option 2) and once with whole files (option
  // 0).
  struct Case {
    const char* name;
    int patchOption;
  } cases[] = {{"by patch", 2}, {"whole", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeWorkflow f(dir.path());
    const Releases r = threeChangedFiles();
    const std::string game = f.values.gamePath;
    const std::string update = f.values.updateFolder;
    const std::string moved = "TORV_Data/a.dat";
    for (const auto& [name, content] : r.v1)
      ASSERT_TRUE(writeFile(game + "/" + name, name == moved ? r.v2.at(name) : content));
    ASSERT_TRUE(writeVersionMap(game + "/version_map.txt", mapOf(r.v1), "10077_1_0"));
    VersionMap patches;
    for (const auto& [name, content] : r.v2) {
      std::string patch, error;
      ASSERT_TRUE(makePatch(r.v1.at(name), content, patch, error)) << error;
      patches[name] = FileEntry{md5Hex(patch), static_cast<int64_t>(patch.size())};
      // Only a.dat's patch is staged, and only in patch mode; it no longer applies because its old
      // file has already changed.
      if (name == moved && c.patchOption > 0) {
        ASSERT_TRUE(writeFile(update + "/" + name + ".patch", patch));
      }
    }
    f.values.stateMachineStarted = true;
    f.values.patchOption = c.patchOption;
    f.values.loadGameVersion();
    f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
    f.transfer.answer("version_map.txt", 0, versionMapText(mapOf(r.v2), "10077_2_0"));
    f.transfer.answer("patchs/10077_1_0/patch_list.txt", 0, versionMapText(patches, "10077_2_0"));

    f.workflow->startGameUpdate(false, false);
    ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
    std::vector<std::string> fetched;
    for (const QueuedFile& q : f.transfer.files) {
      fetched.push_back(q.remotePath);
      // In patch mode the remote path carries the prefix: patchs/10077_1_0/TORV_Data/b.dat.patch
      // becomes TORV_Data/b.dat.patch.
      const std::string name = c.patchOption > 0
                                   ? q.remotePath.substr(std::string("patchs/10077_1_0/").size())
                                   : q.remotePath;
      if (c.patchOption > 0 && name == moved + ".patch") {
        EXPECT_TRUE(fileExists(q.localFile));  // still staged: the engine finds it complete
      } else if (c.patchOption > 0) {
        std::string patch, error;
        // Drops the six-letter .patch suffix, so TORV_Data/b.dat.patch gives TORV_Data/b.dat.
        const std::string plain = name.substr(0, name.size() - 6);
        ASSERT_TRUE(makePatch(r.v1.at(plain), r.v2.at(plain), patch, error)) << error;
        ASSERT_TRUE(writeFile(q.localFile, patch));
      } else {
        // In whole mode the remote path is the file's own name, and the new bytes are written
        // where the engine expects them.
        ASSERT_TRUE(writeFile(q.localFile, r.v2.at(name)));
      }
      f.workflow->deliverFileDownloaded(q.typeTag, 0, q.remotePath, "");
    }
    // In whole mode a.dat is never queued, because its bytes already match the new manifest.
    if (c.patchOption == 0) {
      EXPECT_EQ(fetched, (std::vector<std::string>{"TORV_Data/b.dat", "TORV_Data/c.dat"}));
    }
    ASSERT_TRUE(f.tickUntil(kEnterGameState));
    // No second, whole-file round and no failure.
    EXPECT_EQ(f.transfer.files.size(), fetched.size());
    EXPECT_TRUE(f.windows.dialogs.empty());
    for (const auto& [name, content] : r.v2)
      EXPECT_EQ(readFile(game + "/" + name), content) << name;
    EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), "10077_2_0");
    EXPECT_FALSE(fileExists(update + "/apply_list.txt"));
    // The stale a.dat patch is removed along with the apply list once the run finishes.
    EXPECT_FALSE(fileExists(update + "/" + moved + ".patch"));
  }
}

// A file of the new size but other bytes is no proof: it is fetched and replaced as usual.
TEST(ApplyUpdateTest, AFileOfTheRightSizeButOtherBytesIsStillFetched) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  const std::string game = f.values.gamePath;
  // "old!" and "new!" are both 4 bytes, so only the md5 tells them apart.
  ASSERT_TRUE(writeFile(game + "/a.dat", "old!"));
  ASSERT_TRUE(writeVersionMap(game + "/version_map.txt", mapOf({{"a.dat", "old!"}}), "10077_1_0"));
  f.values.stateMachineStarted = true;
  f.values.patchOption = 0;
  f.values.loadGameVersion();
  f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("version_map.txt", 0, versionMapText(mapOf({{"a.dat", "new!"}}), "10077_2_0"));
  f.workflow->startGameUpdate(false, false);
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  ASSERT_EQ(f.transfer.files.size(), 1u);
  ASSERT_TRUE(writeFile(f.transfer.files[0].localFile, "new!"));
  // The typeTag kDownloadFilesState and the remote path a.dat identify the single queued file.
  f.workflow->deliverFileDownloaded(kDownloadFilesState, 0, "a.dat", "");
  ASSERT_TRUE(f.tickUntil(kEnterGameState));
  EXPECT_EQ(readFile(game + "/a.dat"), "new!");
}

TEST(ApplyUpdateTest, PatchOptionZeroFetchesAndInstallsWholeFiles) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  const Releases r = threeChangedFiles();
  const std::string game = f.values.gamePath;
  for (const auto& [name, content] : r.v1)
    ASSERT_TRUE(writeFile(game + "/" + name, content));
  ASSERT_TRUE(writeVersionMap(game + "/version_map.txt", mapOf(r.v1), "10077_1_0"));
  f.values.stateMachineStarted = true;
  f.values.patchOption = 0;
  f.values.loadGameVersion();
  f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
  f.transfer.answer("version_map.txt", 0, versionMapText(mapOf(r.v2), "10077_2_0"));
  // The server publishes patches all the same.
  VersionMap listed;
  for (const auto& [name, content] : r.v2)
    listed[name] = FileEntry{md5Hex("patch of " + name), 100};
  f.transfer.answer("patchs/10077_1_0/patch_list.txt", 0, versionMapText(listed, "10077_2_0"));

  f.workflow->startGameUpdate(false, false);
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  // No request names patch_list: with patchOption 0 the list is not even asked for.
  for (const std::string& request : f.transfer.requests)
    EXPECT_EQ(request.find("patch_list"), std::string::npos) << request;
  ASSERT_EQ(f.transfer.files.size(), r.v2.size());
  // A patch list left from elsewhere changes nothing either: the apply step moves whole files.
  f.values.versionMap(kGamePatchVersion) = listed;
  for (const QueuedFile& q : f.transfer.files) {
    SCOPED_TRACE(q.remotePath);
    // Whole files are staged under the update folder at their own relative path, and each carries
    // the new file's md5.
    EXPECT_EQ(q.localFile, f.values.updateFolder + "/" + q.remotePath);
    EXPECT_EQ(q.md5, md5Hex(r.v2.at(q.remotePath)));
    ASSERT_TRUE(writeFile(q.localFile, r.v2.at(q.remotePath)));
    f.workflow->deliverFileDownloaded(q.typeTag, 0, q.remotePath, "");
  }
  ASSERT_TRUE(f.tickUntil(kEnterGameState));
  for (const auto& [name, content] : r.v2)
    EXPECT_EQ(readFile(game + "/" + name), content) << name;
  EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), "10077_2_0");
}

// Writes a file until its disk refuses more.
void fillDisk(const std::string& path) {
  // Writes 4 KB blocks until write returns 0 or -1; if the open fails, the loop never runs and the
  // call does nothing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const std::string block(4096, 'x');
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  if (fd >= 0)
    ::close(fd);
}

// A full disk under either folder the apply step writes to stops the run with the disk-full text
// naming that folder, fetches nothing again and breaks no game file; once space is freed the
// step finishes from what is staged.
TEST(ApplyUpdateTest, AFullDiskStopsTheApplyStepNamingItsFolder) {
  // One case per folder: the update folder is full while a patch is built, or the game folder is
  // full while a whole file is moved in.
  struct Case {
    const char* what;
    bool updateOnSmallDisk;  // else the game folder is
    int patchOption;
  } cases[] = {
      {"patch built on a full update disk", true, 2},
      {"whole file moved onto a full game disk", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A 256 KB tmpfs fills quickly; the case is skipped where mounting is not allowed.
    arden::testing::TmpfsMount disk("256k");
    if (!disk.mounted())
      GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    TempDir dir;
    const Releases r = threeChangedFiles();
    FakeWorkflow f(dir.path());
    // Moves only one of the two folders onto the small disk, so the message must name that folder.
    const std::string full = c.updateOnSmallDisk ? disk.path() + "/update" : disk.path() + "/game";
    (c.updateOnSmallDisk ? f.values.updateFolder : f.values.gamePath) = full;
    const std::string game = f.values.gamePath;
    const std::string update = f.values.updateFolder;
    for (const auto& [name, content] : r.v1)
      ASSERT_TRUE(writeFile(game + "/" + name, content));
    // Only tmp_version_map.txt is written, which marks the target release as downloaded.
    ASSERT_TRUE(writeVersionMap(game + "/tmp_version_map.txt", mapOf(r.v2), "10077_2_0"));
    VersionMap patches;
    for (const auto& [name, content] : r.v2) {
      // Whole mode stages v2 files under their plain names; patch mode stages .patch files and
      // lists them.
      if (c.patchOption == 0) {
        ASSERT_TRUE(writeFile(update + "/" + name, content));
        continue;
      }
      std::string patch, error;
      ASSERT_TRUE(makePatch(r.v1.at(name), content, patch, error)) << error;
      ASSERT_TRUE(writeFile(update + "/" + name + ".patch", patch));
      patches[name] = FileEntry{md5Hex(patch), static_cast<int64_t>(patch.size())};
    }
    // The disk is filled after staging, so the files to apply are already there and only the apply
    // step's own writes fail.
    fillDisk(full + "/filler.bin");
    f.values.stateMachineStarted = true;
    f.values.patchOption = c.patchOption;
    f.values.gameVersion = "10077_1_0";
    f.values.targetGameVersion = "10077_2_0";
    f.values.versionMap(kUpdateGameVersion) = mapOf(r.v2);
    f.values.versionMap(kGamePatchVersion) = patches;

    f.workflow->setState(std::make_unique<ApplyUpdateState>(kGamePhase));
    ASSERT_TRUE(f.tickUntil(kExceptionState));
    ASSERT_EQ(f.windows.dialogs.size(), 1u);
    // The dialog text is the disk-full token, a space and the full folder's path, and its button
    // offers a retry.
    EXPECT_EQ(f.windows.dialogs[0].text, "<STRING_ERROR_DISK_FULL> " + full);
    EXPECT_EQ(f.windows.dialogs[0].confirmButton, "STRING_ERROR_RETRY");
    EXPECT_TRUE(f.transfer.files.empty());  // a full disk is no reason to fetch anything again
    // A file may already be new if it was applied before space ran out, but it is never a mix of
    // old and new bytes.
    for (const auto& [name, content] : r.v1) {
      const std::string bytes = readFile(game + "/" + name);
      EXPECT_TRUE(bytes == content || bytes == r.v2.at(name)) << name;
    }

    // Freeing the filler is enough: a fresh apply step finishes from the staged files without
    // fetching anything.
    ASSERT_EQ(::unlink((full + "/filler.bin").c_str()), 0);
    f.workflow->setState(std::make_unique<ApplyUpdateState>(kGamePhase));
    ASSERT_TRUE(f.tickUntil(kEnterGameState));
    for (const auto& [name, content] : r.v2)
      EXPECT_EQ(readFile(game + "/" + name), content) << name;
  }
}

// The first-install and update cases differ only in which milestone the finished run must report
// exactly once.
TEST(ApplyUpdateTest, WholeFileRoundRepeatsNoNoticeAndNoReport) {
  struct Case {
    const char* name;
    bool firstInstall;
    const char* milestone;
  } cases[] = {{"first install", true, "17:download_game_finish"},
               {"update", false, "22:update_game_finish"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeWorkflow f(dir.path());
    const std::string game = f.values.gamePath;
    ASSERT_TRUE(writeFile(game + "/a.dat", "old"));
    ASSERT_TRUE(writeVersionMap(game + "/version_map.txt", mapOf({{"a.dat", "old"}}), "10077_1_0"));
    f.values.stateMachineStarted = true;
    f.values.patchOption = 2;
    f.values.firstInstall = c.firstInstall;
    f.values.loadGameVersion();
    f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
    f.transfer.answer("version_map.txt", 0, versionMapText(mapOf({{"a.dat", "new"}}), "10077_2_0"));
    // The listed md5 is that of the text "not a patch", which the test then writes, so the
    // download checks out but the patch cannot apply.
    f.transfer.answer("patchs/10077_1_0/patch_list.txt", 0,
                      versionMapText(mapOf({{"a.dat", "not a patch"}}), "10077_2_0"));
    // An unfinished pre-download of the version being installed: the user hears of it once.
    ASSERT_TRUE(
        writeFile(f.values.preDownloadFolder + "/10077_2_0/tmp_predownload_version_map.txt", "{}"));

    f.workflow->startGameUpdate(false, false);
    ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
    ASSERT_EQ(f.transfer.files.size(), 1u);
    EXPECT_EQ(f.transfer.files[0].remotePath, "patchs/10077_1_0/a.dat.patch");
    ASSERT_TRUE(writeFile(f.transfer.files[0].localFile, "not a patch"));
    f.workflow->deliverFileDownloaded(kDownloadFilesState, 0, f.transfer.files[0].remotePath, "");
    // The patch does not apply: a second round fetches the file whole.
    ASSERT_TRUE(f.tickUntil(kApplyUpdateState));
    ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
    // The queue keeps earlier entries, so the whole-file request comes second.
    ASSERT_EQ(f.transfer.files.size(), 2u);
    EXPECT_EQ(f.transfer.files[1].remotePath, "a.dat");
    ASSERT_TRUE(writeFile(f.transfer.files[1].localFile, "new"));
    f.workflow->deliverFileDownloaded(kDownloadFilesState, 0, "a.dat", "");
    ASSERT_TRUE(f.tickUntil(kEnterGameState));
    EXPECT_EQ(readFile(game + "/a.dat"), "new");

    // Two rounds must not double the pre-download notice, the "done" transfer step or the finish
    // milestone.
    int notices = 0;
    for (const DialogRequest& d : f.windows.dialogs)
      notices += d.text == "STRING_ERROR_DLC_CLOSE";
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(
        std::count(f.telemetry.transferSteps.begin(), f.telemetry.transferSteps.end(), "done"), 1);
    EXPECT_EQ(std::count(f.telemetry.milestones.begin(), f.telemetry.milestones.end(), c.milestone),
              1);
  }
}

TEST(ApplyUpdateTest, FailedWholeFileRoundDoesNotLeakIntoTheNextLauncherUpdate) {
  TempDir dir;
  FakeWorkflow f(dir.path());
  const std::string root = dir.path();
  const std::string game = f.values.gamePath;
  const std::string update = f.values.updateFolder;
  f.values.stateMachineStarted = true;
  f.values.patchOption = 2;
  f.values.gameVersion = "10077_1_0";
  f.values.targetGameVersion = "10077_2_0";
  ASSERT_TRUE(writeFile(game + "/a.dat", "old"));
  // The staged patch's bytes match its listed md5 but do not form a patch, so the apply step asks
  // for a.dat whole.
  ASSERT_TRUE(writeFile(update + "/a.dat.patch", "not a patch"));
  f.values.versionMap(kUpdateGameVersion)["a.dat"] = FileEntry{md5Hex("new"), 3};
  f.values.versionMap(kGamePatchVersion)["a.dat"] = FileEntry{md5Hex("not a patch"), 11};
  // The patch fails, the whole file is asked for, and that download fails too.
  f.workflow->setState(std::make_unique<ApplyUpdateState>(kGamePhase));
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  ASSERT_EQ(f.transfer.files.size(), 1u);
  EXPECT_EQ(f.transfer.files[0].remotePath, "a.dat");
  // A result of -4 with a message marks the download as failed, and the run ends in the exception
  // state.
  f.workflow->deliverFileDownloaded(kDownloadFilesState, -4, "a.dat", "refused");
  ASSERT_TRUE(f.tickUntil(kExceptionState));

  // Later, a launcher update: its pending lists hold what it stages, not an earlier staging's.
  ASSERT_TRUE(writeFile(root + "/launcher.exe", "launcher"));
  // A stale runtime list from an earlier staging, which the launcher update must replace rather
  // than extend.
  writeStringList(update + "/cef_update.txt", {"cef/old.so"});
  f.transfer.files.clear();
  // This gate answer nests its settings under Others and sets PatchOption 0.
  f.transfer.answer("get/urls?key=WIN10CN_10077_1_0&udid=machine", 0,
                    R"({"Others":"{\"DlcAddr\":\"https://c/\",\"PatchOption\":0}"})");
  // launcher.exe already holds the listed bytes, so only cef/new.so is fetched.
  f.transfer.answer(
      "launcher_version_map.txt", 0,
      versionMapText(mapOf({{"launcher.exe", "launcher"}, {"cef/new.so", "rt"}}), "1.0.1"));
  f.workflow->startLauncherCheck();
  ASSERT_TRUE(f.tickUntil(kDownloadFilesState));
  ASSERT_EQ(f.transfer.files.size(), 1u);
  ASSERT_TRUE(writeFile(f.transfer.files[0].localFile, "rt"));
  f.workflow->deliverFileDownloaded(kDownloadFilesState, 0, "cef/new.so", "");
  ASSERT_TRUE(f.tickUntil(kEnterGameState));
  std::vector<std::string> runtime;
  ASSERT_TRUE(readStringList(update + "/cef_update.txt", runtime));
  // Only the newly staged runtime file is listed: neither cef/old.so nor anything from the failed
  // game round.
  EXPECT_EQ(runtime, (std::vector<std::string>{"cef/new.so"}));
}

}  // namespace
}  // namespace arden::workflow::test
