// Signed content end to end: `arden keygen` and `arden publish --sign-key` make a signed content
// tree, two mirrors serve it, and `arden update --public-key` installs only what the key vouches
// for. Also the signature primitives and the launcher's key setting on their own.

#include <sys/stat.h>

#include <cstdio>

#include <functional>

#include <gtest/gtest.h>
#include <json/value.h>

#include "context/launcher_config.h"
#include "manifest/content_signature.h"
#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"

namespace arden::workflow::test {
namespace {

using arden::test::readFile;
using arden::test::runCommand;
using arden::test::TempDir;
using arden::test::writeFile;

// The arden tool from the build tree; ARDEN_BINARY_DIR is set by the build.
const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";

TEST(ContentSignatureTest, VerifiesOnlyTheExactBytesUnderTheRightKey) {
  // Two independent pairs, so that B's public key can be shown to refuse A's signatures.
  std::string privateA, publicA, privateB, publicB, error;
  ASSERT_TRUE(generateSigningKeys(privateA, publicA, error)) << error;
  ASSERT_TRUE(generateSigningKeys(privateB, publicB, error)) << error;
  const std::string content = R"({"version": "1_0_0", "list": {}})";
  std::string signature;
  ASSERT_TRUE(signContent(privateA, content, signature, error)) << error;
  // 88 base64 characters, which encode 64 bytes, plus a line feed; the verifier accepts the text
  // with or without that line feed.
  EXPECT_EQ(signature.size(), 89u);
  EXPECT_EQ(signature.back(), '\n');

  std::string flipped = signature;
  // Character 10 always becomes a different letter: 'A' turns into 'B', anything else into 'A'.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string key, content, signature;
    bool ok;
  } cases[] = {
      {"good", publicA, content, signature, true},
      {"without the line feed", publicA, content, signature.substr(0, 88), true},
      {"other key", publicB, content, signature, false},
      {"content changed by one byte", publicA, content + " ", signature, false},
      {"signature altered", publicA, content, flipped, false},
      {"empty signature", publicA, content, "", false},
      {"truncated signature", publicA, content, signature.substr(0, 60), false},
      {"raw bytes instead of base64", publicA, content, std::string(64, '\x01'), false},
      {"private key given as public", privateA, content, signature, false},
      {"garbage key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", content,
       signature, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(verifyContent(c.key, c.content, c.signature, why), c.ok) << why;
    // A reason is given exactly when verification fails, and none on success.
    EXPECT_EQ(why.empty(), c.ok);
  }
  // A public key cannot be used to sign.
  std::string rsaFree;
  EXPECT_FALSE(signContent(publicA, content, rsaFree, error));
}

TEST(ContentSignatureTest, KeySettingIsPemTextOrAFileRelativeToTheLauncherConfig) {
  TempDir dir;
  std::string privatePem, publicPem, error, loaded;
  ASSERT_TRUE(generateSigningKeys(privatePem, publicPem, error)) << error;
  ASSERT_TRUE(writeFile(dir.sub("keys/content.pem"), publicPem));

  // A relative key path is resolved against the config file's folder, so byPath holds
  // dir/keys/content.pem.
  writeFile(dir.sub("launcher_config.json"), R"({"content_public_key": "keys/content.pem"})");
  const LauncherConfig byPath = loadLauncherConfig(dir.sub("launcher_config.json"));
  EXPECT_EQ(byPath.contentPublicKey, dir.sub("keys/content.pem"));
  ASSERT_TRUE(loadContentKey(byPath.contentPublicKey, loaded, error)) << error;
  EXPECT_EQ(loaded, publicPem);

  // The same setting as inline PEM text is kept verbatim, and loadContentKey takes it as the key
  // itself.
  Json::Value inlineKey;
  inlineKey["content_public_key"] = publicPem;
  writeFile(dir.sub("launcher_config.json"), jsonFileText(inlineKey));
  const LauncherConfig byText = loadLauncherConfig(dir.sub("launcher_config.json"));
  EXPECT_EQ(byText.contentPublicKey, publicPem);
  ASSERT_TRUE(loadContentKey(byText.contentPublicKey, loaded, error)) << error;

  EXPECT_TRUE(builtInLauncherConfig().contentPublicKey.empty());
  // A missing key file is an error that names the path.
  EXPECT_FALSE(loadContentKey(dir.sub("missing.pem"), loaded, error));
  EXPECT_NE(error.find("missing.pem"), std::string::npos);
  writeFile(dir.sub("private.pem"), privatePem);
  // A private key PEM is refused where a public key is expected.
  EXPECT_FALSE(loadContentKey(dir.sub("private.pem"), loaded, error));
}

class SignedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = std::make_unique<Servers>(dir);
    ASSERT_TRUE(servers->start()) << servers->error;
    config = servers->writeConfig();
    log = dir.sub("log.txt");
    // Both key pairs are made for every test: a signs, and b serves as the wrong key.
    ASSERT_EQ(runCommand({kArden, "keygen", dir.sub("a.key"), dir.sub("a.pub")}, 20000, log), 0)
        << readFile(log);
    ASSERT_EQ(runCommand({kArden, "keygen", dir.sub("b.key"), dir.sub("b.pub")}, 20000, log), 0)
        << readFile(log);
  }

  // Inside this fixture's tests this member hides the release_fixture publish; it runs `arden
  // publish` on dir/release into the main content folder, with extra appended.
  int publish(const std::string& release,
              const std::string& version,
              const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {kArden,      "publish", "--release", dir.sub(release),
                                     "--version", version,   "--out",     servers->contentDir()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runCommand(argv, 60000, log);
  }

  // `arden update`; output in output.
  int update(const std::string& game, const std::string& publicKey) {
    // Each run gets a fresh home-N folder through runs++, so no earlier run's home state is
    // reused.
    std::vector<std::string> argv = {kArden,
                                     "update",
                                     game,
                                     "--config",
                                     config,
                                     "--ca",
                                     servers->caPath(),
                                     "--home",
                                     dir.sub("home-" + std::to_string(runs++))};
    // An empty key leaves out --public-key altogether.
    if (!publicKey.empty()) {
      argv.push_back("--public-key");
      argv.push_back(publicKey);
    }
    const int status = runCommand(argv, 90000, log);
    output = readFile(log);
    return status;
  }

  // No file of release reached game, and no manifest was promoted.
  void expectNothingInstalled(const Release& release, const std::string& game) {
    EXPECT_FALSE(fileExists(game + "/version_map.txt"));
    for (const auto& [name, bytes] : release.files)
      EXPECT_FALSE(fileExists(game + "/" + name)) << name;
  }

  TempDir dir;
  std::unique_ptr<Servers> servers;
  std::string config, log, output;
  int runs = 0;
};

TEST_F(SignedUpdateTest, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndNeverOverwrites) {
  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("a.key").c_str(), &st), 0);
  // Only the owner may read or write the private key file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = readFile(dir.sub("a.key"));
  // keygen refuses a private key path that already exists, exits with 1 and writes neither file,
  // so c.pub stays absent too.
  EXPECT_EQ(runCommand({kArden, "keygen", dir.sub("a.key"), dir.sub("c.pub")}, 20000, log), 1);
  EXPECT_NE(readFile(log).find("not overwritten"), std::string::npos);
  EXPECT_EQ(readFile(dir.sub("a.key")), before);
  EXPECT_FALSE(fileExists(dir.sub("c.pub")));
  // A single path is a usage error and exits with 2.
  EXPECT_EQ(runCommand({kArden, "keygen", dir.sub("only-one")}, 20000), 2);
  EXPECT_EQ(
      runCommand({kArden, "sign", servers->contentDir(), "--key", dir.sub("a.key")}, 20000, log),
      1);  // nothing to sign yet
}

TEST_F(SignedUpdateTest, InstallsOnlyContentTheKeyVouchesFor) {
  const Release v1 = makeRelease("10088_1_0", 310, 6);
  ASSERT_TRUE(writeTree(v1, dir.sub("r1")));
  const std::string victim = "TORV_Data/Managed/asm0.dat";
  const std::string content = servers->contentDir();

  // A forged manifest in the gate's answer: a signed run must not take it.
  VersionMap forged = manifestOf(v1);
  // The forged manifest differs from the real one only in the victim's md5.
  forged[victim].md5 = md5Hex("forged");
  Json::Value gateAnswer;
  // The gate answer names only the proxy as a mirror and carries the forged manifest text under
  // "CDN".
  gateAnswer["DlcAddr"].append(servers->proxy.baseUrl());
  gateAnswer["CDN"] = versionMapText(forged, "10088_1_0");
  Json::Value route;
  route["json"] = gateAnswer;

  struct Case {
    const char* what;
    bool sign;
    std::string key;                    // public key given to arden update
    std::function<void()> alterServer;  // after publishing
    int status;
    const char* message;  // in the output
  } cases[] = {
      {"good signature", true, "a.pub", [] {}, 0, "is installed"},
      {"unsigned tree, no key: as before", false, "", [] {}, 0, "is installed"},
      {"signature missing", true, "a.pub",
       [&] { std::remove((content + "/version_map.txt.sig").c_str()); }, 1,
       "version_map.txt refused: its signature version_map.txt.sig cannot be fetched"},
      {"unsigned tree", false, "a.pub", [] {}, 1, "version_map.txt refused"},
      {"wrong key", true, "b.pub", [] {}, 1, "version_map.txt refused: it is signed by key"},
      {"tampered manifest", true, "a.pub",
       [&] {
         // Manifest and file are rewritten to agree with each other, so only the signature can
         // reveal the change.
         VersionMap map = manifestOf(v1);
         map[victim] = FileEntry{md5Hex("evil"), 4};
         writeVersionMap(content + "/version_map.txt", map, "10088_1_0");
         writeFile(content + "/" + victim, "evil");
       },
       1, "version_map.txt refused: the signature does not match"},
      {"tampered file", true, "a.pub",
       [&] {
         // Same size, one byte changed: only the digest can tell.
         std::string bytes = readFile(content + "/" + victim);
         // XOR 0x20 flips one bit of the middle byte (byte 1000 of the 2000-byte asm0.dat); the
         // signed manifest is left untouched.
         bytes[bytes.size() / 2] ^= 0x20;
         writeFile(content + "/" + victim, bytes);
       },
       1, "check md5 error"},
      {"forged manifest from the gate", true, "a.pub",
       [&] { servers->gate.setRoute("/get/urls", {jsonFileText(route)}); }, 0, "is installed"},
      {"key file missing", true, "missing.pub", [] {}, 1, "missing.pub: cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty tree; otherwise a signed publish would leave a
    // version_map.txt.sig behind for a later unsigned case.
    deleteTree(content);
    // Undoes the forged gate route, so the cases after it see both mirrors again.
    servers->gateServesMirrors();
    std::vector<std::string> signing;
    if (c.sign)
      signing = {"--sign-key", dir.sub("a.key")};
    ASSERT_EQ(publish("r1", "10088_1_0", signing), 0) << readFile(log);
    // A signature file appears exactly when a sign key was given.
    EXPECT_EQ(fileExists(content + "/version_map.txt.sig"), c.sign);
    c.alterServer();
    // runs is read before update() increments it, so game-N pairs with home-N.
    const std::string game = dir.sub(std::string("game-") + std::to_string(runs));
    EXPECT_EQ(update(game, c.key.empty() ? "" : dir.sub(c.key)), c.status) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    // In the forged-gate case the installed files still match v1, so the forged digest was not
    // used.
    if (c.status == 0) {
      for (const auto& [name, bytes] : v1.files)
        EXPECT_EQ(readFile(game + "/" + name), bytes) << name;
    } else {
      // A refused run, even one refused by a failed file check, must leave no file or manifest of
      // v1 in the game folder.
      expectNothingInstalled(v1, game);
    }
  }
}

TEST_F(SignedUpdateTest, ATamperedPatchListStopsTheUpdateAndLeavesTheGameAsItWas) {
  const Release v1 = makeRelease("10088_1_0", 410, 6);
  const Release v2 = editRelease(v1, "10088_2_0", 420);
  ASSERT_TRUE(writeTree(v1, dir.sub("r1")));
  ASSERT_TRUE(writeTree(v2, dir.sub("r2")));
  const std::vector<std::string> signing = {"--sign-key", dir.sub("a.key")};
  ASSERT_EQ(publish("r1", "10088_1_0", signing), 0) << readFile(log);
  const std::string game = dir.sub("game");
  // v1 is installed first with a signed manifest, which is kept to compare after the failed
  // update.
  ASSERT_EQ(update(game, dir.sub("a.pub")), 0) << output;
  const std::string installedManifest = readFile(game + "/version_map.txt");

  // --previous names the earlier release folder and its version, so the tree gains
  // patchs/10088_1_0 with a signed patch list.
  ASSERT_EQ(publish("r2", "10088_2_0",
                    {"--previous", dir.sub("r1") + ":10088_1_0", "--sign-key", dir.sub("a.key")}),
            0)
      << readFile(log);
  const std::string list = servers->contentDir() + "/patchs/10088_1_0/patch_list.txt";
  ASSERT_TRUE(fileExists(list + ".sig"));
  // One added line feed is enough: the list's bytes no longer match list.sig.
  ASSERT_TRUE(writeFile(list, readFile(list) + "\n"));
  EXPECT_EQ(update(game, dir.sub("a.pub")), 1) << output;
  EXPECT_NE(output.find("patchs/10088_1_0/patch_list.txt refused"), std::string::npos) << output;
  for (const auto& [name, bytes] : v1.files)
    EXPECT_EQ(readFile(game + "/" + name), bytes) << name;
  // The installed manifest is unchanged byte for byte, so the refused update promoted nothing.
  EXPECT_EQ(readFile(game + "/version_map.txt"), installedManifest);

  // Signed again, the same update goes through by patches.
  ASSERT_EQ(
      runCommand({kArden, "sign", servers->contentDir(), "--key", dir.sub("a.key")}, 20000, log), 0)
      << readFile(log);
  // Re-signing covers the list with its extra line feed, so the same tree is now accepted.
  EXPECT_EQ(update(game, dir.sub("a.pub")), 0) << output;
  for (const auto& [name, bytes] : v2.files)
    EXPECT_EQ(readFile(game + "/" + name), bytes) << name;
}

}  // namespace
}  // namespace arden::workflow::test
