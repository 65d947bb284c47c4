// Game facts, disk checks and versions held by the context.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "context/launcher_context.h"
#include "context/machine_ids.h"
#include "context_test_fixture.h"
#include "platform/disk_space.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace arden {
namespace {

using testing::ContextTest;
using testing::drain;
using testing::TmpfsMount;
using testing::waitFor;

TEST_F(ContextTest, GameRunningFollowsTheGamesInstanceLock) {
  LauncherContext& ctx = make();
  std::vector<int> slots;
  EXPECT_FALSE(ctx.gameRunning());
  // With no game running, the call returns 0 and lists slot 0 as free; with the game's lock held,
  // it returns 1 and lists no slot.
  EXPECT_EQ(ctx.freeGameSlots(slots), 0);
  EXPECT_EQ(slots, std::vector<int>{0});
  EXPECT_FALSE(ctx.gameRunning());  // probing left no lock behind

  const std::string ready = root_ / "game.ready";
  pid_t pid = 0;
  // The platform helper takes the game's instance lock under the runtime folder and creates the
  // ready file once it holds it.
  ASSERT_TRUE(startProcess(PLATFORM_PEER,
                           {"lock", options_.runtimeFolder, kGameInstanceName, ready}, {}, &pid,
                           nullptr));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(ready); }));
  EXPECT_TRUE(ctx.gameRunning());
  slots.clear();
  EXPECT_EQ(ctx.freeGameSlots(slots), 1);
  EXPECT_TRUE(slots.empty());
  kill(pid, SIGKILL);
  // The killed holder is reaped, and its lock goes with the process.
  waitProcess(pid);
  EXPECT_FALSE(ctx.gameRunning());
}

TEST_F(ContextTest, OnlyARegularFileCountsAsTheGameExecutable) {
  struct Case {
    const char* name;
    // Builds whatever should sit at the game executable's path for this case.
    std::function<void(const std::string&)> make;
    bool exists;
  };
  const Case cases[] = {
      {"file", [this](const std::string& p) { write(p, "game"); }, true},
      {"missing", [](const std::string&) {}, false},
      {"folder", [](const std::string& p) { std::filesystem::create_directories(p); }, false},
      // A FIFO must not block the caller until someone writes to it.
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
  };
  LauncherContext& ctx = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root_ / c.name;
    std::filesystem::create_directories(folder);
    c.make(folder + "/" + kGameExecutable);
    // Only a regular file passes; a missing entry, a folder or a FIFO each fail.
    EXPECT_EQ(ctx.gameExecutableExists(folder), c.exists);
  }
}

// Each way a chosen game folder can be unusable gets its own notice.
TEST_F(ContextTest, AChosenGameFolderIsExplainedByItsState) {
  LauncherContext& ctx = make();
  write(root_ / "game/TORV.exe", "game");
  write(root_ / "plain.txt", "x");
  std::filesystem::create_directories(root_ / "empty");
  write(root_ / "locked/TORV.exe", "game");
  // 0555 takes away write permission from everyone but root.
  std::filesystem::permissions(root_ / "locked", std::filesystem::perms(0555));
  // A read-only mount holding the game: refused for root as well.
  TmpfsMount mounted("1m");
  // When the mount fails, the mount case is skipped below rather than failing the test.
  if (mounted.mounted()) {
    write(mounted.path() + "/TORV.exe", "game");
    // Remounted read-only only after the game file is written into it.
    ASSERT_EQ(::mount(nullptr, mounted.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
              0);
  }
  struct Case {
    const char* what;
    std::string folder;
    const char* textId;
    bool skip;
  };
  // An empty id means the folder is usable.
  const Case cases[] = {
      {"game folder", root_ / "game", "", false},
      {"missing", root_ / "nowhere", "STRING_ERROR_FOLDER_MISSING", false},
      {"a file", root_ / "plain.txt", "STRING_ERROR_FOLDER_MISSING", false},
      {"no game in it", root_ / "empty", "STRING_ERROR_INVALID_GAME_PATH", false},
      {"read-only mount", mounted.path(), "STRING_ERROR_FOLDER_READ_ONLY", !mounted.mounted()},
      // The mode bits do not stop root, who can truly write there.
      {"no write permission", root_ / "locked", "STRING_ERROR_FOLDER_READ_ONLY", ::geteuid() == 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.skip)
      continue;
    EXPECT_EQ(ctx.gameFolderProblem(c.folder), c.textId);
  }
  // Gives write permission back so the temporary folder can be removed.
  std::filesystem::permissions(root_ / "locked", std::filesystem::perms(0755));
}

TEST_F(ContextTest, SmallGameDiskAsksForSpaceAndStopsBeforeTheLauncherDisk) {
  TmpfsMount small("64m");
  if (!small.mounted())
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  startThreads();
  // The game folder lies on a 64 MiB tmpfs, which is far below the 4 GiB threshold.
  write("save/EnvConfig.json", "{\"gamePath\": \"" + small.path() + "/Ardenvale Game\"}");
  LauncherContext& ctx = make();
  ctx.initialise();
  int answer = -1;
  // Returns false at once; the box reaches the dialog host later, on the UI thread.
  EXPECT_FALSE(ctx.checkSpaceForUpdate([&](int r) { answer = r; }));
  drain(nbase::kThreadUI);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  const MessageBoxRequest& box = dialogs_.boxes[0];
  EXPECT_EQ(box.titleId, "STRING_ERROR_NOTICE");
  // {p1} becomes the mount point and {p2} becomes the padded " 4.00G", hence the double space.
  EXPECT_EQ(box.contentText, "Drive " + small.path() + " needs  4.00G free");
  EXPECT_EQ(box.noButtonId, "STRING_CANCEL");
  EXPECT_EQ(box.yesButtonId, "STRING_DOWNLOAD_CONTINUE");
  box.onAnswer(0);
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(ctx.messageBoxShown);  // the space prompt sets no flags

  // A null callback still shows the box.
  EXPECT_FALSE(ctx.checkSpaceForInstall(nullptr));
  drain(nbase::kThreadUI);
  ASSERT_EQ(dialogs_.boxes.size(), 2u);
  // The printf-style format gets the same padded size, and %% comes out as a single %.
  EXPECT_EQ(dialogs_.boxes[1].contentText, "Install needs  4.00G free (100%)");
  // The install box offers only a confirm button.
  EXPECT_EQ(dialogs_.boxes[1].noButtonId, "");
  EXPECT_EQ(dialogs_.boxes[1].yesButtonId, "STRING_CONFIRM");
}

// The update check covers the launcher's own update folder as well as the game folder, and a
// file system holding both must have room for both.
TEST_F(ContextTest, UpdateSpaceIsCheckedOnEveryFileSystemTheRunWritesTo) {
  constexpr int64_t kGiB = 1LL << 30;
  TmpfsMount small("1g"), medium("5g"), large("20g");
  if (!small.mounted() || !medium.mounted() || !large.mounted())
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  struct Case {
    const char* what;
    const TmpfsMount* game;
    const TmpfsMount* update;
    int64_t download;
    const TmpfsMount* shortDisk;  // null: enough room everywhere
    const char* needed;
  };
  const Case cases[] = {
      {"update folder on its own small disk", &large, &small, 3 * kGiB / 2, &small, " 1.50G"},
      {"shared disk sums both needs", &medium, &medium, 2 * kGiB, &medium, " 6.00G"},
      {"shared disk with room for both", &medium, &medium, kGiB / 2, nullptr, ""},
      {"game disk also takes the copy across", &medium, &large, 2 * kGiB, &medium, " 6.00G"},
  };
  startThreads();
  LauncherContext& ctx = make();
  ctx.initialise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserSettings s = ctx.userSettings();
    s.gamePath = c.game->path() + "/Ardenvale Game";
    ctx.setUserSettings(s);
    // Removes the previous case's link before making the new one.
    std::filesystem::remove_all(root_ / "update");
    // Links the update folder onto this case's disk, so it is measured there.
    std::filesystem::create_directory_symlink(c.update->path(), root_ / "update");
    dialogs_.boxes.clear();
    // The download size is passed in explicitly; the check passes only when no disk is short.
    EXPECT_EQ(ctx.checkSpaceForUpdate(nullptr, c.download), c.shortDisk == nullptr);
    drain(nbase::kThreadUI);
    if (!c.shortDisk) {
      EXPECT_TRUE(dialogs_.boxes.empty());
      continue;
    }
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].contentText,
              "Drive " + c.shortDisk->path() + " needs " + c.needed + " free");
  }
  // Removes only the link; the tmpfs behind it is left to its mount object.
  std::filesystem::remove(root_ / "update");
}

// The install prompt holds at most 260 characters, counted as the dialog counts them (UTF-16
// units), and is never cut inside a character.
TEST_F(ContextTest, LongInstallPromptIsCutBetweenCharacters) {
  TmpfsMount small("64m");
  if (!small.mounted())
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  // The same text comes back for every id, so the format is the whole prompt.
  class OneText : public LanguageTexts {
   public:
    std::string text(const std::string&) const override { return value; }
    std::string value;
  };
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string format;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", repeat("a", 300), repeat("a", 260)},
      {"cyrillic fits", repeat("\xD0\x96", 200), repeat("\xD0\x96", 200)},
      {"thai", repeat("\xE0\xB8\x81", 300), repeat("\xE0\xB8\x81", 260)},
      {"odd byte count", "a" + repeat("\xD0\x96", 300), "a" + repeat("\xD0\x96", 259)},
      {"outside the BMP", repeat("\xF0\x9F\x8E\xAE", 140), repeat("\xF0\x9F\x8E\xAE", 130)},
      {"argument", "%s" + repeat("\xD0\x96", 300), " 4.00G" + repeat("\xD0\x96", 254)},
  };
  startThreads();
  write("save/EnvConfig.json", "{\"gamePath\": \"" + small.path() + "/Ardenvale Game\"}");
  LauncherContext& ctx = make();
  ctx.initialise();
  OneText texts;
  ctx.setLanguageTexts(&texts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    texts.value = c.format;
    dialogs_.boxes.clear();
    EXPECT_FALSE(ctx.checkSpaceForInstall(nullptr));
    drain(nbase::kThreadUI);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].contentText, c.expected);
  }
  // The context holds a pointer to the local texts, so it is cleared before they go out of scope.
  ctx.setLanguageTexts(nullptr);
}

TEST_F(ContextTest, RoomyDisksPassWithoutABox) {
  int64_t room = 0;
  ASSERT_TRUE(freeSpaceOf(root_.path(), room));
  // Skipped when the real disk is below the threshold, since then a box is the right outcome.
  if (room < kDiskSpaceThreshold)
    GTEST_SKIP() << "the test folder's disk has less than 4 GiB free";
  startThreads();
  // The game folder lies inside the test folder, on the disk measured above.
  write("save/EnvConfig.json", "{\"gamePath\": \"" + (root_ / "game") + "\"}");
  LauncherContext& ctx = make();
  ctx.initialise();
  EXPECT_TRUE(ctx.checkSpaceForUpdate(nullptr));
  EXPECT_TRUE(ctx.checkSpaceForInstall(nullptr));
  drain(nbase::kThreadUI);
  EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(ContextTest, UnmeasurableGameFolderShowsTheNoticeAndGoesOn) {
  startThreads();
  LauncherContext& ctx = make();
  ctx.initialise();
  UserSettings s = ctx.userSettings();
  s.gamePath = "";
  ctx.setUserSettings(s);
  // The update folder is still measured; it needs nothing when nothing is to be fetched.
  EXPECT_TRUE(ctx.checkSpaceForUpdate(nullptr));
  drain(nbase::kThreadUI);
  // Only the first box is checked; the update check still returns true.
  ASSERT_GE(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].contentId, "STRING_ERROR_INVALID_DISKSPACE");
  EXPECT_EQ(dialogs_.boxes[0].yesButtonId, "STRING_CONFIRM");
}

TEST_F(ContextTest, VersionsComeFromTheManifests) {
  write("launcher_version_map.txt", R"({"version": "1.2.0", "list": {}})");
  write(root_ / "game/version_map.txt",
        R"({"version": {"md5": "2010305_17_8"}, "a.txt": {"md5": "00", "size": 1}})");
  write("save/EnvConfig.json", "{\"gamePath\": \"" + (root_ / "game") + "\"}");
  LauncherContext& ctx = make();
  ctx.initialise();
  ctx.initialiseWorker();
  EXPECT_EQ(ctx.launcherVersion.get(), "1.2.0");
  EXPECT_EQ(ctx.gameVersion.get(), "2010305_17_8");
  EXPECT_EQ(ctx.targetGameVersion.get(), "2010305_17_8");
  // The display form differs from the raw version string.
  EXPECT_EQ(ctx.gameVersionDisplay.get(), "2.1.3.5.8.17");
  EXPECT_FALSE(ctx.gameVersionChanged());
  ctx.targetGameVersion.set("2010305_18_8");
  // A non-empty target that differs from the installed version counts as a change; an empty target
  // counts as none.
  EXPECT_TRUE(ctx.gameVersionChanged());
  ctx.targetGameVersion.set("");
  EXPECT_FALSE(ctx.gameVersionChanged());

  // Loading the local game manifest fills the kLocalGameVersion map with the manifest's file
  // entries.
  EXPECT_TRUE(ctx.loadLocalGameMap());
  EXPECT_EQ(ctx.versionMap(kLocalGameVersion).count("a.txt"), 1u);
  EXPECT_FALSE(ctx.pendingGameMapExists());
  // The mere presence of tmp_version_map.txt marks an update as pending.
  write(root_ / "game/tmp_version_map.txt", "{}");
  EXPECT_TRUE(ctx.pendingGameMapExists());
}

TEST_F(ContextTest, NoGameManifestMeansNoVersion) {
  LauncherContext& ctx = make();
  ctx.initialise();
  ctx.initialiseWorker();
  EXPECT_EQ(ctx.gameVersion.get(), "");
  EXPECT_EQ(ctx.gameVersionDisplay.get(), "");
  EXPECT_EQ(ctx.launcherVersion.get(), "1.0.0");
  EXPECT_FALSE(ctx.loadLocalGameMap());
}

TEST_F(ContextTest, PreDownloadFolderChecks) {
  write("update/predownload/3_0_1/tmp_predownload_version_map.txt", "{}");
  write("update/predownload/3_0_1/predownload_version_map.txt",
        R"({"version": {"md5": "3_0_1"}, "f": {"md5": "aa", "size": 2}})");
  write("update/predownload/1_0_0/old", "x");
  write("tmp_predownload_version_map.txt", "{}");  // must not be found through ".."
  write(root_ / "game/version_map.txt", R"({"version": "2_0_0", "list": {}})");
  write("save/EnvConfig.json", "{\"gamePath\": \"" + (root_ / "game") + "\"}");
  LauncherContext& ctx = make();
  ctx.initialise();
  ctx.initialiseWorker();
  struct Case {
    const char* version;
    bool pending;
  } cases[] = {{"3_0_1", true}, {"3_0_2", false}, {"", false}, {"../..", false}, {"..", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ctx.preDownloadVersion.set(c.version);
    EXPECT_EQ(ctx.pendingPreDownloadMapExists(), c.pending);
  }
  ctx.preDownloadVersion.set("3_0_1");
  // 0 means the pre-download is ready; the same call also loads its manifest into
  // kLocalPreDownloadVersion.
  EXPECT_EQ(ctx.preDownloadReady(), 0);
  EXPECT_EQ(ctx.versionMap(kLocalPreDownloadVersion).count("f"), 1u);
  // Every folder other than the current version's is removed; here only 1_0_0 goes, so the call
  // returns 1.
  EXPECT_EQ(ctx.prunePreDownloadFolders(), 1);
  EXPECT_EQ(ctx.preDownloadFolders.get(), std::vector<std::string>{"3_0_1"});
  EXPECT_FALSE(std::filesystem::exists("update/predownload/1_0_0"));
}

TEST_F(ContextTest, RepairRemovesRenamedFilesTheManifestAndTheMarkerThenUpdates) {
  write(root_ / "game/version_map.txt", "{}");
  // Only the name written with spaces is removed; the underscore name must survive.
  write(root_ / "game/TORV_Data/Resources/unity default resources", "x");
  write(root_ / "game/TORV_Data/Resources/unity_default_resources", "keep");
  write(root_ / "home/.vmpc/a/b", "x");
  write("save/EnvConfig.json", "{\"gamePath\": \"" + (root_ / "game") + "\"}");
  startThreads();
  LauncherContext& ctx = make();
  std::vector<int32_t> phases;
  ContextHooks hooks;
  hooks.makePrepareState = [&](int32_t phase) -> std::unique_ptr<State> {
    phases.push_back(phase);
    // Returning no state means the queued new run builds nothing further.
    return nullptr;
  };
  ctx.setHooks(hooks);
  ctx.initialise();
  ctx.autoEnterGame = true;
  ctx.repairGame();
  drain(nbase::kThreadWorker);
  drain(nbase::kThreadWorker);  // the repair queues the new run behind itself
  EXPECT_FALSE(std::filesystem::exists(root_ / "game/version_map.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "game/TORV_Data/Resources/unity default resources"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "game/TORV_Data/Resources/unity_default_resources"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "home/.vmpc"));
  EXPECT_EQ(phases, std::vector<int32_t>{kGamePhase});
  // After a repair, auto-enter is cleared even though it was set.
  EXPECT_FALSE(ctx.autoEnterGame);
}

// A repair requested from a window whose view is stale must not delete files under a run that
// started since: the worker checks again when the request reaches it.
TEST_F(ContextTest, RepairIsRefusedOnTheWorkerWhileARunIsAtWork) {
  class FixedState : public State {
   public:
    FixedState(int type, int32_t phase) : State(phase), type_(type) {}
    int type() const override { return type_; }

   private:
    int type_;
  };
  struct Case {
    const char* what;
    int type;  // -1: no state
    int32_t phase;
    bool repaired;
  };
  const Case cases[] = {
      {"game download", 5, kGamePhase, false},
      {"game check", 3, kGamePhase, false},
      {"launcher prepare", 1, kLauncherPhase, false},
      {"game ready", 7, kGamePhase, true},
      {"no run", -1, kGamePhase, true},
  };
  write("save/EnvConfig.json", "{\"gamePath\": \"" + (root_ / "game") + "\"}");
  startThreads();
  LauncherContext& ctx = make();
  int prepares = 0;
  ContextHooks hooks;
  hooks.makePrepareState = [&](int32_t) -> std::unique_ptr<State> {
    ++prepares;
    return nullptr;
  };
  ctx.setHooks(hooks);
  ctx.initialise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(root_ / "game/version_map.txt", "{}");
    prepares = 0;
    testing::runOn(nbase::kThreadWorker, [&] {
      // The state is set on the worker, as a running workflow would set it.
      ctx.setState(c.type < 0 ? nullptr : std::make_unique<FixedState>(c.type, c.phase));
    });
    ctx.repairGame();
    drain(nbase::kThreadWorker);
    drain(nbase::kThreadWorker);
    // The manifest is rewritten each round; it survives exactly when the repair is refused.
    EXPECT_EQ(std::filesystem::exists(root_ / "game/version_map.txt"), !c.repaired);
    // A refused repair also queues no new run.
    EXPECT_EQ(prepares, c.repaired ? 1 : 0);
  }
  testing::runOn(nbase::kThreadWorker, [&] { ctx.setState(nullptr); });
}

TEST_F(ContextTest, MachineFactsDescribeThisMachine) {
  LauncherContext& ctx = make();
  // Derived from the machine-id for this application: no host name, no hardware numbers.
  const std::string& id = ctx.machineId();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  // The id is derived from options_.machineIdPath, which the fixture leaves at its default.
  EXPECT_EQ(id, reportedDeviceId(options_.machineIdPath));
  EXPECT_NE(id, ctx.machineGuid());
  // Each call returns the same cached string, not a fresh one.
  EXPECT_EQ(&ctx.machineId(), &id);
  // Both the country and the locale id follow from the fixture's ja_JP.UTF-8 locale.
  EXPECT_EQ(ctx.country(), "JP");
  EXPECT_EQ(ctx.localeId(), 1041);
  EXPECT_EQ(ctx.osVersion(), kernelVersion());
  EXPECT_EQ(ctx.launcherExecutablePath(), options_.executablePath);
}

}  // namespace
}  // namespace arden
