// Transport rules over real servers: an https mirror that redirects to a plain http server is never
// followed, and without a content key manifests only come from https servers. `arden update` and
// `arden fetch` refuse with a message and leave the game folder as it was.

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"

namespace arden::workflow::test {
namespace {

using arden::test::NginxOptions;
using arden::test::NginxServer;
using arden::test::readFile;
using arden::test::runCommand;
using arden::test::TempDir;

// The built command-line tool, found through the build directory the build passes in.
const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";

// Every file below folder with its content.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  // Paths are taken relative to folder, so two snapshots of the same folder compare equal. Any
  // directory error ends the walk with what was read so far, and a missing folder gives an empty
  // map.
  std::map<std::string, std::string> files;
  std::error_code ec;
  // The iterator's error-code forms are used, so no filesystem error throws out of the test.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      files[std::filesystem::relative(it->path(), folder).string()] = readFile(it->path());
  }
  return files;
}

// v1 installed from the good mirror; v2 published only on a plain http server, which an https
// mirror redirects to.
class TransportSafetyTest : public ::testing::Test {
 protected:
  // The order matters. The servers start first; then both trees are written, the signing key is
  // made, and v1 goes onto the good mirror. v2 goes only into plain-content, which both extra
  // servers serve, and finally v1 is installed.
  void SetUp() override {
    ASSERT_TRUE(servers.start()) << servers.error;
    v1 = makeRelease("10099_1_0", 310, 6);
    v2 = editRelease(v1, "10099_2_0", 320);
    ASSERT_TRUE(writeTree(v1, dir.sub("r1")));
    ASSERT_TRUE(writeTree(v2, dir.sub("r2")));
    ASSERT_EQ(runCommand({kArden, "keygen", dir.sub("c.key"), dir.sub("c.pub")}, 20000, log), 0)
        << readFile(log);
    ASSERT_EQ(runCommand({kArden, "publish", "--release", dir.sub("r1"), "--version", "10099_1_0",
                          "--out", servers.contentDir()},
                         60000, log),
              0)
        << readFile(log);
    // v2 carries patches from v1 through --previous and is signed with c.key. It is published only
    // into plain-content, never to the good mirror, so any v2 byte in the game folder came over
    // plain http.
    ASSERT_EQ(runCommand({kArden, "publish", "--release", dir.sub("r2"), "--version", "10099_2_0",
                          "--previous", dir.sub("r1") + ":10099_1_0", "--sign-key",
                          dir.sub("c.key"), "--out", dir.sub("plain-content")},
                         60000, log),
              0)
        << readFile(log);
    // The plain server serves plain-content without TLS.
    ASSERT_TRUE(plain.start(servers.ca, dir.sub("plain-content"), dir.sub("plain-nginx"),
                            NginxOptions::plain()))
        << plain.error();
    // The redirecting server has TLS but sends each request on to the plain server's address.
    ASSERT_TRUE(redirecting.start(servers.ca, dir.sub("plain-content"), dir.sub("redirect-nginx"),
                                  NginxOptions::redirecting(plain.baseUrl())))
        << redirecting.error();
    config = servers.writeConfig();
    // The config from the servers still names the good mirror at this point, so this run installs
    // v1.
    ASSERT_EQ(runCommand(update(), 60000, log), 0) << readFile(log);
    // Every test starts from an installed v1, so a snapshot taken now shows any later write.
    ASSERT_EQ(readManifestVersion(game + "/version_map.txt", ""), "10099_1_0");
  }

  // Extra flags go after the fixed ones, for example --public-key.
  std::vector<std::string> update(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {kArden, "update",         game,     "--config",     config,
                                     "--ca", servers.caPath(), "--home", dir.sub("home")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  void gateServes(const std::string& mirror) {
    // The gate's /get/urls answer names a single mirror under DlcAddr. That decides where the next
    // update fetches from.
    servers.gate.setRoute("/get/urls", {R"({"json": {"DlcAddr": [")" + mirror + R"("]}})"});
  }

  TempDir dir;
  // Members are built in declaration order: dir comes before servers, game and log, which all take
  // paths from it.
  Servers servers{dir};
  NginxServer plain, redirecting;
  Release v1, v2;
  std::string config;
  const std::string game = dir.sub("game");
  const std::string log = dir.sub("log.txt");
};

// Each case expects exit status 1, the general "update failed" line, the case's own reason, and a
// game folder left byte for byte as before.
TEST_F(TransportSafetyTest, UpdateRefusesPlainHttpWithoutAKey) {
  const auto installed = snapshot(game);
  struct Case {
    const char* what;
    std::string mirror;
    std::string message;
  } cases[] = {
      {"https mirror redirecting to plain http", redirecting.baseUrl(),
       "redirect from https to plain http"},
      {"plain http mirror named by the gate", plain.baseUrl(), "over https only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateServes(c.mirror);
    // The log is overwritten on each run, so out holds only this case's output.
    EXPECT_EQ(runCommand(update(), 60000, log), 1) << readFile(log);
    const std::string out = readFile(log);
    EXPECT_NE(out.find("update failed"), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // Equal snapshots mean no file was added, removed or changed.
    EXPECT_EQ(snapshot(game), installed);
  }
}

TEST_F(TransportSafetyTest, SignedManifestMayComeOverPlainHttpWithTheKey) {
  const auto installed = snapshot(game);
  gateServes(redirecting.baseUrl());
  // Even with the key the redirect off TLS is refused.
  EXPECT_EQ(runCommand(update({"--public-key", dir.sub("c.pub")}), 60000, log), 1) << readFile(log);
  EXPECT_NE(readFile(log).find("redirect from https to plain http"), std::string::npos)
      << readFile(log);
  EXPECT_EQ(snapshot(game), installed);

  // Pointed straight at the plain server, the run with the key is let through because the manifest
  // is signed.
  gateServes(plain.baseUrl());
  ASSERT_EQ(runCommand(update({"--public-key", dir.sub("c.pub")}), 60000, log), 0) << readFile(log);
  for (const auto& [name, content] : v2.files)
    EXPECT_EQ(readFile(game + "/" + name), content) << name;
}

// fetch gets the manifest either as a local file or as a plain http address. Both runs must fail
// with the matching reason.
TEST_F(TransportSafetyTest, FetchRefusesARedirectToPlainHttpAndAPlainManifest) {
  const std::string manifest = dir.sub("plain-content") + "/version_map.txt";
  struct Case {
    const char* what;
    std::string manifest, mirror;
    std::string message;
  } cases[] = {
      {"files through a redirect to plain http", manifest, redirecting.baseUrl(),
       "redirect from https to plain http"},
      {"manifest from a plain http address", plain.baseUrl() + "version_map.txt", plain.baseUrl(),
       "https only"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own destination, fetched1 and then fetched2, so leftovers from the first
    // cannot affect the second.
    const std::string dest = dir.sub("fetched" + std::to_string(++n));
    ASSERT_TRUE(createFolderChain(dest));
    // A file that was already there, to show that a refused fetch leaves what it found.
    ASSERT_TRUE(arden::test::writeFile(dest + "/keep.txt", "mine"));
    EXPECT_EQ(runCommand({kArden, "fetch", "--manifest", c.manifest, "--mirror", c.mirror, "--dest",
                          dest, "--ca", servers.caPath(), "--quiet"},
                         60000, log),
              1)
        << readFile(log);
    EXPECT_NE(readFile(log).find(c.message), std::string::npos) << readFile(log);
    // Resume records may stay for a later run; not one byte of the plain server arrived.
    EXPECT_EQ(readFile(dest + "/keep.txt"), "mine");
    // Every release file must read as empty in the destination.
    for (const auto& [name, content] : v2.files)
      EXPECT_EQ(readFile(dest + "/" + name), "") << name;
  }
}

}  // namespace
}  // namespace arden::workflow::test
