#pragma once

// Writes below a product folder (game, update, pre-download, launcher) that never follow a
// symbolic link inside it: a link where a folder or the file is to be written is removed and
// replaced by a real one, so nothing outside the folder is ever touched. The folder itself may be
// reached through links above it. Safe to call from any thread.

#include <sys/types.h>

#include <string>
#include <vector>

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
