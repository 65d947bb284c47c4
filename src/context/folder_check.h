#pragma once

// Whether a folder the player chose can take the game, the language id that explains why not,
// and whether the file systems a run writes to have room for it. Pure file-system questions;
// safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace arden {

enum class FolderState {
  kWritable,
  kMissing,   // nothing there, or something that is not a folder
  kReadOnly,  // a read-only file system, or no permission to create files in it
};

// Asks the file system as the running user: root may write where the mode bits say no, but not
// on a read-only mount.
FolderState folderState(const std::string& path);

// The language id of the notice for a folder in that state; empty for a writable folder.
std::string folderStateTextId(FolderState state);

// Bytes a run will write below a folder.
struct SpaceNeed {
  std::string folder;
  int64_t bytes = 0;
};

// The needs of a game update: the download lands in the update folder; the game folder keeps the
// headroom the game asks for, plus the new files again when they must be copied across from
// another file system rather than renamed.
std::vector<SpaceNeed> updateSpaceNeeds(const std::string& gameFolder,
                                        const std::string& updateFolder,
                                        int64_t gameHeadroom,
                                        int64_t downloadBytes);

// One file system and the sum of the needs of the folders on it.
struct SpaceGroup {
  std::string folder;      // the first folder named on it
  std::string mountPoint;  // what the player is shown
  bool measured = false;   // false: its free space cannot be read
  int64_t needed = 0;
  int64_t available = 0;
  bool shortOfRoom() const { return measured && available < needed; }
};

// Groups the needs by the file system holding each folder (or its nearest existing parent), in
// the order of first mention, summing the needs that share one.
std::vector<SpaceGroup> spaceGroups(const std::vector<SpaceNeed>& needs);

}  // namespace arden
