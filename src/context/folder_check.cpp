/*
 * Answers file-system questions with POSIX calls. folderState checks existence, then the mount
 * flags, then access, and folderStateTextId maps the result to a language id. updateSpaceNeeds and
 * spaceGroups turn a game update's byte counts into per-file-system totals that can be compared
 * with free space. Sums saturate at INT64_MAX so an oversized need reads as never fitting rather
 * than wrapping.
 */
#include "context/folder_check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>

#include "platform/disk_space.h"

namespace arden {

FolderState folderState(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return FolderState::kMissing;
  struct statvfs fs {};
  // A failed statvfs is not taken as read-only; the access check then decides.
  if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
    return FolderState::kReadOnly;
  // Creating a file needs write and search permission on the folder.
  if (::access(path.c_str(), W_OK | X_OK) != 0)
    return FolderState::kReadOnly;
  return FolderState::kWritable;
}

std::string folderStateTextId(FolderState state) {
  switch (state) {
    case FolderState::kMissing:
      return "STRING_ERROR_FOLDER_MISSING";
    case FolderState::kReadOnly:
      return "STRING_ERROR_FOLDER_READ_ONLY";
    case FolderState::kWritable:
      break;
  }
  return {};
}

namespace {

int64_t saturatedSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

}  // namespace

std::vector<SpaceNeed> updateSpaceNeeds(const std::string& gameFolder,
                                        const std::string& updateFolder,
                                        int64_t gameHeadroom,
                                        int64_t downloadBytes) {
  const std::string gameMount = mountPointOf(gameFolder);
  // An empty mount point means unknown, so two unknown folders are never treated as shared. When
  // shared, the game entry drops the download because the update entry counts it there: headroom 1
  // GB and download 3 GB give 1 GB and 3 GB, grouped to 4 GB. On separate file systems the game
  // entry is 4 GB.
  const bool shared = !gameMount.empty() && gameMount == mountPointOf(updateFolder);
  return {{gameFolder, saturatedSum(gameHeadroom, shared ? 0 : downloadBytes)},
          {updateFolder, downloadBytes}};
}

std::vector<SpaceGroup> spaceGroups(const std::vector<SpaceNeed>& needs) {
  std::vector<SpaceGroup> groups;
  for (const SpaceNeed& need : needs) {
    const std::string mount = mountPointOf(need.folder);
    SpaceGroup* group = nullptr;
    // A folder with an unknown mount never joins an existing group; it gets its own, unmeasured
    // one.
    for (SpaceGroup& g : groups) {
      if (!mount.empty() && g.mountPoint == mount)
        group = &g;
    }
    if (!group) {
      SpaceGroup fresh;
      fresh.folder = need.folder;
      fresh.mountPoint = mount;
      // Free space is read once per group, through the first folder named on that file system.
      fresh.measured = !mount.empty() && freeSpaceOf(need.folder, fresh.available);
      groups.push_back(std::move(fresh));
      group = &groups.back();
    }
    group->needed = saturatedSum(group->needed, need.bytes);
  }
  return groups;
}

}  // namespace arden
