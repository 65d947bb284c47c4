#pragma once

// Small rules of the update workflow that need no thread, no server and no context: request
// paths, readers of gate answers, error texts, intervals and the game's argument vector. Pure
// functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "context/state.h"

namespace arden::workflow {

// Window messages the workflow sends to the main window.
inline constexpr int kMsgShowMainWindow = 2026;
inline constexpr int kMsgHideMainWindow = 2027;
inline constexpr int kMsgStateEntered = 2126;
inline constexpr int kMsgStepProgress = 2127;
inline constexpr int kMsgDownloadBatch = 2129;
inline constexpr int kMsgConfigReloaded = 2225;
inline constexpr int kMsgRefreshContent = 2226;
inline constexpr int kMsgNewGameVersion = 2325;
inline constexpr int kMsgPreDownloadStatus = 2326;
// lParam of kMsgPreDownloadStatus on the offer page: a resumed pre-download waits for the player
// because the connection is metered.
inline constexpr int kPreDownloadHeldMetered = 2;
// Message to the game's windows, with the lParam values the workflow uses.
inline constexpr int kMsgGamePreDownload = 2527;
inline constexpr int kGamePreDownloadPaused = 2;
inline constexpr int kGamePreDownloadQueued = 3;
inline constexpr int kGamePreDownloadFinished = 4;

// Gate request path: "get/urls?key=..." with the device id and the QA flag, white space removed.
std::string gatePath(std::string_view gateKey,
                     std::string_view gameVersion,
                     std::string_view machineId,
                     bool qaGate);
std::string preDownloadDiscoveryPath(std::string_view machineId);
// "patchs/<base>/<name>"; in the launcher phase every "." of the base becomes "_".
std::string patchPath(int phase, std::string_view baseVersion, std::string_view name);

// A version text that may name a folder below the pre-download folder: one path segment that
// cannot leave it. Version texts come from servers and the version parser accepts trailing text.
bool isPlainFolderName(std::string_view name);

// Options of the gate answer's "Others" document, each present only when given with its type.
struct GateOptions {
  std::optional<int32_t> patchOption;
  std::optional<bool> useWebExtraParam;
  std::optional<bool> deleteLogTxt;
  std::optional<bool> preDlcCheck;
  std::optional<std::string> transToGame;  // the value as tab-indented JSON text
};

// Launcher-phase reading. ok is true only when "DlcAddr" was present; options are filled as far
// as the answer allowed even when ok is false.
struct LauncherGateAnswer {
  bool ok = false;
  bool othersRead = false;
  GateOptions options;
  std::vector<std::string> contentAddresses;
  std::optional<std::string> activityAddr;
  bool forceUpdateLauncher = false;
};
LauncherGateAnswer readLauncherGateAnswer(int status, std::string_view body);

// Game-phase reading with the error texts shown to the user. The long-body rule is applied by
// the caller (it writes a file).
struct GameGateAnswer {
  bool ok = false;
  int errorCode = 0;
  std::string errorMessage;
  std::string errorDetail;
  bool detailIsBody = false;
  std::vector<std::string> contentAddresses;
  std::optional<std::string> manifestText;  // "CDN"
};
GameGateAnswer readGameGateAnswer(int status,
                                  std::string_view url,
                                  std::string_view body,
                                  std::string_view engineMessage);

// An error detail longer than 128 bytes goes to exception/response.txt and is replaced by a
// pointer to that file.
inline constexpr size_t kLongBodyLimit = 128;
inline constexpr const char* kLongBodyNotice =
    "The information has been saved to file:exception/response.txt";
void applyLongBodyRule(std::string& detail,
                       std::string_view body,
                       const std::string& exceptionFolder);

// The detail shown by the error dialog: "code\nmessage" (or the message alone) and "(detail)".
std::string errorReportText(int errorCode, std::string_view message, std::string_view detail);

// Failures the player must mend on their own disk carry this message prefix and the file.
inline constexpr std::string_view kDiskFullPrefix = "disk full: ";
// The file of a "disk full: <file>" message; empty for any other message.
std::string diskFullFile(std::string_view message);
// The folder to name to the player for a file: the deepest of the run's folders that holds it,
// else the file's own folder.
std::string folderHolding(const std::string& file, const std::vector<std::string>& folders);
// The disk-full text with its "%ls" (or "%s") replaced by the folder; without a placeholder the
// folder follows the text.
std::string diskFullText(std::string format, const std::string& folder);

// A game folder another local user could steer writes out of is refused before anything is
// written: its message is one of these prefixes and the folder.
inline constexpr std::string_view kOtherOwnerPrefix = "folder owned by another user: ";
inline constexpr std::string_view kOpenToOthersPrefix = "folder writable by others: ";
// The refusal of folder, or empty when it is the running user's alone (or not there yet).
std::string unsafeFolderMessage(const std::string& folder);
// The language id of a refusal message, with its folder; empty id for any other message.
std::string unsafeFolderTextId(std::string_view message, std::string& folder);

// The "version" of a manifest text: a string, or an object's "md5"; empty when neither.
std::string manifestTextVersion(std::string_view text);

// Pre-download servers of a discovery answer ("info" -> first element as JSON -> "CN_pc_addr").
std::vector<std::string> readDiscoveryAnswer(std::string_view body);
// Content servers ("DlcAddr") and, when wanted, "Others"."PreDlcAddr". False when no "DlcAddr".
bool readIdleGateAnswer(std::string_view body,
                        std::vector<std::string>& content,
                        std::vector<std::string>* preDownload,
                        std::string& error);

// The idle state's pacing, in milliseconds.
struct IdleIntervals {
  uint32_t refresh = 28800000;
  uint32_t update = 43200000;
  uint32_t preDownloadCheck = 1860000;
};
IdleIntervals idleIntervals(int refreshMinutes, int updateMinutes);
// Ticks are milliseconds modulo 2^31 - 1; the difference is taken unsigned.
bool intervalPassed(uint32_t now, uint32_t stamp, uint32_t interval);

// The game's argument vector: the executable, the manifest MD5 (or "empty"), and for games from
// 10077 on (or an unknown version) the platform word and "0|1".
std::vector<std::string> gameArguments(const std::string& executable,
                                       const std::string& md5,
                                       std::string_view gameVersion,
                                       std::string_view platform);

}  // namespace arden::workflow
