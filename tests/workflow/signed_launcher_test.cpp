// The launcher's own manifest under a signing key: a replay of an older signed launcher release
// is refused in the launcher's error box, and nothing of the launcher folder changes.

#include <gtest/gtest.h>

#include "manifest/content_signature.h"
#include "manifest/content_statement.h"
#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "workflow/states.h"
#include "workflow_fakes.h"

namespace arden::workflow::test {
namespace {

using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

// Request the launcher phase sends to the gate first. Answering it with a DlcAddr nested as a JSON
// string inside "Others" points the phase at the mirror that serves launcher_version_map.txt and
// its .sig.
const char kLauncherGate[] = "get/urls?key=WIN10CN_&udid=machine";

// Builds a manifest listing only launcher.exe, with the md5 and size of the given bytes. A
// manifest made from "launcher 1.0.1" matches the file written below; one made from other bytes
// names a launcher that differs from the installed one.
std::string manifestText(const std::string& launcherBytes, const std::string& version) {
  VersionMap map;
  map["launcher.exe"] =
      FileEntry{md5Hex(launcherBytes), static_cast<int64_t>(launcherBytes.size())};
  return versionMapText(map, version);
}

TEST(SignedLauncherTest, AReplayedOlderLauncherReleaseIsRefusedInTheErrorBox) {
  TempDir dir;
  const std::string root = dir.path();
  std::string privatePem, publicPem, error;
  // Every case is signed with this private key and checked against the public key set as
  // contentKey. Refusals can therefore come only from the serial or the role, never from the key.
  ASSERT_TRUE(generateSigningKeys(privatePem, publicPem, error)) << error;
  ASSERT_TRUE(writeFile(root + "/launcher.exe", "launcher 1.0.1"));
  ASSERT_TRUE(
      writeFile(root + "/launcher_version_map.txt", manifestText("launcher 1.0.1", "1.0.1")));

  // A non-empty dialogText marks a case that must be refused; detail is looked for as a substring
  // of the dialog's detail.
  struct Case {
    const char* what;
    std::string manifest;
    StatementFields statement;
    const char* dialogText;  // empty: taken without a dialog
    const char* detail;
  } cases[] = {
      {"the current release, serial 200",
       manifestText("launcher 1.0.1", "1.0.1"),
       {kLauncherManifestRole, kDefaultProduct, 200, 0},
       "",
       ""},
      {"the previous release replayed, serial 100",
       manifestText("launcher 1.0.0", "1.0.0"),
       {kLauncherManifestRole, kDefaultProduct, 100, 0},
       "<STRING_ERROR_CONTENT_OLDER> launcher_version_map.txt",
       "launcher_version_map.txt refused: serial 100 is older than what is installed"},
      {"a game manifest served as the launcher's",
       manifestText("launcher 1.0.2", "1.0.2"),
       {kGameManifestRole, kDefaultProduct, 300, 0},
       "<STRING_ERROR_CONTENT_REFUSED> launcher_version_map.txt",
       "launcher_version_map.txt refused: it is signed as \"game-manifest\", not as "
       "\"launcher-manifest\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Snapshot of the installed manifest, so a refused case can be checked to leave it byte for
    // byte as it was.
    const std::string before = readFile(root + "/launcher_version_map.txt");
    // Each case gets a fresh FakeWorkflow but shares root, including save/content_serials.json.
    // The accepted serial-200 case runs first and records 200, which makes the replayed serial 100
    // older.
    FakeWorkflow f(root);
    f.values.contentKey = publicPem;
    std::string statement;
    ASSERT_TRUE(writeStatement(privatePem, c.manifest, c.statement, statement, error)) << error;
    f.transfer.answer(kLauncherGate, 0,
                      R"({"Others":"{\"DlcAddr\":\"https://c/\",\"PatchOption\":0}"})");
    f.transfer.answer("launcher_version_map.txt", 0, c.manifest);
    f.transfer.answer("launcher_version_map.txt.sig", 0, statement);
    f.workflow->setState(std::make_unique<PrepareState>(kLauncherPhase));
    // Accepted case: the run reaches the enter-game state with no dialog, and serial 200 is
    // written to the serial record.
    if (std::string(c.dialogText).empty()) {
      ASSERT_TRUE(f.tickUntil(kEnterGameState)) << f.currentType();
      EXPECT_TRUE(f.windows.dialogs.empty());
      EXPECT_NE(readFile(root + "/save/content_serials.json").find("200"), std::string::npos);
      continue;
    }
    // The game's own check goes on; the launcher stays as it is.
    ASSERT_TRUE(f.tickUntil(kEnterGameState)) << f.currentType();
    ASSERT_EQ(f.windows.dialogs.size(), 1u);
    EXPECT_EQ(f.windows.dialogs[0].text, c.dialogText);
    EXPECT_NE(f.windows.dialogs[0].detail.find(c.detail), std::string::npos)
        << f.windows.dialogs[0].detail;
    // No file transfer was started, so launcher.exe and its manifest keep their earlier bytes.
    EXPECT_TRUE(f.transfer.files.empty());
    EXPECT_EQ(readFile(root + "/launcher.exe"), "launcher 1.0.1");
    EXPECT_EQ(readFile(root + "/launcher_version_map.txt"), before);
  }
}

}  // namespace
}  // namespace arden::workflow::test
