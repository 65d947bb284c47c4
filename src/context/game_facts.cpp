// LauncherContext: facts about the installed game, disk checks, versions, the transfer engine's
// settings and the machine facts telemetry reports.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/framework_thread.h"
#include "base/working_folders.h"
#include "context/folder_check.h"
#include "context/launcher_context.h"
#include "context/machine_ids.h"
#include "manifest/file_util.h"
#include "platform/disk_space.h"
#include "platform/instance_lock.h"
#include "platform/system_info.h"

namespace arden {

namespace {

// At most limit UTF-16 units (a character outside the BMP counts two), cut between characters so
// the text stays valid UTF-8.
std::string truncateToUnits(const std::string& text, size_t limit) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte decides the length: below 0xC0 is one byte (ASCII or a stray continuation
    // byte), below 0xE0 two, below 0xF0 three, else four. With limit 3, "ab😀" needs 1+1+2 = 4
    // units, so "ab" is returned.
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t width = length == 4 ? 2 : 1;
    // Cuts before the character that would cross the limit, never inside it.
    if (units + width > limit)
      return text.substr(0, i);
    units += width;
    i += length;
  }
  return text;
}

// Replaces the first "%s" (or "%ls", "%S") of a format with the argument and "%%" with "%".
std::string formatOneString(const std::string& format, const std::string& argument) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    // A lone '%' at the very end is copied as is.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (!used && (format[i + 1] == 's' || format[i + 1] == 'S')) {
      out += argument;
      used = true;
      ++i;
    } else if (!used && format.compare(i + 1, 2, "ls") == 0) {
      out += argument;
      used = true;
      i += 2;
    } else {
      out += format[i];
    }
  }
  // The filled-in text is limited to 260 UTF-16 units.
  return truncateToUnits(out, 260);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement containing the pattern is not
  // replaced again: "{p1}" to "{p1}x" terminates.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

bool LauncherContext::gameExecutableExists(const std::string& folder) const {
  // An empty folder means the configured game path.
  const std::string base = folder.empty() ? gamePath() : folder;
  // Non-blocking, so a FIFO under that name cannot hang the caller; only a regular file counts
  // (a folder opens for reading here too, but nothing could start it).
  const int fd =
      open(joinPath(base, kGameExecutable).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Any open failure, such as a missing file or no read permission, counts as no executable.
  if (fd < 0)
    return false;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

// Checks in order: missing folder, then no game executable, then read-only. An empty result means
// the folder is usable, so a read-only folder is reported as read-only only once it holds the
// game.
std::string LauncherContext::gameFolderProblem(const std::string& folder) const {
  const FolderState state = folderState(folder);
  if (state == FolderState::kMissing)
    return folderStateTextId(state);
  if (!gameExecutableExists(folder))
    return "STRING_ERROR_INVALID_GAME_PATH";
  // Updates and repairs write into the game folder.
  return folderStateTextId(state);
}

bool LauncherContext::gameRunning() const {
  // True while some process holds the game's instance lock in lockFolder().
  return InstanceLock::isHeld(kGameInstanceName, lockFolder());
}

// Only slot 0 exists; it is appended when the game lock is free. Returns 1 minus the free count: 0
// when the slot is free, 1 when it is taken.
int LauncherContext::freeGameSlots(std::vector<int>& slots) const {
  int freeCount = 0;
  if (!InstanceLock::isHeld(kGameInstanceName, lockFolder())) {
    slots.push_back(0);
    ++freeCount;
  }
  return 1 - freeCount;
}

void LauncherContext::repairGame() {
  // Decided on the worker, where runs start: a window's view of the workflow dates from its last
  // refresh, and deleting the manifest under a running update would corrupt it.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [this] {
    // A busy workflow cancels the repair and only asks the main window to refresh.
    if (!workflowIdle()) {
      postToMainWindow(kMsgRefresh, 0, 0);
      return;
    }
    const std::string game = gamePath();
    // Deletes each game-side file named in renameTable and then the local version map; failures of
    // std::remove are ignored.
    for (const auto& [manifestName, gameName] : renameTable)
      std::remove(joinPath(game, gameName).c_str());
    std::remove(joinPath(game, "version_map.txt").c_str());
    const std::string profile = homeFolder();
    // The .vmpc tree under the home folder is removed only when it is a folder; an empty home
    // skips it.
    if (!profile.empty() && isDirectory(joinPath(profile, ".vmpc")))
      deleteTree(joinPath(profile, ".vmpc"));
    startGameUpdate(false, true);
  });
}

// Returns true to let the caller go on, or false when a box asks the player to choose. An empty
// path or unreadable space shows the notice with one confirm button yet returns true. Below
// kDiskSpaceThreshold the given text is shown with firstButton as no and secondButton as yes.
bool LauncherContext::checkFreeSpace(const std::string& path,
                                     const std::string& text,
                                     const std::string& firstButton,
                                     const std::string& secondButton,
                                     std::function<void(int)> onAnswer) {
  int64_t bytes = 0;
  MessageBoxRequest request;
  request.titleId = "STRING_ERROR_NOTICE";
  request.onAnswer = std::move(onAnswer);
  if (path.empty() || !freeSpaceOf(path, bytes)) {
    request.contentId = "STRING_ERROR_INVALID_DISKSPACE";
    request.yesButtonId = "STRING_CONFIRM";
    showMessageBoxTexts(std::move(request));
    return true;
  }
  if (bytes < kDiskSpaceThreshold) {
    request.contentText = text;
    request.noButtonId = firstButton;
    request.yesButtonId = secondButton;
    showMessageBoxTexts(std::move(request));
    return false;
  }
  return true;
}

bool LauncherContext::checkSpaceForUpdate(std::function<void(int)> onAnswer,
                                          int64_t downloadBytes) {
  // Stops at the first file system short of room: it shows that group's summed need and mount
  // point, then returns false. Groups whose space cannot be read show the generic notice but do
  // not stop the run.
  const LanguageTexts* texts = languageTexts_.load();
  const std::string id = "STRING_ERROR_NEED_DISKSPACE_R";
  // Every file system the run writes to, each with what lands on it: the launcher's own update
  // folder holds the download, and when it shares the game's file system both needs count there.
  const std::vector<SpaceGroup> groups =
      spaceGroups(updateSpaceNeeds(gamePath(), updateFolder(), kDiskSpaceThreshold, downloadBytes));
  for (const SpaceGroup& group : groups) {
    if (!group.measured) {
      checkFreeSpace({}, {}, {}, {}, onAnswer);  // the notice; the run goes on
      continue;
    }
    if (!group.shortOfRoom())
      continue;
    // Without loaded language texts the id itself is the text, and it holds no placeholders to
    // replace.
    std::string text = texts ? texts->text(id) : id;
    replaceAll(text, "{p2}", formatSize(group.needed));
    // Mount points stand where the drive letters were.
    replaceAll(text, "{p1}", group.mountPoint);
    MessageBoxRequest request;
    request.titleId = "STRING_ERROR_NOTICE";
    request.onAnswer = std::move(onAnswer);
    request.contentText = text;
    request.noButtonId = "STRING_CANCEL";
    request.yesButtonId = "STRING_DOWNLOAD_CONTINUE";
    showMessageBoxTexts(std::move(request));
    return false;
  }
  return true;
}

// Checks the game folder, then the launcher executable's path, against the fixed threshold. The
// second check runs only if the first returned true, so at most one short-of-room box appears.
bool LauncherContext::checkSpaceForInstall(std::function<void(int)> onAnswer) {
  const LanguageTexts* texts = languageTexts_.load();
  const std::string id = "STRING_ERROR_NEED_DISKSPACE";
  const std::string text =
      formatOneString(texts ? texts->text(id) : id, formatSize(kDiskSpaceThreshold));
  if (!checkFreeSpace(gamePath(), text, "", "STRING_CONFIRM", onAnswer))
    return false;
  return checkFreeSpace(launcherExecutablePath(), text, "", "STRING_CONFIRM", onAnswer);
}

void LauncherContext::loadLauncherVersion() {
  // "1.0.0" is passed as the fallback for readManifestVersion.
  launcherVersion.set(
      readManifestVersion(joinPath(launcherFolder(), "launcher_version_map.txt"), "1.0.0"));
}

// The target is reset to the installed version, so gameVersionChanged is false until something
// sets a different target.
void LauncherContext::loadGameVersion() {
  const std::string version = readManifestVersion(joinPath(gamePath(), "version_map.txt"), "");
  gameVersion.set(version);
  targetGameVersion.set(version);
  gameVersionDisplay.set(version.empty() ? std::string() : displayVersion(version));
}

bool LauncherContext::gameVersionChanged() const {
  const std::string target = targetGameVersion.get();
  const std::string current = gameVersion.get();
  // Both versions must be known: an empty one on either side never counts as a change.
  return !target.empty() && !current.empty() && target != current;
}

bool LauncherContext::loadLocalGameMap() {
  std::string error;
  // Fills the local game map from the game folder; the error text is discarded.
  return loadVersionMap(joinPath(gamePath(), "version_map.txt"), versionMap(kLocalGameVersion),
                        error);
}

bool LauncherContext::pendingGameMapExists() const {
  return fileExists(joinPath(gamePath(), "tmp_version_map.txt"));
}

bool LauncherContext::pendingPreDownloadMapExists() const {
  const std::string version = preDownloadVersion.get();
  // The version names a folder; a server must not steer it elsewhere.
  if (version.empty() || version.find('/') != std::string::npos || !isSafeManifestPath(version))
    return false;
  return fileExists(preDownloadFolder() + "/" + version + "/tmp_predownload_version_map.txt");
}

int LauncherContext::preDownloadReady() {
  PreDownloadView view{preDownloadVersion.get(), preDownloadFolders.get(), preDownloadFolder()};
  return arden::preDownloadReady(view, versionMap(kLocalPreDownloadVersion));
}

int LauncherContext::prunePreDownloadFolders() {
  std::vector<std::string> folders = preDownloadFolders.get();
  // Works on a copy of the list and stores the pruned list back; the returned count comes from the
  // shared helper.
  const int kept = arden::prunePreDownloadFolders(folders, preDownloadFolder(), gameVersion.get());
  preDownloadFolders.set(std::move(folders));
  return kept;
}

// Any mode other than kModePreDownload uses the update download settings. The result is 0 while
// that mode's limit is switched off.
int64_t LauncherContext::speedLimitKiB(int mode) const {
  const UserSettings s = userSettings_.get();
  if (mode == kModePreDownload)
    return s.predlcLimit ? s.predlcSpeed : 0;
  return s.downloadLimit ? s.downloadSpeed : 0;
}

std::string LauncherContext::traceLogPath() const {
  return saveFolder() + "/dltrace.log";
}

std::vector<std::string> LauncherContext::gateAddresses() const {
  // A non-empty gate list from setting.json overrides the built-in addresses; an empty one falls
  // back to them.
  return remoteConfig_.GateURLs.empty() ? launcherConfig_.gateAddresses : remoteConfig_.GateURLs;
}

std::vector<std::string> LauncherContext::configuredContentAddresses() const {
  return remoteConfig_.DlcURLs;
}

std::string LauncherContext::trackingUrl() const {
  return remoteConfig_.TrackURL.empty() ? launcherConfig_.trackingUrl() : remoteConfig_.TrackURL;
}

std::string LauncherContext::attributionUrl() const {
  return launcherConfig_.attributionUrl();
}

const std::string& LauncherContext::machineId() {
  // call_once computes the id on first use and makes concurrent first callers wait, so every call
  // returns the same cached text.
  std::call_once(machineIdOnce_, [this] { machineId_ = reportedDeviceId(options_.machineIdPath); });
  return machineId_;
}

std::string LauncherContext::homeFolder() const {
  // A configured profile folder wins over $HOME. With neither, the result is empty, and repairGame
  // then skips the .vmpc cleanup.
  if (!options_.userProfile.empty())
    return options_.userProfile;
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

std::string LauncherContext::machineGuid() const {
  return reportedMachineGuid(options_.machineIdPath);
}

std::string LauncherContext::osVersion() const {
  return kernelVersion();
}

std::string LauncherContext::productName() const {
  return osPrettyName();
}

std::string LauncherContext::processorName() const {
  return cpuModelName();
}

std::string LauncherContext::localeName() const {
  // A locale name from the options overrides the user's locale, and country and localeId both
  // derive from this.
  return options_.localeName.empty() ? userLocaleName() : options_.localeName;
}

std::string LauncherContext::country() const {
  return localeCountry(localeName());
}

int LauncherContext::localeId() const {
  return localeIdFromName(localeName());
}

std::string LauncherContext::launcherExecutablePath() const {
  // Empty when no path was given in the options, which makes writeAutostart return false.
  return options_.executablePath;
}

}  // namespace arden
