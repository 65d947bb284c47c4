#include "platform/runtime_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform_test_util.h"

namespace arden {
namespace {

using testing::TempFolder;

bool privateFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 0077) == 0;
}

// Without a runtime directory the launcher uses "/tmp/ardenvale-<uid>"; when that name is taken
// (another user made it first, or planted a link or a file there) it must still find a private
// folder, in the user's home, rather than run without locks and bus.
TEST(RuntimeFolderTest, TakenTmpNameFallsBackToTheHome) {
  enum class Taken { kNo, kOtherUser, kLink, kFile, kRuntimeDirSet };
  struct Case {
    const char* name;
    Taken taken;
    const char* expected;  // relative to the case's root
  };
  const Case cases[] = {
      {"free tmp name", Taken::kNo, "tmp/ardenvale-<uid>"},
      {"runtime directory wins", Taken::kRuntimeDirSet, "run/ardenvale"},
      {"folder of another user", Taken::kOtherUser, "home/.cache/ardenvale-runtime-box-1"},
      {"planted symbolic link", Taken::kLink, "home/.cache/ardenvale-runtime-box-1"},
      {"planted file", Taken::kFile, "home/.cache/ardenvale-runtime-box-1"},
  };
  const std::string uid = std::to_string(geteuid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    std::filesystem::create_directories(root / "tmp");
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    std::filesystem::create_directories(root / "elsewhere");
    const std::string tmpName = root / ("tmp/ardenvale-" + uid);
    switch (c.taken) {
      case Taken::kOtherUser:
        std::filesystem::create_directory(tmpName);
        if (chown(tmpName.c_str(), geteuid() + 1, getegid()) != 0)
          continue;  // only a privileged test run can hand a folder to another user
        break;
      case Taken::kLink:
        std::filesystem::create_directory_symlink(root / "elsewhere", tmpName);
        break;
      case Taken::kFile:
        std::ofstream(tmpName) << "x";
        break;
      default:
        break;
    }
    RuntimeFolderPlaces places;
    places.runtimeDir = c.taken == Taken::kRuntimeDirSet ? root / "run" : "";
    places.tmpDir = root / "tmp";
    places.home = root / "home";
    places.hostName = "box-1";
    std::string expected = root / c.expected;
    if (const size_t at = expected.find("<uid>"); at != std::string::npos)
      expected.replace(at, 5, uid);
    const std::string chosen = chooseRuntimeFolder(places);
    EXPECT_EQ(chosen, expected);
    EXPECT_TRUE(privateFolder(chosen));
    EXPECT_TRUE(std::filesystem::is_empty(root / "elsewhere"));
  }
}

TEST(RuntimeFolderTest, CacheHomeAndHostNameShapeTheHomeFallback) {
  struct Case {
    const char* name;
    bool cacheHomeSet;
    const char* host;
    const char* expected;
  };
  const Case cases[] = {
      {"cache home given", true, "box", "cache/ardenvale-runtime-box"},
      {"odd host name", false, "a/b c", "home/.cache/ardenvale-runtime-a_b_c"},
      {"no host name", false, "", "home/.cache/ardenvale-runtime-localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    std::filesystem::create_directories(root / "home");
    std::ofstream(root / "tmp") << "not a folder";
    RuntimeFolderPlaces places;
    places.tmpDir = root / "tmp";
    places.cacheHome = c.cacheHomeSet ? root / "cache" : "";
    places.home = root / "home";
    places.hostName = c.host;
    EXPECT_EQ(chooseRuntimeFolder(places), root / c.expected);
  }
  // Nowhere safe at all: no folder rather than an unsafe one.
  TempFolder root;
  std::ofstream(root / "tmp") << "not a folder";
  RuntimeFolderPlaces none;
  none.tmpDir = root / "tmp";
  EXPECT_EQ(chooseRuntimeFolder(none), "");
}

}  // namespace
}  // namespace arden
