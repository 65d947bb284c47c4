// LauncherContext: user settings, download log, gid and the local configuration files.

#include <filesystem>

#include "base/framework_thread.h"
#include "base/working_folders.h"
#include "context/json_read.h"
#include "context/language_table.h"
#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "platform/autostart.h"

namespace arden {

namespace {

// The entry name under which the launcher's path is written, read back and removed in the
// autostart folder.
constexpr const char* kAutostartName = "QEVLauncher";

// Every file here lives directly under the save folder: "EnvConfig.json" becomes
// "./save/EnvConfig.json".
std::string savePath(const char* name) {
  return saveFolder() + "/" + name;
}

// The gid names a distribution channel and goes into every tracking record and attribution
// address; whatever else the file holds is cut, between UTF-8 characters.
constexpr size_t kMaxGidBytes = 128;

// Backs the cut up over UTF-8 continuation bytes (10xxxxxx) so no character is split. If a
// three-byte character starts at byte 126, bytes 127 and 128 continue it and the result keeps
// bytes 0 to 125. Text of 128 bytes or fewer comes back whole.
std::string cutGid(const std::string& text) {
  if (text.size() <= kMaxGidBytes)
    return text;
  size_t end = kMaxGidBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace

// Parses into a copy of the current settings and stores it only when the parse succeeds. A
// missing, oversized or malformed file leaves the settings untouched and returns false.
bool LauncherContext::loadUserSettings() {
  std::string text;
  if (!readSmallFile(savePath("EnvConfig.json"), text))
    return false;
  UserSettings settings = userSettings_.get();
  if (!parseUserSettings(text, settings))
    return false;
  userSettings_.set(std::move(settings));
  return true;
}

void LauncherContext::saveUserSettings() {
  writeWholeFile(savePath("EnvConfig.json"), userSettingsText(userSettings_.get()));
}

// Same pattern as the user settings: parse into a copy and commit only on success.
bool LauncherContext::loadDownloadLog() {
  std::string text;
  if (!readSmallFile(savePath("Log.json"), text))
    return false;
  DownloadLog log = downloadLog_.get();
  if (!parseDownloadLog(text, log))
    return false;
  downloadLog_.set(std::move(log));
  return true;
}

void LauncherContext::saveDownloadLog() {
  writeWholeFile(savePath("Log.json"), downloadLogText(downloadLog_.get()));
}

// The launcher's own save/gid.txt wins whenever it exists, even if it cannot be read (gid then
// stays empty). The game folder's copy is tried only when it is absent. gid is cleared first so a
// failed read never leaves an older value.
void LauncherContext::loadGid() {
  gid.clear();
  std::string text;
  if (fileExists(savePath("gid.txt"))) {
    if (readSmallFile(savePath("gid.txt"), text))
      gid = cutGid(text);
    return;
  }
  // Goes through gamePath(), so it uses whatever game folder the settings hold at the time of the
  // call.
  const std::string inGame = joinPath(gamePath(), "save/gid.txt");
  if (fileExists(inGame) && readSmallFile(inGame, text))
    gid = cutGid(text);
}

std::string LauncherContext::gamePath() const {
  return userSettings_.get().gamePath;
}

std::string LauncherContext::languageCodeValue() const {
  return userSettings_.get().languageCode;
}

std::string LauncherContext::autostartFolder() const {
  // A folder given in the options overrides the platform's default.
  return options_.autostartFolder.empty() ? defaultAutostartFolder() : options_.autostartFolder;
}

// Returns true without writing when the entry already names this executable, and false when either
// path is unknown. Otherwise it returns the write's result.
bool LauncherContext::writeAutostart() {
  const std::string path = launcherExecutablePath();
  const std::string folder = autostartFolder();
  if (path.empty() || folder.empty())
    return false;
  if (readAutostartEntry(folder, kAutostartName) == path)
    return true;
  return writeAutostartEntry(folder, kAutostartName, path);
}

void LauncherContext::removeAutostart() {
  removeAutostartEntry(autostartFolder(), kAutostartName);
}

// Compares field by field with the current settings and copies only what differs. It records which
// side effects each change needs. If nothing differs it returns before saving, posting or
// notifying.
void LauncherContext::applySettings(const UserSettings& pending) {
  UserSettings current = userSettings_.get();
  bool changed = false;
  bool languageSwitched = false;
  bool reapplyDownload = false;
  bool reapplyPreDownload = false;
  std::string autostartText;
  std::string closeText;

  if (pending.languageType != current.languageType) {
    current.languageType = pending.languageType;
    // The code is derived from the index, so an out-of-range index stores the first code, "en".
    current.languageCode = languageCode(pending.languageType);
    languageSwitched = changed = true;
  }
  if (pending.gamePath != current.gamePath) {
    current.gamePath = pending.gamePath;
    changed = true;
  }
  if (pending.closeToHide != current.closeToHide) {
    current.closeToHide = pending.closeToHide;
    // closeText and autostartText stay empty for fields that did not change, so the hook receives
    // empty text for them.
    closeText = pending.closeToHide ? "1" : "2";
    changed = true;
  }
  // A speed and its on/off switch travel together: changing either copies both and marks that
  // mode's limit for reapplying.
  if (pending.downloadSpeed != current.downloadSpeed ||
      pending.downloadLimit != current.downloadLimit) {
    current.downloadSpeed = pending.downloadSpeed;
    current.downloadLimit = pending.downloadLimit;
    reapplyDownload = changed = true;
  }
  if (pending.predlcSpeed != current.predlcSpeed || pending.predlcLimit != current.predlcLimit) {
    current.predlcSpeed = pending.predlcSpeed;
    current.predlcLimit = pending.predlcLimit;
    reapplyPreDownload = changed = true;
  }
  if (pending.automaticStart != current.automaticStart) {
    if (pending.automaticStart) {
      // Stores what the write achieved, not what was asked. A failed write keeps automaticStart
      // false, yet still counts as a change and reports "0".
      current.automaticStart = writeAutostart();
    } else {
      removeAutostart();
      current.automaticStart = false;
    }
    autostartText = current.automaticStart ? "1" : "0";
    changed = true;
  }
  if (pending.autoUpdate != current.autoUpdate) {
    current.autoUpdate = pending.autoUpdate;
    changed = true;
  }
  if (!changed)
    return;
  // Stored and saved before the worker task is posted and the hook runs, so anything reading
  // userSettings_ from then on sees the new values.
  userSettings_.set(current);
  saveUserSettings();
  // The engine belongs to the worker: its transfers are touched there only.
  if ((reapplyDownload || reapplyPreDownload) && hooks_.reapplyLimit) {
    // Captures this, so the context must outlive the posted task. The flags are captured by value
    // because these locals are gone when it runs.
    nbase::FrameworkThread::postTask(nbase::kThreadWorker,
                                     [this, reapplyDownload, reapplyPreDownload] {
                                       if (reapplyDownload)
                                         hooks_.reapplyLimit(kModeUpdate);
                                       if (reapplyPreDownload)
                                         hooks_.reapplyLimit(kModePreDownload);
                                     });
  }
  // This method only sets the flag and never clears it, so a later call without a language change
  // leaves it as it was.
  if (languageSwitched)
    languageChanged = true;
  // A speed is reported as 0 while its limit is off, the same rule speedLimitKiB uses: limit off
  // with speed 500 reports 0.
  if (hooks_.settingsChanged)
    hooks_.settingsChanged(autostartText, closeText,
                           current.downloadLimit ? current.downloadSpeed : 0,
                           current.predlcLimit ? current.predlcSpeed : 0);
}

// A missing or unreadable setting.json leaves remoteConfig_ as it was, and the parse result is
// ignored.
void LauncherContext::loadRemoteConfig() {
  std::string text;
  if (readSmallFile(savePath("setting.json"), text))
    parseRemoteConfig(text, remoteConfig_);
}

// Both the read and the parse must succeed; the parse fills installPackageType.
bool LauncherContext::loadExtraConfig() {
  std::string text;
  return readSmallFile(savePath("extra_config.txt"), text) &&
         parseExtraConfig(text, installPackageType);
}

// Copies resources.zip to a ".part" file and then moves it onto the target, so the copy appears
// under its final name only once complete. Returns the target path. It returns empty when the
// source is missing, the update folder cannot be made, or either step fails.
std::string LauncherContext::selectSkinPackage() {
  const std::string source = joinPath(launcherFolder(), "resources.zip");
  if (!fileExists(source) || !createFolderChain(updateFolder()))
    return {};
  // The toolkit reads the copy, so the update step may replace the original meanwhile.
  const std::string target = joinPath(updateFolder(), "tmp_resources.zip");
  const std::string partial = target + ".part";
  std::error_code ec;
  std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec || !moveFileReplacing(partial, target)) {
    // The error_code overload keeps this cleanup from throwing, and its error is ignored.
    std::filesystem::remove(partial, ec);
    return {};
  }
  return target;
}

// Uses the language code current at the time of the call.
bool LauncherContext::applyThemeConfig(std::string_view text) {
  return parseThemeConfig(text, languageCodeValue(), theme);
}

}  // namespace arden
