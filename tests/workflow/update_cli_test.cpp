// The publisher's tools end to end: `arden publish` makes the content trees, two mirrors serve
// them, and `arden update` installs the first release and then updates it by patches.

#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "context/machine_ids.h"
#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"

namespace arden::workflow::test {
namespace {

using arden::test::readFile;
using arden::test::runCommand;
using arden::test::TempDir;
using arden::test::writeFile;

// The built command-line tool, taken from the build directory.
const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";

// Publishes v1, installs it, then publishes v2 with patches against v1 and updates. One patch
// fails on the first mirror along the way.
TEST(UpdateCliTest, InstallsThenUpdatesByPatchesFromTwoMirrors) {
  TempDir dir;
  Servers servers(dir);
  ASSERT_TRUE(servers.start()) << servers.error;
  const Release v1 = makeRelease("10077_1_0", 210, 10);
  const Release v2 = editRelease(v1, "10077_2_0", 220);
  ASSERT_TRUE(writeTree(v1, dir.sub("r1")));
  ASSERT_TRUE(writeTree(v2, dir.sub("r2")));
  const std::string config = servers.writeConfig();
  // The folder name holds a space, so paths with spaces go through the command line.
  const std::string game = dir.sub("Ardenvale Game");
  // The same command line is used for both the install run and the update run.
  const std::vector<std::string> update = {kArden,           "update", game,
                                           "--config",       config,   "--ca",
                                           servers.caPath(), "--home", dir.sub("home")};
  const std::string log = dir.sub("log.txt");

  // Without --previous, only whole files are published, which is enough for a first install.
  ASSERT_EQ(runCommand({kArden, "publish", "--release", dir.sub("r1"), "--version", "10077_1_0",
                        "--out", servers.contentDir()},
                       60000, log),
            0)
      << readFile(log);
  ASSERT_EQ(runCommand(update, 60000, log), 0) << readFile(log);
  EXPECT_NE(readFile(log).find("game version 10077_1_0 is installed"), std::string::npos);

  // --previous names v1's tree and version, so the publish also writes patches from v1 to v2.
  ASSERT_EQ(runCommand({kArden, "publish", "--release", dir.sub("r2"), "--version", "10077_2_0",
                        "--previous", dir.sub("r1") + ":10077_1_0", "--out", servers.contentDir()},
                       60000, log),
            0)
      << readFile(log);
  // Request records are cleared so the counts below cover only the update run.
  servers.proxy.clearRequests();
  // The first mirror cannot serve one patch: the second one does.
  const std::string broken = "/patchs/10077_1_0/TORV_Data/Managed/asm0.dat.patch";
  // The proxy answers 500 for this patch path alone.
  servers.proxy.setRoute(broken, {R"({"status": 500})"});
  ASSERT_EQ(runCommand(update, 60000, log), 0) << readFile(log);
  // Exactly three requests for the failing patch reached the proxy. Any change in how often a
  // failing path is tried changes this count.
  EXPECT_EQ(servers.proxy.requestsTo(broken).size(), 3u);
  for (const auto& [name, content] : v2.files)
    EXPECT_EQ(readFile(game + "/" + name), content) << name;
  EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), "10077_2_0");
  bool patched = false;
  for (const std::string& path : servers.mirrorPaths())
    patched = patched || path.rfind("/patchs/10077_1_0/TORV_Data/", 0) == 0;
  EXPECT_TRUE(patched);

  // Bad command lines.
  EXPECT_EQ(runCommand({kArden, "update"}, 10000), 2);
  EXPECT_EQ(runCommand({kArden, "update", game, "--bogus"}, 10000), 2);
  EXPECT_EQ(runCommand({kArden, "update", game, "--config", dir.sub("missing.json")}, 10000), 1);
}

// Patches published in the compact container update the game like the standard ones.
TEST(UpdateCliTest, UpdatesByCompactPatches) {
  TempDir dir;
  Servers servers(dir);
  ASSERT_TRUE(servers.start()) << servers.error;
  const Release v1 = makeRelease("10077_1_0", 230, 10);
  const Release v2 = editRelease(v1, "10077_2_0", 240);
  ASSERT_TRUE(writeTree(v1, dir.sub("r1")));
  ASSERT_TRUE(writeTree(v2, dir.sub("r2")));
  const std::string config = servers.writeConfig();
  const std::string game = dir.sub("game");
  const std::vector<std::string> update = {kArden,           "update", game,
                                           "--config",       config,   "--ca",
                                           servers.caPath(), "--home", dir.sub("home")};
  const std::string log = dir.sub("log.txt");
  ASSERT_EQ(runCommand({kArden, "publish", "--release", dir.sub("r1"), "--version", "10077_1_0",
                        "--out", servers.contentDir()},
                       60000, log),
            0)
      << readFile(log);
  ASSERT_EQ(runCommand(update, 60000, log), 0) << readFile(log);
  // --patch-format compact asks for the compact container instead of the standard one.
  ASSERT_EQ(runCommand({kArden, "publish", "--release", dir.sub("r2"), "--version", "10077_2_0",
                        "--previous", dir.sub("r1") + ":10077_1_0", "--out", servers.contentDir(),
                        "--patch-format", "compact"},
                       60000, log),
            0)
      << readFile(log);
  const std::string patch =
      readFile(servers.contentDir() + "/patchs/10077_1_0/TORV_Data/Managed/asm0.dat.patch");
  // The literal is split in two because a hex escape keeps reading hex digits: "\x89ARDZ" would
  // take the A into the escape.
  ASSERT_EQ(patch.rfind("\x89"
                        "ARDZ",
                        0),
            0u);
  // Cleared so that mirrorPaths below lists only the update's requests.
  servers.proxy.clearRequests();
  ASSERT_EQ(runCommand(update, 60000, log), 0) << readFile(log);
  for (const auto& [name, content] : v2.files)
    EXPECT_EQ(readFile(game + "/" + name), content) << name;
  EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), "10077_2_0");
  // Patched, not fetched whole: the whole files were never asked for.
  bool patched = false, whole = false;
  // Exact paths: the compact patch must be asked for, and the whole changed file must not be.
  for (const std::string& path : servers.mirrorPaths()) {
    patched = patched || path == "/patchs/10077_1_0/TORV_Data/Managed/asm0.dat.patch";
    whole = whole || path == "/TORV_Data/Managed/asm0.dat";
  }
  EXPECT_TRUE(patched);
  EXPECT_FALSE(whole);
}

// What a person reads when the run cannot start or fails: English sentences that name what is
// concerned, once; never the table's ids.
TEST(UpdateCliTest, RefusalsAndFailuresReadAsSentences) {
  TempDir dir;
  const std::string log = dir.sub("log.txt");
  ASSERT_TRUE(writeFile(dir.sub("not-a-folder"), "a file"));
  // A plain file given as the game folder is a usage error with exit status 2. The message names
  // the path.
  EXPECT_EQ(runCommand({kArden, "update", dir.sub("not-a-folder")}, 10000, log), 2);
  EXPECT_NE(readFile(log).find("not-a-folder: is a file, not a folder"), std::string::npos)
      << readFile(log);

  const int closed = arden::test::freeLoopbackPort();  // nobody listens there
  // The config names only the gate, at a loopback port where nothing listens.
  ASSERT_TRUE(writeFile(dir.sub("setting.json"),
                        "{\"GateURLs\": [\"https://127.0.0.1:" + std::to_string(closed) + "/\"]}"));
  // The long timeout leaves room for however many connection attempts the updater makes before it
  // gives up.
  EXPECT_EQ(runCommand({kArden, "update", dir.sub("game"), "--config", dir.sub("setting.json"),
                        "--home", dir.sub("home")},
                       120000, log),
            1);
  const std::string out = readFile(log);
  // No raw message-table ids such as STRING_ may reach the output.
  EXPECT_EQ(out.find("STRING_"), std::string::npos) << out;
  EXPECT_NE(out.find("The game servers refused the connection."), std::string::npos) << out;
  size_t mentions = 0;
  // Each search starts one past the last hit, so every occurrence is counted. Exactly one means
  // the failing address is named once, however many attempts were made.
  for (size_t at = out.find("get/urls"); at != std::string::npos; at = out.find("get/urls", at + 1))
    ++mentions;
  EXPECT_EQ(mentions, 1u) << out;
}

// The gate learns a device identifier derived from the machine-id for this launcher, never the
// host name; the query holds nothing of the home folder either.
TEST(UpdateCliTest, GateRequestsCarryADerivedDeviceIdOnly) {
  TempDir dir;
  Servers servers(dir);
  ASSERT_TRUE(servers.start()) << servers.error;
  const Release v1 = makeRelease("10078_1_0", 230, 3);
  ASSERT_TRUE(writeTree(v1, dir.sub("r1")));
  const std::string log = dir.sub("log.txt");
  ASSERT_EQ(runCommand({kArden, "publish", "--release", dir.sub("r1"), "--version", "10078_1_0",
                        "--out", servers.contentDir()},
                       60000, log),
            0)
      << readFile(log);
  // A distinctive folder name, so any trace of the home folder in a query is easy to find.
  const std::string home = dir.sub("Quillwort");
  ASSERT_TRUE(createFolderChain(home));
  // HOME is pointed at that folder for the run and set back afterwards.
  const char* savedHome = std::getenv("HOME");
  const std::string previousHome = savedHome ? savedHome : "";
  ::setenv("HOME", home.c_str(), 1);
  const int status =
      runCommand({kArden, "update", home + "/game", "--config", servers.writeConfig(), "--ca",
                  servers.caPath(), "--home", home + "/launcher"},
                 60000, log);
  ::setenv("HOME", previousHome.c_str(), 1);
  ASSERT_EQ(status, 0) << readFile(log);

  // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even if it is
  // cut short.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const auto requests = servers.gate.requestsTo("/get/urls");
  ASSERT_FALSE(requests.empty());
  // The expected identifier is computed in this process and must match what the tool sent.
  const std::string expected = reportedDeviceId("");
  for (const auto& r : requests) {
    SCOPED_TRACE(r.query);
    EXPECT_NE(r.query.find("&udid=" + expected), std::string::npos);
    // The value must be exactly 32 lowercase hex digits, ending at the end of the query or at the
    // next &.
    EXPECT_TRUE(std::regex_search(r.query, std::regex("&udid=[0-9a-f]{32}($|&)")));
    EXPECT_EQ(r.query.find("Quillwort"), std::string::npos);
    EXPECT_EQ(r.query.find(std::string("udid=") + host), std::string::npos);
  }
}

}  // namespace
}  // namespace arden::workflow::test
