#pragma once

// Writes below a product folder (game, update, pre-download, launcher) that never follow a
// symbolic link inside it: a link where a folder or the file is to be written is removed and
// replaced by a real one, so nothing outside the folder is ever touched. The folder itself may be
// reached through links above it. Safe to call from any thread.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct stat;

namespace arden {

// Opens path, which lies below root, with open(2) flags, resolving nothing but real folders below
// root; with O_CREAT the missing folders are created first. -1 with errno set on failure (EXDEV
// when path is not below root).
int openBeneath(const std::string& root, const std::string& path, int flags, mode_t mode = 0644);

// Renames from to to, both in the same folder below root, reaching that folder without following
// a link. False with errno set on failure (EXDEV when they are not siblings below root).
bool renameBeneath(const std::string& root, const std::string& from, const std::string& to);

// Makes every folder between root and path a real folder (created where missing) and removes a
// link standing at path itself, so that a rename or write by path right after lands below root.
// False with errno set when that cannot be done.
bool clearLinksBeneath(const std::string& root, const std::string& path);

// Descriptors of the folders that files are written to, each reached once below its product
// folder the way openBeneath reaches it (no link followed; links on the way replaced by real
// folders, missing ones created) and kept for the files in it, so that a file's probe, creation
// and rename are one call on its name each instead of a walk from the root. Holds a few at once,
// the least recently used closed first. Where the held folder fails (it was removed meanwhile,
// or a link stands at the name), the call is made again the long way. One thread only.
class HeldFolders {
 public:
  explicit HeldFolders(size_t capacity = 16);
  ~HeldFolders();
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;

  // lstat of path below root, from its folder: 0, or -1 with errno (ENOENT: nothing there). A name
  // the folder did not hold when it was reached, and that this object has not created since, is
  // answered ENOENT without asking the system: what others create there meanwhile is not seen.
  int probe(const std::string& root, const std::string& path, struct stat& st);
  // openBeneath for a file whose folder is held.
  int open(const std::string& root, const std::string& path, int flags, mode_t mode = 0644);
  // renameBeneath for two names in a held folder.
  bool rename(const std::string& root, const std::string& from, const std::string& to);
  // Closes every held folder: the next call reaches its folder afresh.
  void clear();

 private:
  // The folder's names when it was reached, kept up to date with what this object creates and
  // renames in it; null when it was too large to list or could not be read.
  using Listing = std::unique_ptr<std::unordered_set<std::string>>;
  struct Entry {
    std::string root;
    std::string folder;  // path's text up to its last separator, as the caller spells it
    int fd = -1;
    Listing names;
  };
  // The held folder of path and its last segment; -1 (errno set) when it cannot be reached.
  int folderOf(const std::string& root, const std::string& path, std::string_view& name);
  static Listing listFolder(int fd);
  Entry* entryOf(int fd);
  void forget(int fd);

  size_t capacity_;
  std::vector<Entry> entries_;  // the most recently used last
};

// The product folder among folders that holds path (the longest match), or path's own folder.
std::string writeRootFor(const std::string& path, const std::vector<std::string>& folders);

enum class FolderOwnership {
  kSafe,
  kMissing,
  kOtherOwner,    // owned by another user than the one running
  kOpenToOthers,  // group or others may write into it
};

// Whether files may be written into folder without another local user steering them elsewhere.
FolderOwnership folderOwnership(const std::string& folder);

}  // namespace arden
