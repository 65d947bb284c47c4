// The game phase end to end: releases published as content trees, two mirrors over TLS and
// HTTP/2, the test service as the gate, and the headless updater installing and updating.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <limits>

#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"
#include "workflow/headless_updater.h"

namespace arden::workflow::test {
namespace {

using arden::test::ChildProcess;
using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

// Each test gets a fresh folder and fresh servers. It runs the updater in this process and reads
// the mirrors' request logs.
class UpdateE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Servers takes dir, so it is made here, after dir exists.
    servers = std::make_unique<Servers>(dir);
    ASSERT_TRUE(servers->start()) << servers->error;
    game = dir.sub("Ardenvale Game");
    home = dir.sub("home");
    config = servers->writeConfig();
  }

  // Runs the headless updater in this process; returns its exit status, output in output.
  int update(HeadlessOptions options = {}) {
    // Each run overwrites output.txt, so output holds only the latest run.
    const std::string outPath = dir.sub("output.txt");
    std::FILE* out = std::fopen(outPath.c_str(), "w");
    // The paths are always set here. Fields the caller set, such as diskThreshold or yes, are
    // kept.
    options.gameFolder = game;
    options.configPath = config;
    options.caPath = servers->caPath();
    options.home = home;
    options.out = out;
    const int status = runHeadlessUpdate(options);
    std::fclose(out);
    output = readFile(outPath);
    return status;
  }

  // Every file of the release is in the game folder with its content.
  void expectInstalled(const Release& release) {
    // Every file is compared, then the version; leftover staging files show an update that did not
    // finish.
    for (const auto& [name, content] : release.files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(readFile(game + "/" + name), content);
    }
    EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), release.version);
    // After a finished update, neither the temporary manifest nor the apply list remains.
    EXPECT_FALSE(fileExists(game + "/tmp_version_map.txt"));
    EXPECT_FALSE(fileExists(home + "/update/apply_list.txt"));
  }

  // Exact match against every path either mirror was asked for.
  bool requested(const std::string& path) const {
    for (const std::string& p : servers->mirrorPaths()) {
      if (p == path)
        return true;
    }
    return false;
  }

  TempDir dir;
  std::unique_ptr<Servers> servers;
  std::string game, home, config, output;
};

// Both patch suffixes go through the same install and update. Each pass deletes the game and the
// content, so the second starts from nothing.
TEST_F(UpdateE2ETest, InstallsThenUpdatesByPatchesUnderBothSuffixes) {
  for (const char* suffix : {".patch", ".vmdiff"}) {
    SCOPED_TRACE(suffix);
    deleteTree(game);
    deleteTree(servers->contentDir());
    const Release v1 = makeRelease("10077_1_0", 10);
    const Release v2 = editRelease(v1, "10077_2_0", 20);
    ASSERT_TRUE(publish(v1, {}, servers->contentDir(), suffix));
    ASSERT_EQ(update(), 0) << output;
    expectInstalled(v1);

    ASSERT_TRUE(publish(v2, {v1}, servers->contentDir(), suffix));
    servers->proxy.clearRequests();
    ASSERT_EQ(update(), 0) << output;
    expectInstalled(v2);
    EXPECT_FALSE(fileExists(game + "/" + v1.files.rbegin()->first + "x"));
    // Changed files came as patches under the server's naming, never whole.
    const std::string changed = "TORV_Data/Managed/asm0.dat";
    // The file must really differ between the releases, or no patch would be asked for.
    ASSERT_NE(v1.files.at(changed), v2.files.at(changed));
    EXPECT_TRUE(requested("/patchs/10077_1_0/" + changed + suffix));
    EXPECT_FALSE(requested("/" + changed));
    // New files are fetched whole; no patch file is left behind.
    EXPECT_TRUE(requested("/TORV_Data/new file.dat") || requested("/TORV_Data/new%20file.dat"));
    std::vector<std::string> left;
    // The staging folder under home must hold no patch file once the update is done.
    listFilesRecursive(home + "/update", left);
    for (const std::string& f : left)
      EXPECT_EQ(f.find(suffix), std::string::npos) << f;
  }
}

// The patch is asked for first. Because it does not apply to the altered copy, the whole file is
// then fetched.
TEST_F(UpdateE2ETest, PatchOntoAlteredFileFallsBackToWholeFile) {
  const Release v1 = makeRelease("10077_1_0", 30);
  const Release v2 = editRelease(v1, "10077_2_0", 40);
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  ASSERT_EQ(update(), 0) << output;
  // The player's copy differs from what the manifest claims.
  const std::string changed = "TORV_Data/Managed/asm0.dat";
  // The content no longer matches the manifest's checksum for this file.
  ASSERT_TRUE(writeFile(game + "/" + changed, "damaged by a mod"));

  ASSERT_TRUE(publish(v2, {v1}, servers->contentDir()));
  servers->proxy.clearRequests();
  ASSERT_EQ(update(), 0) << output;
  expectInstalled(v2);
  EXPECT_TRUE(requested("/patchs/10077_1_0/" + changed + ".patch"));
  EXPECT_TRUE(requested("/" + changed));
}

TEST_F(UpdateE2ETest, CopyUnderTheGamesOwnNameFollowsTheUpdate) {
  const std::string manifestName = "TORV_Data/Resources/unity_default_resources";
  const std::string storedName = "TORV_Data/Resources/unity default resources";
  // v1 holds the file under the manifest's name; after install the game also holds it under the
  // name with spaces.
  Release v1 = makeRelease("10077_1_0", 90);
  v1.files[manifestName] = arden::test::randomBytes(5000, 91);
  Release v2 = v1;
  v2.version = "10077_2_0";
  // 30 bytes at offset 100 are overwritten in place, a small edit that a patch can carry.
  v2.files[manifestName].replace(100, 30, std::string(30, 'z'));
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  ASSERT_EQ(update(), 0) << output;
  EXPECT_EQ(readFile(game + "/" + storedName), v1.files.at(manifestName));

  // The patch starts from the game's own copy, so damage to the manifest-named one is harmless.
  ASSERT_TRUE(writeFile(game + "/" + manifestName, "damaged"));
  ASSERT_TRUE(publish(v2, {v1}, servers->contentDir()));
  servers->proxy.clearRequests();
  ASSERT_EQ(update(), 0) << output;
  EXPECT_EQ(readFile(game + "/" + manifestName), v2.files.at(manifestName));
  EXPECT_EQ(readFile(game + "/" + storedName), v2.files.at(manifestName));
  // The file came by patch and was never fetched whole, even though the manifest-named copy was
  // damaged.
  EXPECT_TRUE(requested("/patchs/10077_1_0/" + manifestName + ".patch"));
  EXPECT_FALSE(requested("/" + manifestName));
}

TEST_F(UpdateE2ETest, UpdatesWithWholeFilesWhenNoPatchesArePublished) {
  const Release v1 = makeRelease("10077_1_0", 50);
  const Release v2 = editRelease(v1, "10077_2_0", 60);
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  ASSERT_EQ(update(), 0) << output;
  // Publishing with no previous release writes no patches, so changed files must come whole.
  ASSERT_TRUE(publish(v2, {}, servers->contentDir()));
  servers->proxy.clearRequests();
  ASSERT_EQ(update(), 0) << output;
  expectInstalled(v2);
  EXPECT_TRUE(requested("/TORV_Data/Managed/asm0.dat"));
  // Unchanged files are not fetched again.
  EXPECT_FALSE(requested("/TORV_Data/level1.dat"));
}

// The two garbage cases set the limit: a 128-byte body appears in the message, while a 129-byte
// body is saved to exception/response.txt instead. The other cases cover an answer with no DlcAddr
// and an HTTP 500.
TEST_F(UpdateE2ETest, GateFailuresAreReported) {
  struct Case {
    const char* name;
    std::string route;
    std::string inOutput;
    bool savedToFile;
  } cases[] = {
      {"128-byte garbage stays in the message", R"({"body": ")" + std::string(128, 'g') + R"("})",
       std::string(128, 'g'), false},
      {"129-byte garbage goes to response.txt", R"({"body": ")" + std::string(129, 'g') + R"("})",
       "exception/response.txt", true},
      {"no servers", R"({"json": {"Others": "{}"}})", "Invalid DlcAddr", false},
      {"server error", R"({"status": 500})", "Request Failed:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any file left by the previous case is removed, so the check below concerns only this case.
    std::remove((home + "/exception/response.txt").c_str());
    servers->gate.setRoute("/get/urls", {c.route});
    EXPECT_EQ(update(), 1);
    EXPECT_NE(output.find(c.inOutput), std::string::npos) << output;
    EXPECT_EQ(fileExists(home + "/exception/response.txt"), c.savedToFile);
    // No gate failure may leave a manifest in the game folder.
    EXPECT_FALSE(fileExists(game + "/version_map.txt"));
  }
}

TEST_F(UpdateE2ETest, StopsOnShortDiskSpaceUnlessTold) {
  const Release v1 = makeRelease("10077_1_0", 70);
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  HeadlessOptions options;
  // The largest threshold makes any disk too small. yes=true later lets the install go ahead
  // anyway.
  options.diskThreshold = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(update(options), 1);
  EXPECT_NE(output.find("not enough disk space"), std::string::npos) << output;
  EXPECT_FALSE(fileExists(game + "/TORV.exe"));
  options.yes = true;
  EXPECT_EQ(update(options), 0) << output;
  expectInstalled(v1);
}

TEST_F(UpdateE2ETest, RefusesManifestPathsOutsideTheGameFolder) {
  // The checksum and size are right, so only the ../ path can cause the refusal.
  const std::string manifest = R"({"version": "10077_1_0", "list": {"../outside.dat": {"md5": ")" +
                               md5Hex("x") + R"(", "size": 1}}})";
  ASSERT_TRUE(writeFile(servers->contentDir() + "/version_map.txt", manifest));
  ASSERT_TRUE(writeFile(servers->contentDir() + "/outside.dat", "x"));
  EXPECT_EQ(update(), 1);
  EXPECT_NE(output.find("Load Failed:"), std::string::npos) << output;
  // Neither beside the game folder nor in home did the file appear.
  EXPECT_FALSE(fileExists(dir.sub("outside.dat")));
  EXPECT_FALSE(fileExists(home + "/outside.dat"));
}

// Every file of v2 gets "+2" appended, so every file must be applied and the child can be stopped
// partway.
TEST_F(UpdateE2ETest, ResumesFromTheApplyListAfterTheUpdaterIsKilled) {
  const Release v1 = makeRelease("10077_1_0", 80, 40);
  Release v2 = v1;
  v2.version = "10077_2_0";
  for (auto& [name, content] : v2.files)
    content += "+2";
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  ASSERT_EQ(update(), 0) << output;
  ASSERT_TRUE(publish(v2, {}, servers->contentDir()));

  ChildProcess child;
  const std::string child_program =
      std::string(ARDEN_BINARY_DIR) + "/tests/workflow/workflow_update_child";
  // The child waits 100 ms on each clock read, which leaves time to kill it while it applies
  // files.
  ASSERT_TRUE(child.start({child_program, game, config, servers->caPath(), home, "100"},
                          dir.sub("child.txt")));
  const std::string applyList = home + "/update/apply_list.txt";
  // Polls every 20 ms, up to 600 times (12 s), until the apply list appears or the child exits.
  for (int i = 0; i < 600 && !fileExists(applyList) && child.running(); ++i)
    usleep(20000);
  // SIGKILL gives the child no chance to clean up, as in a crash.
  child.signal(SIGKILL);
  child.wait(5000);
  std::string version;
  std::vector<std::string> applied;
  ASSERT_TRUE(readApplyList(applyList, version, applied)) << readFile(dir.sub("child.txt"));
  EXPECT_EQ(version, "10077_2_0");
  ASSERT_FALSE(applied.empty());
  // At least one file is recorded as applied, but not all of them.
  ASSERT_LT(applied.size(), v2.files.size());
  // The installed manifest still says v1, so the version is written only after all files are
  // applied.
  EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), "10077_1_0");

  servers->proxy.clearRequests();
  ASSERT_EQ(update(), 0) << output;
  expectInstalled(v2);
  // Files the apply list records as applied are not fetched again on resume.
  for (const std::string& name : applied)
    EXPECT_FALSE(requested("/" + name)) << name;
}

}  // namespace
}  // namespace arden::workflow::test
