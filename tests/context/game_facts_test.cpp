// Game facts, disk checks and versions held by the context.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>

#include "context/launcher_context.h"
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
  EXPECT_EQ(ctx.freeGameSlots(slots), 0);
  EXPECT_EQ(slots, std::vector<int>{0});
  EXPECT_FALSE(ctx.gameRunning());  // probing left no lock behind

  const std::string ready = root_ / "game.ready";
  pid_t pid = 0;
  ASSERT_TRUE(startProcess(PLATFORM_PEER,
                           {"lock", options_.runtimeFolder, kGameInstanceName, ready}, {}, &pid,
                           nullptr));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(ready); }));
  EXPECT_TRUE(ctx.gameRunning());
  slots.clear();
  EXPECT_EQ(ctx.freeGameSlots(slots), 1);
  EXPECT_TRUE(slots.empty());
  kill(pid, SIGKILL);
  waitProcess(pid);
  EXPECT_FALSE(ctx.gameRunning());
}

TEST_F(ContextTest, OnlyARegularFileCountsAsTheGameExecutable) {
  struct Case {
    const char* name;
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
    EXPECT_EQ(ctx.gameExecutableExists(folder), c.exists);
  }
}

TEST_F(ContextTest, SmallGameDiskAsksForSpaceAndStopsBeforeTheLauncherDisk) {
  TmpfsMount small("64m");
  if (!small.mounted())
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  startThreads();
  write("save/EnvConfig.json", "{\"gamePath\": \"" + small.path() + "/Ardenvale Game\"}");
  LauncherContext& ctx = make();
  ctx.initialise();
  int answer = -1;
  EXPECT_FALSE(ctx.checkSpaceForUpdate([&](int r) { answer = r; }));
  drain(nbase::kThreadUI);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  const MessageBoxRequest& box = dialogs_.boxes[0];
  EXPECT_EQ(box.titleId, "STRING_ERROR_NOTICE");
  EXPECT_EQ(box.contentText, "Drive " + small.path() + " needs  4.00G free");
  EXPECT_EQ(box.noButtonId, "STRING_CANCEL");
  EXPECT_EQ(box.yesButtonId, "STRING_DOWNLOAD_CONTINUE");
  box.onAnswer(0);
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(ctx.messageBoxShown);  // the space prompt sets no flags

  EXPECT_FALSE(ctx.checkSpaceForInstall(nullptr));
  drain(nbase::kThreadUI);
  ASSERT_EQ(dialogs_.boxes.size(), 2u);
  EXPECT_EQ(dialogs_.boxes[1].contentText, "Install needs  4.00G free (100%)");
  EXPECT_EQ(dialogs_.boxes[1].noButtonId, "");
  EXPECT_EQ(dialogs_.boxes[1].yesButtonId, "STRING_CONFIRM");
}

// The install prompt holds at most 260 characters, counted as the dialog counts them (UTF-16
// units), and is never cut inside a character.
TEST_F(ContextTest, LongInstallPromptIsCutBetweenCharacters) {
  TmpfsMount small("64m");
  if (!small.mounted())
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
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
  ctx.setLanguageTexts(nullptr);
}

TEST_F(ContextTest, RoomyDisksPassWithoutABox) {
  int64_t room = 0;
  ASSERT_TRUE(freeSpaceOf(root_.path(), room));
  if (room < kDiskSpaceThreshold)
    GTEST_SKIP() << "the test folder's disk has less than 4 GiB free";
  startThreads();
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
  int64_t room = 0;
  ASSERT_TRUE(freeSpaceOf(root_.path(), room));
  const bool launcherRoomy = room >= kDiskSpaceThreshold;
  EXPECT_EQ(ctx.checkSpaceForUpdate(nullptr), launcherRoomy);
  drain(nbase::kThreadUI);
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
  EXPECT_EQ(ctx.gameVersionDisplay.get(), "2.1.3.5.8.17");
  EXPECT_FALSE(ctx.gameVersionChanged());
  ctx.targetGameVersion.set("2010305_18_8");
  EXPECT_TRUE(ctx.gameVersionChanged());
  ctx.targetGameVersion.set("");
  EXPECT_FALSE(ctx.gameVersionChanged());

  EXPECT_TRUE(ctx.loadLocalGameMap());
  EXPECT_EQ(ctx.versionMap(kLocalGameVersion).count("a.txt"), 1u);
  EXPECT_FALSE(ctx.pendingGameMapExists());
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
  EXPECT_EQ(ctx.preDownloadReady(), 0);
  EXPECT_EQ(ctx.versionMap(kLocalPreDownloadVersion).count("f"), 1u);
  EXPECT_EQ(ctx.prunePreDownloadFolders(), 1);
  EXPECT_EQ(ctx.preDownloadFolders.get(), std::vector<std::string>{"3_0_1"});
  EXPECT_FALSE(std::filesystem::exists("update/predownload/1_0_0"));
}

TEST_F(ContextTest, RepairRemovesRenamedFilesTheManifestAndTheMarkerThenUpdates) {
  write(root_ / "game/version_map.txt", "{}");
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
    return nullptr;
  };
  ctx.setHooks(hooks);
  ctx.initialise();
  ctx.autoEnterGame = true;
  ctx.repairGame();
  drain(nbase::kThreadWorker);
  EXPECT_FALSE(std::filesystem::exists(root_ / "game/version_map.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "game/TORV_Data/Resources/unity default resources"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "game/TORV_Data/Resources/unity_default_resources"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "home/.vmpc"));
  EXPECT_EQ(phases, std::vector<int32_t>{kGamePhase});
  EXPECT_FALSE(ctx.autoEnterGame);
}

TEST_F(ContextTest, MachineFactsDescribeThisMachine) {
  LauncherContext& ctx = make();
  const std::string& id = ctx.machineId();
  EXPECT_EQ(id.rfind(hostName(), 0), 0u) << id;
  EXPECT_GT(id.size(), hostName().size());
  EXPECT_EQ(&ctx.machineId(), &id);
  EXPECT_EQ(ctx.country(), "JP");
  EXPECT_EQ(ctx.localeId(), 1041);
  EXPECT_EQ(ctx.osVersion(), kernelVersion());
  EXPECT_EQ(ctx.launcherExecutablePath(), options_.executablePath);
}

}  // namespace
}  // namespace arden
