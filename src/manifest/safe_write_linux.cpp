/*
 * Opens, renames and clears links for files that must stay below a root folder, and never follows
 * a symbolic link below that root. Each path is first cut into segments below the root by
 * segmentsBelow. The quick route is one openat2 call with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS.
 * When that fails, walkFolders goes down one folder at a time, unlinking any link it meets and
 * creating missing folders. HeldFolders keeps a small most-recently-used list of open folder
 * descriptors, each with an optional listing of its names, so repeated probes, opens and renames
 * in one folder cost a single call and fall back to the full-path functions on failure.
 * folderOwnership judges whether a folder's owner and write bits let other users change it.
 */
#include "manifest/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "manifest/file_util.h"

namespace arden {
namespace {

// Owns one descriptor and closes it on reset or destruction. Copying is deleted so the same
// descriptor is never closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(-1); }
  void reset(int fd) {
    if (fd_ >= 0) {
      // errno is kept so that a close run by a destructor during an early return does not replace
      // the error the caller is about to read.
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller without closing it, as walkFolders does for its result.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The segments of path below root; false (errno EXDEV) when path is not strictly below root or a
// segment climbs out.
bool segmentsBelow(const std::string& root,
                   const std::string& path,
                   std::vector<std::string>& out) {
  out.clear();
  const std::string base = normalisePath(root, true);
  std::string full = normalisePath(path, false);
  // When the root normalises to "./", a relative path such as "a/b" gets the same prefix so the
  // textual prefix compare below can match.
  if (base == "./" && full.compare(0, 2, "./") != 0)
    full = "./" + full;
  // A path equal to or shorter than the root, or one not starting with it, is not below it.
  if (full.size() <= base.size() || full.compare(0, base.size(), base) != 0) {
    errno = EXDEV;
    return false;
  }
  std::vector<std::string> parts;
  splitString(std::string_view(full).substr(base.size()), "/", parts);
  // Empty and "." parts from doubled or trailing separators are dropped. ".." is refused rather
  // than resolved, because it could climb back above the root.
  for (std::string& part : parts) {
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      errno = EXDEV;
      return false;
    }
    out.push_back(std::move(part));
  }
  // A path that reduces to the root itself, such as the root followed by "/.", has no segment and
  // is refused.
  if (out.empty()) {
    errno = EXDEV;
    return false;
  }
  return true;
}

// Checks the entry itself, not its target. Any failure, including a missing name, counts as not a
// link.
bool isLinkAt(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int openFolderAt(int dir, const std::string& name) {
  // O_NOFOLLOW makes a link at the name fail with ELOOP, and O_DIRECTORY makes a non-folder fail
  // with ENOTDIR; walkFolders relies on both errors.
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks root/segments[0..count) one real folder at a time, replacing links by empty folders and
// creating missing ones; returns the last folder's descriptor or -1.
int walkFolders(const std::string& root,
                const std::vector<std::string>& segments,
                size_t count,
                bool create) {
  // The root itself is opened following links; only the segments below it are protected.
  Fd dir(::open(normalisePath(root, true).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    return -1;
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = segments[i];
    int next = openFolderAt(dir.get(), name);
    // ELOOP or ENOTDIR means the name is a link or not a folder. Only a link is removed; a regular
    // file in the way ends the walk with ENOTDIR.
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      // Never followed: a link gives way to a real folder.
      if (!isLinkAt(dir.get(), name) || ::unlinkat(dir.get(), name.c_str(), 0) != 0) {
        errno = ENOTDIR;
        return -1;
      }
      // Pretending the name is missing sends the removed link through the create branch, so a real
      // folder takes its place.
      errno = ENOENT;
    }
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because another process may create the same folder in between. The
      // reopen still uses O_NOFOLLOW, so a link placed in that gap fails.
      if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
      next = openFolderAt(dir.get(), name);
    }
    // With create false, a missing folder ends the walk here with ENOENT.
    if (next < 0)
      return -1;
    // reset closes the folder just left, so at most two descriptors are open during the walk.
    dir.reset(next);
  }
  // With count 0 this returns the root's own descriptor.
  return dir.release();
}

// openat2 confined to the folder; -1 with ENOSYS where the kernel lacks it.
int openConfined(int dir, const std::string& relative, int flags, mode_t mode) {
  // Zeroing the struct leaves every unused field at zero, which openat2 requires.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // openat2 refuses a non-zero mode unless O_CREAT is given, so the mode is passed only then.
  how.mode = (flags & O_CREAT) ? mode : 0;
  // An escape from the folder fails with EXDEV, and a link anywhere on the way fails with ELOOP.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    // EAGAIN signals that a concurrent rename kept the kernel from checking the resolution, so the
    // call is simply repeated.
    if (fd >= 0 || errno != EAGAIN)
      return static_cast<int>(fd);
  }
}

}  // namespace

// Returns a descriptor the caller owns, or -1 with errno set.
int openBeneath(const std::string& root, const std::string& path, int flags, mode_t mode) {
  std::vector<std::string> segments;
  if (!segmentsBelow(root, path, segments))
    return -1;
  // The usual case, a real path that exists: one confined open from the folder.
  {
    Fd dir(::open(normalisePath(root, true).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
      return -1;
    std::string relative;
    for (const std::string& segment : segments)
      relative = relative.empty() ? segment : relative + "/" + segment;
    const int fd = openConfined(dir.get(), relative, flags, mode);
    if (fd >= 0)
      return fd;
    // Only errors that the walk can repair fall through: ENOSYS (old kernel), ELOOP (a link),
    // ENOENT (missing folder) and EXDEV. Others, such as EACCES or EEXIST under O_EXCL, return at
    // once.
    if (errno != ENOSYS && errno != ELOOP && errno != ENOENT && errno != EXDEV)
      return -1;
  }
  // A link on the way, a missing folder, or an old kernel: walk it, mending as we go.
  Fd parent(walkFolders(root, segments, segments.size() - 1, (flags & O_CREAT) != 0));
  if (parent.get() < 0)
    return -1;
  const std::string& name = segments.back();
  // A link at the final name is removed first; a missing name passes, because isLinkAt is false
  // for it.
  if (isLinkAt(parent.get(), name) && ::unlinkat(parent.get(), name.c_str(), 0) != 0)
    return -1;
  // O_NOFOLLOW still fails on a link that appears between the unlink and this open.
  return ::openat(parent.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool renameBeneath(const std::string& root, const std::string& from, const std::string& to) {
  std::vector<std::string> source, target;
  if (!segmentsBelow(root, from, source) || !segmentsBelow(root, to, target))
    return false;
  // Both names must have the same depth and the same folders, so one parent descriptor serves
  // both. For example, "a/b/x.tmp" to "a/b/x" passes, but "a/x" to "a/b/x" gives EXDEV.
  if (source.size() != target.size() ||
      !std::equal(source.begin(), source.end() - 1, target.begin())) {
    errno = EXDEV;
    return false;
  }
  Fd parent(::open(normalisePath(root, true).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0)
    return false;
  // With a single segment the root itself is the parent.
  if (source.size() > 1) {
    std::string relative;
    for (size_t i = 0; i + 1 < source.size(); ++i)
      relative = relative.empty() ? source[i] : relative + "/" + source[i];
    // O_PATH gives a handle usable by the *at calls without needing read permission on the folder.
    int fd = openConfined(parent.get(), relative, O_PATH | O_DIRECTORY, 0);
    // Only a kernel without openat2 takes the walk. It creates nothing, but it still replaces
    // links by folders on the way.
    if (fd < 0 && errno == ENOSYS)
      fd = walkFolders(root, source, source.size() - 1, false);
    if (fd < 0)
      return false;
    parent.reset(fd);
  }
  // renameat never follows a link at either name: one standing at the target is replaced.
  return ::renameat(parent.get(), source.back().c_str(), parent.get(), target.back().c_str()) == 0;
}

// Makes every folder of the path real, creating missing ones, and removes a link at the last name
// while leaving a file or folder there alone. Returns true when no link stands at the name.
bool clearLinksBeneath(const std::string& root, const std::string& path) {
  std::vector<std::string> segments;
  if (!segmentsBelow(root, path, segments))
    return false;
  Fd parent(walkFolders(root, segments, segments.size() - 1, true));
  if (parent.get() < 0)
    return false;
  const std::string& name = segments.back();
  return !isLinkAt(parent.get(), name) || ::unlinkat(parent.get(), name.c_str(), 0) == 0;
}

// Two at least: a rename holds the folders of both its names.
HeldFolders::HeldFolders(size_t capacity) : capacity_(std::max<size_t>(2, capacity)) {}

// Closes every held descriptor.
HeldFolders::~HeldFolders() {
  clear();
}

void HeldFolders::clear() {
  for (const Entry& e : entries_)
    ::close(e.fd);
  entries_.clear();
}

// Closes and drops the one entry holding fd, if any. errno is kept so the caller's failure code
// survives the close.
void HeldFolders::forget(int fd) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->fd == fd) {
      const int saved = errno;
      ::close(it->fd);
      errno = saved;
      entries_.erase(it);
      return;
    }
  }
}

// Returns the held descriptor of path's folder and points name into path at the last segment, so
// name is valid only while path lives.
int HeldFolders::folderOf(const std::string& root,
                          const std::string& path,
                          std::string_view& name) {
  const size_t slash = path.rfind('/');
  // A path with no slash or with a trailing slash has no folder and name to hold, and gives EXDEV.
  if (slash == std::string::npos || slash + 1 >= path.size()) {
    errno = EXDEV;
    return -1;
  }
  name = std::string_view(path).substr(slash + 1);
  if (name == "." || name == "..") {
    errno = EXDEV;
    return -1;
  }
  const std::string_view folder = std::string_view(path).substr(0, slash);
  // The search runs from the most recent entry. A hit moves to the back, so the front is always
  // the least recently used entry.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->folder == folder && it->root == root) {
      Entry hit = std::move(*it);
      // std::next(it).base() is the forward iterator of the element that the reverse iterator it
      // points at.
      entries_.erase(std::next(it).base());
      entries_.push_back(std::move(hit));
      return entries_.back().fd;
    }
  }
  std::vector<std::string> segments;
  if (!segmentsBelow(root, path, segments))
    return -1;
  int fd = walkFolders(root, segments, segments.size() - 1, true);
  // When the root itself is missing, its chain is created and the walk is tried once more.
  if (fd < 0 && errno == ENOENT && !isDirectory(root) && createFolderChain(root))
    fd = walkFolders(root, segments, segments.size() - 1, true);
  if (fd < 0)
    return -1;
  // At capacity, the least recently used folder at the front is closed and dropped.
  if (entries_.size() >= capacity_) {
    ::close(entries_.front().fd);
    entries_.erase(entries_.begin());
  }
  // The name listing is read once, when the folder is first held, and is kept current by open and
  // rename.
  entries_.push_back({root, std::string(folder), fd, listFolder(fd)});
  return fd;
}

// Returns null when the folder cannot be read or is too large to list; callers then ask the file
// system instead.
HeldFolders::Listing HeldFolders::listFolder(int fd) {
  // Files of a set mostly land in folders that are new or hold a few hundred files: one read of
  // the folder answers every "is it there?" that would otherwise cost a call each.
  constexpr size_t kMaxListed = 4096;
  Listing listing;
  const int saved = errno;
  // A separate descriptor is needed because fdopendir takes ownership of it and closedir closes
  // it, which would otherwise close the held folder.
  const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0)
      ::close(copy);
    errno = saved;
    return nullptr;
  }
  listing = std::make_unique<std::unordered_set<std::string>>();
  while (const dirent* entry = ::readdir(dir)) {
    // Past 4096 names, including "." and "..", the listing is dropped entirely rather than kept
    // partial.
    if (listing->size() >= kMaxListed) {
      listing.reset();
      break;
    }
    listing->insert(entry->d_name);
  }
  ::closedir(dir);
  errno = saved;
  return listing;
}

HeldFolders::Entry* HeldFolders::entryOf(int fd) {
  for (Entry& e : entries_) {
    if (e.fd == fd)
      return &e;
  }
  return nullptr;
}

// Fills st for path's entry without following a link at it, or returns -1.
int HeldFolders::probe(const std::string& root, const std::string& path, struct stat& st) {
  std::string_view name;
  const int dir = folderOf(root, path, name);
  if (dir < 0)
    return -1;
  const Entry* entry = entryOf(dir);
  // A name absent from a complete listing answers ENOENT with no system call. A name that is
  // present is still statted to fill st.
  if (entry && entry->names && !entry->names->count(std::string(name))) {
    errno = ENOENT;
    return -1;
  }
  return ::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

int HeldFolders::open(const std::string& root, const std::string& path, int flags, mode_t mode) {
  std::string_view name;
  const int dir = folderOf(root, path, name);
  if (dir >= 0) {
    // One segment with O_NOFOLLOW: nothing on the way to follow, and a link at the name fails.
    const int fd = ::openat(dir, std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // Adding the name keeps later probes correct after this open creates the file.
      if (Entry* entry = entryOf(dir); entry && entry->names)
        entry->names->insert(std::string(name));
      return fd;
    }
    if (errno == ENOENT)
      forget(dir);  // the folder went away under us: reach it afresh below
  }
  // Any failure of the held-folder route retries along the full path, which can repair links and
  // missing folders.
  return openBeneath(root, path, flags, mode);
}

bool HeldFolders::rename(const std::string& root, const std::string& from, const std::string& to) {
  std::string_view fromName, toName;
  const int dir = folderOf(root, from, fromName);
  // The first lookup moved its entry to the back, so holding a new folder for to can evict only
  // the front. With at least two slots, dir stays open.
  if (dir >= 0 && folderOf(root, to, toName) == dir) {
    // renameat never follows a link at either name.
    if (::renameat(dir, std::string(fromName).c_str(), dir, std::string(toName).c_str()) == 0) {
      // The listing follows the rename: the old name leaves and the new name enters.
      if (Entry* entry = entryOf(dir); entry && entry->names) {
        entry->names->erase(std::string(fromName));
        entry->names->insert(std::string(toName));
      }
      return true;
    }
    if (errno == ENOENT)
      forget(dir);
  }
  return renameBeneath(root, from, to);
}

// Picks the longest listed folder that is a strict textual prefix of path; otherwise it uses
// path's own folder, or "." when there is none.
std::string writeRootFor(const std::string& path, const std::vector<std::string>& folders) {
  const std::string full = normalisePath(path, false);
  std::string best;
  for (const std::string& folder : folders) {
    const std::string base = normalisePath(folder, true);
    // base.size() > 1 skips a root of one character, so "/" alone never becomes the write root.
    if (base.size() > 1 && full.size() > base.size() && full.compare(0, base.size(), base) == 0 &&
        base.size() > best.size())
      best = base;
  }
  if (!best.empty())
    return normalisePath(best, false);
  std::string folder, name;
  splitPath(full, folder, name);
  return folder.empty() ? "." : folder;
}

namespace {

// A group named after the user and holding nobody else: the private group of systems whose
// default umask is 002. Its write bit lets no other user in.
bool isUsersPrivateGroup(gid_t gid) {
  // Only the process's effective group can be the user's private group.
  if (gid != ::getegid())
    return false;
  // One buffer is split in halves, for the user's strings and the group's strings; if either
  // lookup runs short of space it reports failure, and the answer is false.
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* userFound = nullptr;
  group grp{};
  group* groupFound = nullptr;
  if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size() / 2, &userFound) != 0 ||
      !userFound ||
      ::getgrgid_r(gid, &grp, buffer.data() + buffer.size() / 2, buffer.size() / 2, &groupFound) !=
          0 ||
      !groupFound)
    return false;
  // Others are listed when the first member is not the user or when a second member exists. An
  // empty member list counts as nobody else.
  const bool othersListed = grp.gr_mem && grp.gr_mem[0] &&
                            (std::strcmp(grp.gr_mem[0], user.pw_name) != 0 || grp.gr_mem[1]);
  return std::strcmp(grp.gr_name, user.pw_name) == 0 && !othersListed;
}

}  // namespace

// stat follows a link, so a folder reached through a link is judged by its target.
FolderOwnership folderOwnership(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(normalisePath(folder, true).c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return FolderOwnership::kMissing;
  if (st.st_uid != ::geteuid())
    return FolderOwnership::kOtherOwner;
  // World write always opens the folder. Group write opens it unless the group is the user's
  // private group.
  if ((st.st_mode & S_IWOTH) != 0 ||
      ((st.st_mode & S_IWGRP) != 0 && !isUsersPrivateGroup(st.st_gid)))
    return FolderOwnership::kOpenToOthers;
  return FolderOwnership::kSafe;
}

}  // namespace arden
