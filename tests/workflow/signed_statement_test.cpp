// Signed statements against a mirror that serves whatever it likes but holds no private key:
// real `arden update` runs over nginx mirrors. Every attack is refused with a message naming the
// file and the reason, and leaves the installed game exactly as it was; what the publisher meant
// (a newer release, an old release signed again, a rotated signing key) is taken.

#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "manifest/content_signature.h"
#include "manifest/content_statement.h"
#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"
#include "workflow/content_check.h"

namespace arden::workflow::test {
namespace {

using arden::test::readFile;
using arden::test::runCommand;
using arden::test::TempDir;
using arden::test::writeFile;

// Built arden tool. Every keygen, publish, sign, sign-keys and update below runs it as a child
// process.
const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";
constexpr int64_t kLongAgo = 1000000000;  // 2001: any statement expiring then has expired

// Every file below folder with its bytes.
std::map<std::string, std::string> treeBytes(const std::string& folder) {
  // listFilesRecursive gives full paths. Cutting off the folder prefix keys the map by the rest of
  // the path, so two trees in different folders can be compared.
  std::vector<std::string> files;
  listFilesRecursive(folder, files);
  std::map<std::string, std::string> bytes;
  for (const std::string& path : files)
    bytes[path.substr(folder.size())] = readFile(path);
  return bytes;
}

// Names whose bytes differ between two trees, or that only one holds.
std::vector<std::string> differingNames(const std::map<std::string, std::string>& a,
                                        const std::map<std::string, std::string>& b) {
  std::vector<std::string> names;
  // The first pass finds names changed in b or missing from it; the second finds names only b
  // holds. An empty result means identical trees, and names from a's pass come first.
  for (const auto& [name, bytes] : a) {
    const auto other = b.find(name);
    if (other == b.end() || other->second != bytes)
      names.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (!a.count(name))
      names.push_back(name);
  }
  return names;
}

// std::filesystem::copy also takes a single file as source, which is how the attacks overwrite one
// served file. overwrite_existing lets a copy land on files already there.
void copyTree(const std::string& from, const std::string& to) {
  std::filesystem::copy(
      from, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Fixture: each test has its own temp folder and running servers. It also has content keys a and
// b, a root key, and releases v1, v2 and v3 written as folders r1, r2 and r3.
class SignedStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The servers must be running before writeConfig; update later passes that config with
    // --config.
    servers = std::make_unique<Servers>(dir);
    ASSERT_TRUE(servers->start()) << servers->error;
    config = servers->writeConfig();
    log = dir.sub("log.txt");
    // Keys a and b are plain signing keys. The root key is made with --root and is refused for
    // content signing, as RootKeysSignKeyListsOnly checks.
    for (const char* name : {"a", "b"})
      ASSERT_EQ(run({kArden, "keygen", key(name), pub(name)}), 0) << readFile(log);
    ASSERT_EQ(run({kArden, "keygen", "--root", key("root"), pub("root")}), 0) << readFile(log);
    // v2 is edited from v1 and v3 from v2, so r2 and r3 can be published as patches against their
    // predecessor with --previous.
    v1 = makeRelease("10088_1_0", 510, 6);
    v2 = editRelease(v1, "10088_2_0", 520);
    v3 = editRelease(v2, "10088_3_0", 530);
    ASSERT_TRUE(writeTree(v1, dir.sub("r1")));
    ASSERT_TRUE(writeTree(v2, dir.sub("r2")));
    ASSERT_TRUE(writeTree(v3, dir.sub("r3")));
    content = servers->contentDir();
  }

  std::string key(const std::string& name) const { return dir.sub(name + ".key"); }
  std::string pub(const std::string& name) const { return dir.sub(name + ".pub"); }

  // All child runs write to the same log file; callers read it afterwards for the messages they
  // expect.
  int run(const std::vector<std::string>& argv) { return runCommand(argv, 60000, log); }

  int publish(const std::string& release,
              const std::string& version,
              const std::string& out,
              const std::vector<std::string>& extra) {
    // The extra arguments go after the fixed ones and carry signing key, serial, --previous,
    // --predownload or --launcher.
    std::vector<std::string> argv = {kArden,      "publish", "--release", dir.sub(release),
                                     "--version", version,   "--out",     out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run(argv);
  }

  int update(const std::string& game, const std::string& home, const std::string& publicKey) {
    // The log text is kept in output so assertions can search the messages of the run that just
    // ended.
    const int status = runCommand({kArden, "update", game, "--config", config, "--ca",
                                   servers->caPath(), "--home", home, "--public-key", publicKey},
                                  90000, log);
    output = readFile(log);
    return status;
  }

  // A statement for the file at path written beside it, as a signing key holder would make one.
  void restate(const std::string& path, const std::string& keyName, const StatementFields& f) {
    std::string statement, error;
    ASSERT_TRUE(writeStatement(readFile(key(keyName)), readFile(path), f, statement, error))
        << error;
    ASSERT_TRUE(writeFile(path + ".sig", statement));
  }

  // Compares every file of the release byte for byte, and the version read back from the installed
  // version_map.txt.
  void expectInstalled(const Release& release, const std::string& game) {
    for (const auto& [name, bytes] : release.files)
      EXPECT_EQ(readFile(game + "/" + name), bytes) << name;
    EXPECT_EQ(readManifestVersion(game + "/version_map.txt", ""), release.version);
  }

  TempDir dir;
  std::unique_ptr<Servers> servers;
  std::string config, log, output, content;
  Release v1, v2, v3;
};

TEST_F(SignedStatementTest, MirrorAttacksAreRefusedAndLeaveTheGameAsItWas) {
  // Trees a mirror could have kept from earlier publishing, all properly signed.
  const std::string oldTree = dir.sub("tree-old");
  ASSERT_EQ(publish("r1", "10088_1_0", oldTree, {"--sign-key", key("a"), "--serial", "100"}), 0)
      << readFile(log);
  const std::string launcherTree = dir.sub("tree-launcher");
  ASSERT_TRUE(writeFile(dir.sub("launcher-release/launcher.exe"), "launcher bytes"));
  ASSERT_EQ(publish("launcher-release", "1.0.1", launcherTree,
                    {"--launcher", "--sign-key", key("a"), "--serial", "300"}),
            0)
      << readFile(log);
  const std::string nextTree = dir.sub("tree-next");
  ASSERT_EQ(publish("r3", "10088_3_0", nextTree,
                    {"--sign-key", key("a"), "--serial", "300", "--predownload"}),
            0)
      << readFile(log);
  const std::string wrongFromTree = dir.sub("tree-from-v1");
  ASSERT_EQ(publish("r3", "10088_3_0", wrongFromTree,
                    {"--previous", dir.sub("r1") + ":10088_1_0", "--sign-key", key("a"), "--serial",
                     "300"}),
            0)
      << readFile(log);
  // Publishes r3 as a patch from v2 with key a at serial 300. Index 3 holds the key path
  // ("--previous", path, "--sign-key", key), which the key-rotation cases swap for key b.
  const std::vector<std::string> nextRelease = {
      "--previous", dir.sub("r2") + ":10088_2_0", "--sign-key", key("a"), "--serial", "300"};
  const std::string manifest = content + "/version_map.txt";

  // attack changes the served tree after v2 is installed. taken sets the expected exit status: 0
  // when taken, 1 when refused.
  struct Case {
    const char* what;
    const char* clientKey;            // public key given to arden update
    std::function<void()> attack;     // on the served tree, after v2 is installed
    bool taken;                       // the run installs what is served
    const Release* installed;         // what the game holds afterwards
    std::vector<const char*> output;  // each in the run's output
  } cases[] = {
      {"a newer release",
       "a",
       [&] { ASSERT_EQ(publish("r3", "10088_3_0", content, nextRelease), 0) << readFile(log); },
       true,
       &v3,
       {"is installed"}},
      {"rollback: an older signed tree replayed",
       "a",
       [&] {
         // The whole content tree is replaced by one signed at serial 100, below the 200 recorded
         // when v2 was installed.
         deleteTree(content);
         copyTree(oldTree, content);
       },
       false,
       &v2,
       {"version_map.txt refused: serial 100 is older than what is installed (serial 200)",
        "The update server sent version_map.txt older than what is installed"}},
      {"rollback on purpose: the old release signed again",
       "a",
       [&] {
         deleteTree(content);
         copyTree(oldTree, content);
         // The same old tree signed again at serial 300, above 200, is taken and installs v1. This
         // is a rollback the key holder chose.
         ASSERT_EQ(run({kArden, "sign", content, "--key", key("a"), "--serial", "300"}), 0)
             << readFile(log);
       },
       true,
       &v1,
       {"is installed"}},
      {"freeze: the manifest's statement has expired",
       "a",
       [&] {
         ASSERT_EQ(publish("r3", "10088_3_0", content, nextRelease), 0) << readFile(log);
         // The manifest is re-signed with an expiry of kLongAgo, so its statement has already
         // expired when update checks it.
         restate(manifest, "a", {kGameManifestRole, kDefaultProduct, 300, kLongAgo});
       },
       false,
       &v2,
       {"version_map.txt refused: the signed content has expired",
        "the computer's clock may be wrong",
        "version_map.txt from the update server has expired. Nothing was installed. If the "
        "computer's clock is wrong"}},
      {"a patch list served as the manifest",
       "a",
       [&] {
         ASSERT_EQ(publish("r3", "10088_3_0", content, nextRelease), 0) << readFile(log);
         const std::string list = content + "/patchs/10088_2_0/patch_list.txt";
         // The patch list and its genuine statement are copied over the manifest. The signature is
         // valid, but the role says patch-list, not game-manifest.
         copyTree(list, manifest);
         copyTree(list + ".sig", manifest + ".sig");
       },
       false,
       &v2,
       {"version_map.txt refused: it is signed as \"patch-list from 10088_2_0\", not as "
        "\"game-manifest\"",
        "The update server sent version_map.txt without a valid signature for this game"}},
      {"the launcher manifest served as the game manifest",
       "a",
       [&] {
         // Launcher manifest with its own valid statement, refused because its role is
         // launcher-manifest.
         copyTree(launcherTree + "/launcher_version_map.txt", manifest);
         copyTree(launcherTree + "/launcher_version_map.txt.sig", manifest + ".sig");
       },
       false,
       &v2,
       {"version_map.txt refused: it is signed as \"launcher-manifest\", not as "
        "\"game-manifest\""}},
      {"the pre-download manifest served as the game manifest",
       "a",
       [&] { copyTree(nextTree, content); },
       false,
       &v2,
       {"version_map.txt refused: it is signed as \"predownload-manifest\", not as "
        "\"game-manifest\""}},
      {"the patch list from another version served under this one's",
       "a",
       [&] {
         ASSERT_EQ(publish("r3", "10088_3_0", content, nextRelease), 0) << readFile(log);
         const std::string other = wrongFromTree + "/patchs/10088_1_0/patch_list.txt";
         const std::string mine = content + "/patchs/10088_2_0/patch_list.txt";
         // A patch list built from v1 is placed at v2's patch path. Its role names its source
         // version, so "from 10088_1_0" is refused where "from 10088_2_0" is expected.
         copyTree(other, mine);
         copyTree(other + ".sig", mine + ".sig");
       },
       false,
       &v2,
       {"patchs/10088_2_0/patch_list.txt refused: it is signed as \"patch-list from "
        "10088_1_0\", not as \"patch-list from 10088_2_0\""}},
      {"another product's release",
       "a",
       [&] {
         std::vector<std::string> other = nextRelease;
         // Same release signed for the product saltmarsh; the client expects the default product
         // and refuses it.
         other.insert(other.end(), {"--product", "saltmarsh"});
         ASSERT_EQ(publish("r3", "10088_3_0", content, other), 0) << readFile(log);
       },
       false,
       &v2,
       {"version_map.txt refused: it is signed for the product \"saltmarsh\", not "
        "\"ardenvale\""}},
      {"signature stripped",
       "a",
       [&] {
         ASSERT_EQ(publish("r3", "10088_3_0", content, nextRelease), 0) << readFile(log);
         // Without the .sig the manifest cannot be checked and is refused.
         std::filesystem::remove(manifest + ".sig");
       },
       false,
       &v2,
       {"version_map.txt refused: its signature version_map.txt.sig cannot be fetched"}},
      {"statement swapped for a bare signature of the same key",
       "a",
       [&] {
         ASSERT_EQ(publish("r3", "10088_3_0", content, nextRelease), 0) << readFile(log);
         std::string bare, error;
         // signContent writes only a signature with no statement fields. Under the content key
         // alone that passes, as the next test shows, but it is refused once a tree has been
         // signed with statements.
         ASSERT_TRUE(signContent(readFile(key("a")), readFile(manifest), bare, error)) << error;
         ASSERT_TRUE(writeFile(manifest + ".sig", bare));
       },
       false,
       &v2,
       {"version_map.txt refused: it carries a bare signature"}},
      {"rotated signing key on an unexpired key list",
       "root",
       [&] {
         std::vector<std::string> byB = nextRelease;
         // Content is signed by key b while the client holds only the root public key. keys.txt,
         // signed by root and naming b and expiring in 30, lets b's statement be taken.
         byB[3] = key("b");
         ASSERT_EQ(publish("r3", "10088_3_0", content, byB), 0) << readFile(log);
         ASSERT_EQ(run({kArden, "sign-keys", content, "--root-key", key("root"), "--key", pub("b"),
                        "--expires-in", "30"}),
                   0)
             << readFile(log);
       },
       true,
       &v3,
       {"is installed"}},
      {"signing key the key list does not name",
       "root",
       [&] {
         std::vector<std::string> byB = nextRelease;
         byB[3] = key("b");
         ASSERT_EQ(publish("r3", "10088_3_0", content, byB), 0) << readFile(log);
         // The key list names only key a, so content signed by b has no listed key.
         ASSERT_EQ(
             run({kArden, "sign-keys", content, "--root-key", key("root"), "--key", pub("a")}), 0)
             << readFile(log);
       },
       false,
       &v2,
       {"version_map.txt refused: it is signed by key", "the key list does not name"}},
      {"expired key list",
       "root",
       [&] {
         std::vector<std::string> byB = nextRelease;
         byB[3] = key("b");
         ASSERT_EQ(publish("r3", "10088_3_0", content, byB), 0) << readFile(log);
         ASSERT_EQ(
             run({kArden, "sign-keys", content, "--root-key", key("root"), "--key", pub("b")}), 0)
             << readFile(log);
         // The key list is re-signed by root with an expiry of kLongAgo. The whole list is
         // refused, and with it the manifest.
         restate(content + "/keys.txt", "root", {kKeyListRole, kDefaultProduct, 300, kLongAgo});
       },
       false,
       &v2,
       {"version_map.txt refused: its key list keys.txt is refused: the signed content has "
        "expired",
        "version_map.txt from the update server has expired"}},
      {"key list signed by a signing key instead of the root",
       "root",
       [&] {
         std::vector<std::string> byB = nextRelease;
         byB[3] = key("b");
         ASSERT_EQ(publish("r3", "10088_3_0", content, byB), 0) << readFile(log);
         ASSERT_EQ(
             run({kArden, "sign-keys", content, "--root-key", key("root"), "--key", pub("b")}), 0)
             << readFile(log);
         // The key list is signed by key b instead of root, so the list is refused.
         restate(content + "/keys.txt", "b", {kKeyListRole, kDefaultProduct, 300, 0});
       },
       false,
       &v2,
       {"version_map.txt refused: its key list keys.txt is refused"}},
  };
  // Counter that gives each case its own game and home folders, so nothing from one case's install
  // reaches the next.
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++run;
    // The player has v2, taken from a tree signed with serial 200.
    deleteTree(content);
    servers->gateServesMirrors();
    ASSERT_EQ(publish("r2", "10088_2_0", content,
                      {"--previous", dir.sub("r1") + ":10088_1_0", "--sign-key", key("a"),
                       "--serial", "200"}),
              0)
        << readFile(log);
    const std::string game = dir.sub("game-" + std::to_string(run));
    const std::string home = dir.sub("home-" + std::to_string(run));
    // The game folder is new, so this first update installs v2 from scratch and records serial
    // 200.
    ASSERT_EQ(update(game, home, pub("a")), 0) << output;
    expectInstalled(v2, game);
    const std::map<std::string, std::string> before = treeBytes(game);

    c.attack();
    // Key-list cases give update the root public key; the others give key a's public key.
    EXPECT_EQ(update(game, home, pub(c.clientKey)), c.taken ? 0 : 1) << output;
    for (const char* text : c.output)
      EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    expectInstalled(*c.installed, game);
    // A refused run must leave every file of the game byte for byte as it was before the attack.
    if (!c.taken) {
      EXPECT_EQ(differingNames(treeBytes(game), before), std::vector<std::string>{});
    }
  }
}

// Publishes unsigned and adds a bare signature made with key a. A client whose public key is a
// installs it; one with key b refuses it.
TEST_F(SignedStatementTest, TreesWithBareSignaturesStillInstallUnderTheSigningKey) {
  ASSERT_EQ(publish("r1", "10088_1_0", content, {}), 0) << readFile(log);
  std::string bare, error;
  ASSERT_TRUE(signContent(readFile(key("a")), readFile(content + "/version_map.txt"), bare, error))
      << error;
  ASSERT_TRUE(writeFile(content + "/version_map.txt.sig", bare));
  servers->gateServesMirrors();
  const std::string game = dir.sub("game");
  EXPECT_EQ(update(game, dir.sub("home"), pub("a")), 0) << output;
  expectInstalled(v1, game);
  // The same bare signature under another key is still refused.
  deleteTree(game);
  EXPECT_EQ(update(game, dir.sub("home-b"), pub("b")), 1) << output;
  EXPECT_NE(output.find("version_map.txt refused: the signature does not match the content key"),
            std::string::npos)
      << output;
  EXPECT_FALSE(fileExists(game + "/version_map.txt"));
}

TEST_F(SignedStatementTest, RootKeysSignKeyListsOnlyAndContentKeysNeverSignKeyLists) {
  ASSERT_EQ(publish("r1", "10088_1_0", content, {}), 0) << readFile(log);
  // Root key used as a content key: sign exits 1 and writes no .sig.
  EXPECT_EQ(run({kArden, "sign", content, "--key", key("root")}), 1);
  EXPECT_NE(readFile(log).find("a root key signs key lists only"), std::string::npos)
      << readFile(log);
  EXPECT_FALSE(fileExists(content + "/version_map.txt.sig"));
  // publish with the root key exits 2 and does not produce the output tree at all.
  EXPECT_EQ(publish("r1", "10088_1_0", dir.sub("by-root"), {"--sign-key", key("root")}), 2);
  EXPECT_NE(readFile(log).find("a root key signs key lists only"), std::string::npos)
      << readFile(log);
  EXPECT_FALSE(fileExists(dir.sub("by-root/version_map.txt")));
  // A content key passed as --root-key is refused and no keys.txt is written.
  EXPECT_EQ(run({kArden, "sign-keys", content, "--root-key", key("a"), "--key", pub("b")}), 1);
  EXPECT_NE(readFile(log).find("not a root key"), std::string::npos) << readFile(log);
  EXPECT_FALSE(fileExists(content + "/keys.txt"));
  // key("b") is the private .key file, not the .pub, so the key list is refused.
  EXPECT_EQ(run({kArden, "sign-keys", content, "--root-key", key("root"), "--key", key("b")}), 1);
  EXPECT_FALSE(fileExists(content + "/keys.txt"));
  // An expiry of 0 days and a product name with a space are both rejected, with status 2.
  EXPECT_EQ(run({kArden, "sign", content, "--key", key("a"), "--expires-in", "0"}), 2);
  EXPECT_EQ(run({kArden, "sign", content, "--key", key("a"), "--product", "Has Space"}), 2);
}

TEST_F(SignedStatementTest, APreDownloadIsTakenOnlyWhenSignedAsOne) {
  arden::test::NginxServer preMirror;
  // Second nginx mirror serving only pre-content. The gate's /pre_download route answers with its
  // base URL nested as a JSON string.
  ASSERT_TRUE(preMirror.start(servers->ca, dir.sub("pre-content"), dir.sub("pre-nginx")));
  servers->gateServesMirrors();
  servers->gate.setRoute("/pre_download", {R"({"json": {"info": ["{\"CN_pc_addr\": [\")" +
                                           preMirror.baseUrl() + R"(\"]}"]}})"});
  ASSERT_EQ(publish("r1", "10088_1_0", content, {"--sign-key", key("a"), "--serial", "100"}), 0)
      << readFile(log);
  struct Case {
    const char* what;
    std::vector<std::string> signing;
    bool taken;
    const char* message;
  } cases[] = {
      {"signed as the current game's manifest",
       {"--sign-key", key("a"), "--serial", "150"},
       false,
       "version_map.txt refused: it is signed as \"game-manifest\", not as "
       "\"predownload-manifest\""},
      {"signed as a pre-download",
       {"--sign-key", key("a"), "--serial", "150", "--predownload"},
       true,
       "version 10088_2_0 is pre-downloaded"},
  };
  const std::string game = dir.sub("game");
  const std::string home = dir.sub("home");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // pre-content is cleared each case, so no file from the previous case stays served.
    deleteTree(dir.sub("pre-content"));
    std::vector<std::string> extra = {"--previous", dir.sub("r1") + ":10088_1_0"};
    extra.insert(extra.end(), c.signing.begin(), c.signing.end());
    ASSERT_EQ(publish("r2", "10088_2_0", dir.sub("pre-content"), extra), 0) << readFile(log);
    const int status =
        runCommand({kArden, "update", game, "--config", config, "--ca", servers->caPath(), "--home",
                    home, "--public-key", pub("a"), "--predownload"},
                   90000, log);
    output = readFile(log);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(status, c.taken ? 0 : 1) << output;
    // A pre-download that is taken is stored under home/update/predownload/<version>/. A refused
    // one leaves nothing there.
    EXPECT_EQ(fileExists(home + "/update/predownload/10088_2_0/predownload_version_map.txt"),
              c.taken);
    // In both cases the installed game stays v1 from the main mirror; a pre-download never touches
    // it.
    expectInstalled(v1, game);
  }
}

TEST(StatementFormatTest, OnlyTheExactFormIsReadAndKeyListsCannotLendANameToAnotherKey) {
  std::string privatePem, publicPem, otherPrivate, otherPublic, error, text;
  ASSERT_TRUE(generateSigningKeys(privatePem, publicPem, error)) << error;
  ASSERT_TRUE(generateSigningKeys(otherPrivate, otherPublic, error)) << error;
  const std::string content = "{\"version\": \"10088_1_0\"}";
  ASSERT_TRUE(writeStatement(privatePem, content,
                             {kGameManifestRole, kDefaultProduct, 1765638000, 0}, text, error))
      << error;
  // Replaces only the first occurrence of from in a copy of the signed text.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // roleLine is the whole "role ..." line with its line feed. Removing it and appending it at the
  // end changes only the order of the fields.
  const size_t roleEnd = text.find('\n', text.find("role "));
  const std::string roleLine = text.substr(text.find("role "), roleEnd - text.find("role ") + 1);
  struct Case {
    const char* what;
    std::string text;
    bool read;
  } cases[] = {
      {"as written", text, true},
      {"a line after the signature", text + "extra 1\n", false},
      {"fields out of order", replaced(roleLine, "") + roleLine, false},
      {"serial with a leading zero", replaced("serial 1765638000", "serial 01765638000"), false},
      {"negative serial", replaced("serial 1765638000", "serial -1765638000"), false},
      {"upper-case digest", replaced("sha256 ", "sha256 A").erase(text.find("sha256 ") + 8, 1),
       false},
      {"no line feed at the end", text.substr(0, text.size() - 1), false},
      {"a control character in the role", replaced("game-manifest", "game\x01manifest"), false},
      {"a bare signature", text.substr(text.find("signature ") + 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Statement statement;
    EXPECT_EQ(readStatement(c.text, statement, error), c.read) << error;
  }
  Statement statement;
  ASSERT_TRUE(readStatement(text, statement, error)) << error;
  EXPECT_EQ(statement.keyId, contentKeyId(publicPem));
  EXPECT_EQ(statement.serial, 1765638000);
  EXPECT_EQ(statement.expires, 0);
  const StatementExpectation expected{kGameManifestRole, kDefaultProduct, 1765638001, 0};
  EXPECT_TRUE(statementAccepts(statement, publicPem, content, expected, error)) << error;
  // The same statement and content are refused under another public key.
  EXPECT_FALSE(statementAccepts(statement, otherPublic, content, expected, error));

  // A list naming one key under the other's id is refused whole.
  std::string list;
  ASSERT_TRUE(writeKeyList({publicPem, otherPublic}, list, error)) << error;
  std::map<std::string, std::string> keys;
  // readKeyList maps each key's id to its public key text.
  ASSERT_TRUE(readKeyList(list, keys, error)) << error;
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[contentKeyId(otherPublic)], otherPublic);
  std::string lent = list;
  const std::string mine = contentKeyId(publicPem), theirs = contentKeyId(otherPublic);
  // Replacing theirs with mine and then the first mine with theirs exchanges the two ids, so the
  // list names a key under an id that is not its own.
  lent.replace(lent.find(theirs), theirs.size(), mine);
  lent.replace(lent.find(mine), mine.size(), theirs);
  EXPECT_FALSE(readKeyList(lent, keys, error));
  // A private key cannot be written into a key list.
  EXPECT_FALSE(writeKeyList({privatePem}, list, error));
}

// contentRefusalTextId picks a string id from the refusal message after its prefix, and writes
// into file the path before " refused:". A message that is not a refusal gives an empty id and an
// empty file.
TEST(ContentRefusalTextTest, EachRefusalIsExplainedWithTheFileItNames) {
  struct Case {
    const char* message;
    const char* id;
    const char* file;
  } cases[] = {
      {"Signature Failed:version_map.txt refused: serial 1 is older than what is installed "
       "(serial 2)",
       "STRING_ERROR_CONTENT_OLDER", "version_map.txt"},
      {"Signature Failed:launcher_version_map.txt refused: the signed content has expired (...)",
       "STRING_ERROR_CONTENT_EXPIRED", "launcher_version_map.txt"},
      {"PreDlc Signature Failed:patchs/1_0/patch_list.txt refused: it is signed as \"x\"",
       "STRING_ERROR_CONTENT_REFUSED", "patchs/1_0/patch_list.txt"},
      {"Request Failed:timeout", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string file;
    EXPECT_EQ(contentRefusalTextId(c.message, file), c.id);
    EXPECT_EQ(file, c.file);
  }
}

}  // namespace
}  // namespace arden::workflow::test
