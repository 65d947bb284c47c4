// Links planted in the game and update folders, and game folders other users control, against a
// real `arden update` from nginx: nothing outside the folders changes, and a folder someone else
// controls is refused before anything is written into it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"

namespace arden::workflow::test {
namespace {

namespace fs = std::filesystem;
using arden::test::readFile;
using arden::test::runCommand;
using arden::test::TempDir;
using arden::test::writeFile;

const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every path below folder with the digest of each regular file, links not followed.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    out[path] = it->is_regular_file() && !it->is_symlink() ? md5Hex(readFile(path)) : "<entry>";
  }
  return out;
}

class LinkSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.start()) << servers_.error;
    ASSERT_TRUE(writeTree(release_, dir_.sub("r1")));
    ASSERT_EQ(runCommand({kArden, "publish", "--release", dir_.sub("r1"), "--version",
                          release_.version, "--out", servers_.contentDir()},
                         60000, log_),
              0)
        << readFile(log_);
  }

  int update(const std::string& game, const std::string& home) {
    return runCommand({kArden, "update", game, "--config", servers_.writeConfig(), "--ca",
                       servers_.caPath(), "--home", home},
                      60000, log_);
  }

  TempDir dir_;
  Servers servers_{dir_};
  const Release release_ = makeRelease("10079_1_0", 240, 4);
  const std::string log_ = dir_.sub("log.txt");
};

TEST_F(LinkSafetyTest, PlantedLinksAreReplacedAndWhatTheyPointToIsUntouched) {
  struct Case {
    const char* name;
    const char* folder;  // "game" or "update": where the link is planted
    const char* link;    // path of the link below that folder
    bool toFolder;       // it points to a folder outside, else to a file outside
    bool rightBytes;     // the file outside holds exactly what the release has at that path
  } cases[] = {
      {"file link in the game folder", "game", "TORV.exe", false, false},
      {"file link to the right bytes", "game", "TORV.exe", false, true},
      {"folder link in the game folder", "game", "TORV_Data", true, false},
      {"nested folder link in the game folder", "game", "TORV_Data/Managed", true, false},
      {"folder link in the update folder", "update", "TORV_Data", true, false},
      {"file link in the update folder", "update", "TORV_Data/level1.dat", false, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir_.sub("round" + std::to_string(++round));
    const std::string game = base + "/game";
    const std::string home = base + "/home";
    // What another user would like us to write into: a fake settings folder of the victim.
    const std::string outside = base + "/victim/.config";
    ASSERT_TRUE(createFolderChain(outside + "/autostart"));
    ASSERT_TRUE(writeFile(outside + "/autostart/session.desktop", "[Desktop Entry]\n"));
    const std::string victimFile = outside + "/settings.ini";
    ASSERT_TRUE(
        writeFile(victimFile, c.rightBytes ? release_.files.at(c.link) : "user's settings\n"));
    const std::string planted =
        (std::string(c.folder) == "game" ? game : home + "/update") + "/" + c.link;
    std::string parent, leaf;
    ASSERT_TRUE(splitPath(planted, parent, leaf));
    ASSERT_TRUE(createFolderChain(parent));
    ASSERT_EQ(::symlink((c.toFolder ? outside : victimFile).c_str(), planted.c_str()), 0);
    const auto before = snapshot(base + "/victim");

    ASSERT_EQ(update(game, home), 0) << readFile(log_);

    EXPECT_EQ(snapshot(base + "/victim"), before);
    for (const auto& [name, content] : release_.files) {
      EXPECT_FALSE(isLink(game + "/" + name)) << name;
      EXPECT_EQ(readFile(game + "/" + name), content) << name;
    }
    EXPECT_FALSE(isLink(planted));
  }
}

TEST_F(LinkSafetyTest, GameFolderOtherUsersControlIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool otherOwner;
    mode_t mode;
    const char* says;
  } cases[] = {
      {"owned by nobody", true, 0755, "belongs to another user"},
      {"writable by a shared group", false, 0775, "Other users may write into the game folder"},
      {"writable by everyone", false, 0777, "Other users may write into the game folder"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && ::geteuid() != 0)
      continue;  // only root can hand a folder to another user
    const std::string base = dir_.sub("owners" + std::to_string(++round));
    const std::string game = base + "/game";
    ASSERT_TRUE(createFolderChain(game + "/TORV_Data"));
    ASSERT_TRUE(writeFile(game + "/TORV_Data/level1.dat", "old level\n"));
    if (c.otherOwner) {
      ASSERT_EQ(::chown(game.c_str(), 65534, 65534), 0);
    } else if (c.mode == 0775) {
      // A group other users belong to ("nogroup" stands for one).
      if (::geteuid() != 0)
        continue;
      ASSERT_EQ(::chown(game.c_str(), static_cast<uid_t>(-1), 65534), 0);
    }
    ASSERT_EQ(::chmod(game.c_str(), c.mode), 0);
    const auto before = snapshot(game);
    servers_.proxy.clearRequests();

    EXPECT_EQ(update(game, base + "/home"), 1);
    const std::string out = readFile(log_);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_NE(out.find(game), std::string::npos) << out;
    EXPECT_EQ(out.find("STRING_"), std::string::npos) << out;
    EXPECT_EQ(snapshot(game), before);
    EXPECT_TRUE(servers_.mirrorPaths().empty());
    std::vector<std::string> updateFiles;
    listFilesRecursive(base + "/home/update", updateFiles);
    EXPECT_TRUE(updateFiles.empty());
  }
}

}  // namespace
}  // namespace arden::workflow::test
