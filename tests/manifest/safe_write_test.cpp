// Opening and preparing files below a product folder on a real file system with planted links.

#include "manifest/safe_write.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

#include "manifest/file_util.h"
#include "temp_folder.h"

namespace arden {
namespace {

using arden::testing::TempFolder;

// lstat looks at the link itself rather than its target; an absent path gives false.
bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The read's result is not checked; only the text it leaves behind is compared.
std::string contentOf(const std::string& path) {
  std::string text;
  readWholeFile(path, text);
  return text;
}

// These are the three ways a case reaches its target: openBeneath, clearLinksBeneath followed by a
// plain write by path, or HeldFolders::open.
enum class Call { kOpen, kClear, kHeld };

TEST(SafeWrite, LinksBelowTheFolderAreReplacedNeverFollowed) {
  struct Case {
    const char* name;
    const char* link;    // planted below root ("" for none)
    bool toFolder;       // the link points to the outside folder, else to the outside file
    const char* target;  // what is written, below root
    Call call;
  } cases[] = {
      {"file link at the target", "a/file.dat", false, "a/file.dat", Call::kOpen},
      {"folder link on the way", "a", true, "a/file.dat", Call::kOpen},
      {"deeper folder link", "a/b", true, "a/b/c/file.dat", Call::kOpen},
      {"dangling link at the target", "new.dat", false, "new.dat", Call::kOpen},
      {"nothing there yet", "", false, "x/y/z.dat", Call::kOpen},
      {"file link, then a write by path", "a/file.dat", false, "a/file.dat", Call::kClear},
      {"folder link, then a write by path", "a", true, "a/b/file.dat", Call::kClear},
      {"file link at the target, held folder", "a/file.dat", false, "a/file.dat", Call::kHeld},
      {"folder link on the way, held folder", "a", true, "a/file.dat", Call::kHeld},
      {"deeper folder link, held folder", "a/b", true, "a/b/c/file.dat", Call::kHeld},
      {"dangling link at the target, held folder", "new.dat", false, "new.dat", Call::kHeld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so links planted by one case never reach the next.
    TempFolder dir;
    const std::string root = dir.file("game");
    const std::string outside = dir.file("outside");
    ASSERT_TRUE(createFolderChain(root));
    // outside/c exists so that following the "a/b" link would make a/b/c/file.dat land on
    // outside/c/file.dat.
    ASSERT_TRUE(createFolderChain(outside + "/c"));
    ASSERT_TRUE(writeWholeFile(outside + "/file.dat", "victim"));
    ASSERT_TRUE(writeWholeFile(outside + "/c/file.dat", "victim"));
    if (*c.link) {
      std::string folder, name;
      // The link's parent folder must exist before the link is made, e.g. "a/b" needs game/a.
      ASSERT_TRUE(splitPath(dir.file("game/") + c.link, folder, name));
      ASSERT_TRUE(createFolderChain(folder));
      // A dangling case points at outside/not-yet.dat, which never exists; it is checked later to
      // stay absent.
      const std::string to = std::string(c.name).find("dangling") != std::string::npos
                                 ? outside + "/not-yet.dat"
                                 : (c.toFolder ? outside : outside + "/file.dat");
      ASSERT_EQ(::symlink(to.c_str(), (root + "/" + c.link).c_str()), 0);
    }
    const std::string target = root + "/" + c.target;
    HeldFolders held;
    if (c.call != Call::kClear) {
      // With O_TRUNC, following a planted link would empty the outside file, which the content
      // checks below would catch.
      const int fd = c.call == Call::kOpen ? openBeneath(root, target, O_WRONLY | O_CREAT | O_TRUNC)
                                           : held.open(root, target, O_WRONLY | O_CREAT | O_TRUNC);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      ASSERT_EQ(::write(fd, "new", 3), 3);
      ::close(fd);
    } else {
      // writeWholeFile goes by plain path, so it only stays below root if clearLinksBeneath has
      // already removed every link on the way.
      ASSERT_TRUE(clearLinksBeneath(root, target)) << std::strerror(errno);
      ASSERT_TRUE(writeWholeFile(target, "new"));
    }
    EXPECT_EQ(contentOf(target), "new");
    // The loop walks up one component at a time, e.g. root/a/b/c/file.dat, then root/a/b/c, then
    // root/a/b, then root/a, stopping at root. No step may still be a link.
    for (std::string path = target; path.size() > root.size(); path.resize(path.rfind('/')))
      EXPECT_FALSE(isLink(path)) << path;
    EXPECT_EQ(contentOf(outside + "/file.dat"), "victim");
    EXPECT_EQ(contentOf(outside + "/c/file.dat"), "victim");
    EXPECT_FALSE(fileExists(outside + "/not-yet.dat"));
    // In the "folder link, then a write by path" case, following a to outside would have created
    // outside/b/file.dat.
    EXPECT_FALSE(fileExists(outside + "/b/file.dat"));
  }
}

TEST(SafeWrite, PathsNotBelowTheFolderAreRefused) {
  TempFolder dir;
  const std::string root = dir.file("game");
  ASSERT_TRUE(createFolderChain(root));
  for (const std::string& path :
       {dir.file("other/file.dat"), root, root + "/../escape.dat", dir.file("gameX/file.dat")}) {
    SCOPED_TRACE(path);
    errno = 0;
    EXPECT_LT(openBeneath(root, path, O_WRONLY | O_CREAT), 0);
    // Each refusal reports EXDEV.
    EXPECT_EQ(errno, EXDEV);
    EXPECT_FALSE(clearLinksBeneath(root, path));
    HeldFolders held;
    errno = 0;
    EXPECT_LT(held.open(root, path, O_WRONLY | O_CREAT), 0);
    EXPECT_EQ(errno, EXDEV);
    struct stat st {};
    EXPECT_NE(held.probe(root, path, st), 0);
  }
  // A refusal creates nothing: no escape.dat beside root and no "other" folder.
  EXPECT_FALSE(fileExists(dir.file("escape.dat")));
  EXPECT_FALSE(isDirectory(dir.file("other")));
}

TEST(SafeWrite, RenamesStayInOneRealFolderBelowTheRoot) {
  struct Case {
    const char* name;
    const char* folderLink;  // a folder below root made a link to the outside folder, or ""
    bool linkAtTarget;       // the target name is a link to the outside file
    const char* from;
    const char* to;
    bool renamed;
    // The dataset ends at 99 in one block so the unused one reopens at the block start. Hmm — -1
    // is checked as any nonzero errno by the last branch below.
    int error;          // errno when not renamed; -1 for any refusal
    bool held = false;  // through HeldFolders rather than renameBeneath
  } cases[] = {
      {"siblings", "", false, "a/f.tmp", "a/f.dat", true, 0},
      {"a link at the target is replaced, not written through", "", true, "a/f.tmp", "a/f.dat",
       true, 0},
      {"a folder link on the way", "a", false, "a/f.tmp", "a/f.dat", false, -1},
      {"different folders", "", false, "a/f.tmp", "b/f.dat", false, EXDEV},
      {"out of the root", "", false, "a/f.tmp", "../f.dat", false, EXDEV},
      {"siblings, held folder", "", false, "a/f.tmp", "a/f.dat", true, 0, true},
      {"a link at the target, held folder", "", true, "a/f.tmp", "a/f.dat", true, 0, true},
      {"a folder link on the way, held folder", "a", false, "a/f.tmp", "a/f.dat", false, -1, true},
      {"different folders, held folder", "", false, "a/f.tmp", "b/f.dat", false, EXDEV, true},
      {"out of the root, held folder", "", false, "a/f.tmp", "../f.dat", false, EXDEV, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string root = dir.file("game");
    const std::string outside = dir.file("outside");
    // Folder b exists, so "different folders" fails for crossing folders (EXDEV), not for a
    // missing destination.
    ASSERT_TRUE(createFolderChain(root + "/b"));
    ASSERT_TRUE(createFolderChain(outside));
    ASSERT_TRUE(writeWholeFile(outside + "/f.dat", "victim"));
    ASSERT_TRUE(writeWholeFile(outside + "/f.tmp", "planted"));
    // With a linked to outside, a/f.tmp resolves to outside/f.tmp, which holds "planted".
    // Otherwise a real a/f.tmp holding "new" is written.
    if (*c.folderLink) {
      ASSERT_EQ(::symlink(outside.c_str(), (root + "/" + c.folderLink).c_str()), 0);
    } else {
      ASSERT_TRUE(createFolderChain(root + "/a"));
      ASSERT_TRUE(writeWholeFile(root + "/" + c.from, "new"));
    }
    if (c.linkAtTarget) {
      // The target name becomes a link to outside/f.dat; a successful rename must replace the
      // link, not write through it.
      ASSERT_EQ(::symlink((outside + "/f.dat").c_str(), (root + "/" + c.to).c_str()), 0);
    }
    // errno is cleared so the checks below see only what this rename set.
    errno = 0;
    HeldFolders held;
    const bool renamed = c.held ? held.rename(root, root + "/" + c.from, root + "/" + c.to)
                                : renameBeneath(root, root + "/" + c.from, root + "/" + c.to);
    EXPECT_EQ(c.renamed, renamed) << std::strerror(errno);
    if (c.renamed) {
      EXPECT_FALSE(isLink(root + "/" + c.to));
      EXPECT_EQ(contentOf(root + "/" + c.to), "new");
      EXPECT_FALSE(fileExists(root + "/" + c.from));
    } else if (c.error > 0) {
      EXPECT_EQ(c.error, errno);
    } else {
      EXPECT_NE(0, errno);
    }
    // Whatever happened, both outside files keep their contents, and "../f.dat" never appears
    // beside root.
    EXPECT_EQ(contentOf(outside + "/f.dat"), "victim");
    EXPECT_EQ(contentOf(outside + "/f.tmp"), "planted");
    EXPECT_FALSE(fileExists(dir.file("f.dat")));
  }
}

TEST(SafeWrite, HeldFoldersAreReachedAfreshWhenTheirFolderWentAway) {
  TempFolder dir;
  const std::string root = dir.file("game");
  ASSERT_TRUE(createFolderChain(root));
  // Two held at most, three folders in turn: each is closed and reached again as they rotate.
  HeldFolders held(2);
  // An open failure returns false with errno left for the assertion's message.
  auto write = [&](const std::string& path, const char* text) {
    const int fd = held.open(root, root + "/" + path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
      return false;
    const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return ok;
  };
  // Two rounds over three folders with room for only two. Each round must let a held folder go and
  // reach folders again later.
  for (int round = 0; round < 2; ++round) {
    for (const char* folder : {"a", "b/c", "d"}) {
      SCOPED_TRACE(folder);
      const std::string path = std::string(folder) + "/f" + std::to_string(round) + ".tmp";
      ASSERT_TRUE(write(path, folder)) << std::strerror(errno);
      EXPECT_EQ(contentOf(root + "/" + path), folder);
    }
  }
  struct stat st {};
  // probe returns 0 and fills st for a file that is there; otherwise it returns nonzero with errno
  // ENOENT.
  EXPECT_EQ(0, held.probe(root, root + "/d/f1.tmp", st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(0, held.probe(root, root + "/d/none.tmp", st));
  EXPECT_EQ(ENOENT, errno);

  // The held folder is removed and a link to a folder outside put in its place.
  const std::string outside = dir.file("outside");
  ASSERT_TRUE(createFolderChain(outside));
  deleteTree(root + "/d");
  // The held folder d is now a link to outside, in place of the real folder.
  ASSERT_EQ(0, ::symlink(outside.c_str(), (root + "/d").c_str()));
  ASSERT_TRUE(write("d/g.tmp", "new")) << std::strerror(errno);
  // The write succeeded, yet d is no longer a link and outside got nothing, so the link was
  // replaced by a real folder.
  EXPECT_FALSE(isLink(root + "/d"));
  EXPECT_EQ(contentOf(root + "/d/g.tmp"), "new");
  EXPECT_FALSE(fileExists(outside + "/g.tmp"));
  ASSERT_TRUE(held.rename(root, root + "/d/g.tmp", root + "/d/g.dat")) << std::strerror(errno);
  EXPECT_EQ(contentOf(root + "/d/g.dat"), "new");

  // Removed again while held: the rename finds nothing to move and says so.
  deleteTree(root + "/d");
  // d is gone again while held, so the rename fails and nothing reaches outside.
  EXPECT_FALSE(held.rename(root, root + "/d/g.tmp", root + "/d/g.dat"));
  EXPECT_NE(0, errno);
  EXPECT_FALSE(fileExists(outside + "/g.dat"));
}

// A held folder answers "is it there?" from one read of the folder and from what went through
// it since; it sees others' files again once cleared, and always in a folder too large to list.
TEST(SafeWrite, AHeldFolderKnowsItsNamesFromOneReadAndItsOwnWrites) {
  TempFolder dir;
  const std::string root = dir.file("game");
  ASSERT_TRUE(createFolderChain(root + "/a"));
  ASSERT_TRUE(writeWholeFile(root + "/a/old.dat", "old"));
  HeldFolders held;
  struct stat st {};
  EXPECT_EQ(0, held.probe(root, root + "/a/old.dat", st));
  EXPECT_EQ(3, st.st_size);
  // new.tmp does not exist yet, so the folder's single read lacks it.
  EXPECT_NE(0, held.probe(root, root + "/a/new.tmp", st));
  EXPECT_EQ(ENOENT, errno);

  const int fd = held.open(root, root + "/a/new.tmp", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The file created through the held folder is known without another read, and the rename below
  // moves the name from .tmp to .dat.
  EXPECT_EQ(0, held.probe(root, root + "/a/new.tmp", st));
  ASSERT_TRUE(held.rename(root, root + "/a/new.tmp", root + "/a/new.dat"));
  EXPECT_EQ(0, held.probe(root, root + "/a/new.dat", st));
  EXPECT_NE(0, held.probe(root, root + "/a/new.tmp", st));

  // late.dat is written by plain path, outside the held folder. After clear() the probe finds it,
  // and its 4-byte size confirms it is that file.
  ASSERT_TRUE(writeWholeFile(root + "/a/late.dat", "late"));
  held.clear();
  EXPECT_EQ(0, held.probe(root, root + "/a/late.dat", st));
  EXPECT_EQ(4, st.st_size);

  ASSERT_TRUE(createFolderChain(root + "/big"));
  // 4200 files make the big folder, per the comment above, too large to list.
  for (int i = 0; i < 4200; ++i) {
    const int f = ::open((root + "/big/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
  }
  EXPECT_NE(0, held.probe(root, root + "/big/late.dat", st));
  ASSERT_TRUE(writeWholeFile(root + "/big/late.dat", "late"));
  // The file written by plain path is seen at once without clear(), so this folder is not answered
  // from one stored read.
  EXPECT_EQ(0, held.probe(root, root + "/big/late.dat", st));
}

TEST(SafeWrite, FolderOwnershipNamesWhoElseCouldWrite) {
  struct Case {
    const char* name;
    bool otherOwner;
    mode_t mode;
    FolderOwnership expected;
    bool sharedGroup = false;  // the folder's group is one other users belong to
  } cases[] = {
      {"own folder", false, 0755, FolderOwnership::kSafe},
      {"own private folder", false, 0700, FolderOwnership::kSafe},
      {"a shared group may write", false, 0775, FolderOwnership::kOpenToOthers, true},
      {"anyone may write", false, 0777, FolderOwnership::kOpenToOthers},
      {"sticky and open to all", false, 01777, FolderOwnership::kOpenToOthers},
      {"another user's", true, 0755, FolderOwnership::kOtherOwner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can hand a folder to another owner or group, so other users skip these cases.
    if ((c.otherOwner || c.sharedGroup) && ::geteuid() != 0)
      continue;  // only root can hand a folder to another user or group
    TempFolder dir;
    const std::string folder = dir.file("game");
    ASSERT_TRUE(createFolderChain(folder));
    if (c.otherOwner) {
      // Owner and group become 65534, which differs from the root user running the case.
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    if (c.sharedGroup) {
      // An owner of (uid_t)-1 leaves the owner as it is and changes only the group.
      ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), 65534), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(folderOwnership(folder), c.expected);
  }
  // Where the user's primary group is private to them (a umask of 002 makes every folder
  // group-writable), its write bit lets nobody else in.
  group* primary = ::getgrgid(::getegid());
  passwd* me = ::getpwuid(::geteuid());
  // The primary group counts as private when it bears the user's name and lists no members.
  if (primary && me && std::string(primary->gr_name) == me->pw_name &&
      !(primary->gr_mem && primary->gr_mem[0])) {
    TempFolder dir;
    const std::string folder = dir.file("game");
    ASSERT_TRUE(createFolderChain(folder));
    // Mode 0775 lets the group write, yet that group is the user alone, so the folder stays kSafe.
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    EXPECT_EQ(folderOwnership(folder), FolderOwnership::kSafe);
  }
  // An empty path and a folder that does not exist both come back kMissing.
  EXPECT_EQ(folderOwnership(""), FolderOwnership::kMissing);
  EXPECT_EQ(folderOwnership("/nonexistent/arden/folder"), FolderOwnership::kMissing);
}

TEST(SafeWrite, WriteRootIsTheDeepestProductFolderHoldingThePath) {
  const std::vector<std::string> folders = {"/games/ardenvale", "/games/ardenvale/update", ""};
  // Both listed folders hold this path; the deeper one, /games/ardenvale/update, wins.
  EXPECT_EQ(writeRootFor("/games/ardenvale/update/a/b.dat", folders), "/games/ardenvale/update");
  EXPECT_EQ(writeRootFor("/games/ardenvale/TORV.exe", folders), "/games/ardenvale");
  // ardenvale2 is not below /games/ardenvale, and no listed folder holds the path, so the result
  // is the file's own folder. The empty entry wins for none of these paths.
  EXPECT_EQ(writeRootFor("/games/ardenvale2/x.dat", folders), "/games/ardenvale2");
  EXPECT_EQ(writeRootFor("/elsewhere/x/y.dat", folders), "/elsewhere/x");
}

}  // namespace
}  // namespace arden
