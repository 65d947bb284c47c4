/*
 * Builds the request paths the update workflow sends, reads launcher-phase and game-phase gate
 * answers into plain structs, and turns failures into the texts shown to the player. Gate answers
 * are JSON. The launcher reader parses the nested "Others" string as a second JSON document. The
 * game reader records why it stopped, so the caller can show that reason and then pass the detail
 * to applyLongBodyRule. Disk-full and unsafe-folder failures travel as message strings with a
 * fixed prefix, which diskFullFile and unsafeFolderTextId split apart again; the other helpers
 * compute idle intervals in milliseconds and the game's argument vector.
 */
#include "workflow/workflow_rules.h"

#include <cctype>
#include <cstdlib>

#include "context/remote_config.h"
#include "manifest/file_util.h"
#include "manifest/safe_write.h"
#include "manifest/version_map.h"
#include "telemetry/telemetry_format.h"

namespace arden::workflow {

namespace {

// Drops every character std::isspace accepts. The cast to unsigned char keeps bytes above 127 out
// of the negative range that isspace does not take.
std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::string gatePath(std::string_view gateKey,
                     std::string_view gameVersion,
                     std::string_view machineId,
                     bool qaGate) {
  // A non-empty gateKey is used as given; otherwise the key is a fixed prefix plus the encoded
  // version. The whole path loses its white space again at the end, so spaces inside gateKey or
  // machineId vanish too: key "a b" and id "x" give "get/urls?key=ab&udid=x".
  std::string path = "get/urls?key=";
  if (!gateKey.empty()) {
    path.append(gateKey);
  } else {
    path.append("WIN10CN_");
    // The version comes from a manifest: encoded, it can only ever be this one value.
    path.append(percentEncode(withoutWhiteSpace(gameVersion)));
  }
  path.append("&udid=");
  path.append(machineId);
  // The QA flag is added only when set; false adds nothing at all.
  if (qaGate)
    path.append("&is_qa=true");
  return withoutWhiteSpace(path);
}

std::string preDownloadDiscoveryPath(std::string_view machineId) {
  // machineId is appended without encoding; the only change is that white space is removed from
  // the whole path.
  std::string path = "pre_download?channel=CN&udid=";
  path.append(machineId);
  return withoutWhiteSpace(path);
}

std::string patchPath(int phase, std::string_view baseVersion, std::string_view name) {
  std::string base(baseVersion);
  // Only the launcher phase rewrites dots, and only in the base. Base "1.2.3" with name "a.zip"
  // gives "patchs/1_2_3/a.zip" there, and "patchs/1.2.3/a.zip" in any other phase.
  if (phase == kLauncherPhase) {
    for (char& c : base) {
      if (c == '.')
        c = '_';
    }
  }
  std::string path = "patchs/";
  path += base;
  path += '/';
  path.append(name);
  return path;
}

bool isPlainFolderName(std::string_view name) {
  // Adds one rule to the manifest path check: the name holds no '/'. So "a/b" fails even when
  // isSafeManifestPath accepts it.
  return isSafeManifestPath(name) && name.find('/') == std::string_view::npos;
}

LauncherGateAnswer readLauncherGateAnswer(int status, std::string_view body) {
  LauncherGateAnswer answer;
  // A negative status is a failed request. The default answer comes back, with ok and othersRead
  // both false.
  if (status < 0)
    return answer;
  Json::Value root;
  std::string errors;
  if (!parseJson(body, root, errors) || !root.isObject())
    return answer;
  // "Others" must be a JSON string whose content is itself a JSON object, parsed separately. Any
  // other type stops reading with nothing filled.
  if (!root.isMember("Others") || !root["Others"].isString())
    return answer;
  Json::Value others;
  if (!parseJson(root["Others"].asString(), others, errors) || !others.isObject())
    return answer;
  // From here the options count as read, even if "DlcAddr" turns out to be missing.
  answer.othersRead = true;
  GateOptions& o = answer.options;
  // Each option is taken only when present with the expected JSON type. A wrong type leaves its
  // optional empty rather than failing the answer.
  if (others.isMember("PatchOption") && others["PatchOption"].isInt())
    o.patchOption = others["PatchOption"].asInt();
  if (others.isMember("UseWebExtraParam") && others["UseWebExtraParam"].isBool())
    o.useWebExtraParam = others["UseWebExtraParam"].asBool();
  if (others.isMember("DeleteLogTXT") && others["DeleteLogTXT"].isBool())
    o.deleteLogTxt = others["DeleteLogTXT"].asBool();
  if (others.isMember("PreDlcCheck") && others["PreDlcCheck"].isBool())
    o.preDlcCheck = others["PreDlcCheck"].asBool();
  if (others.isMember("TransToGame"))
    o.transToGame = jsonFileText(others["TransToGame"]);

  // Without "DlcAddr" inside "Others", the options read so far are kept but ok stays false. The
  // addresses, activity address and force flag keep their defaults.
  if (!others.isMember("DlcAddr"))
    return answer;
  readMemberAsList(others, "DlcAddr", answer.contentAddresses);
  if (others.isMember("ActivityAddr") && others["ActivityAddr"].isString())
    answer.activityAddr = others["ActivityAddr"].asString();
  // The flag depends only on whether valueAsText yields non-empty text, not on the JSON value
  // being true.
  if (others.isMember("ForceUpdateLauncher"))
    answer.forceUpdateLauncher = !valueAsText(others["ForceUpdateLauncher"]).empty();
  answer.ok = true;
  return answer;
}

GameGateAnswer readGameGateAnswer(int status,
                                  std::string_view url,
                                  std::string_view body,
                                  std::string_view engineMessage) {
  GameGateAnswer answer;
  // Three outcomes end with ok false. A failed request keeps its status as errorCode and the URL
  // as detail. A parse error or a missing "DlcAddr" leaves errorCode 0 and puts the raw body in
  // the detail, marked by detailIsBody.
  if (status < 0) {
    answer.errorCode = status;
    answer.errorMessage = "Request Failed:" + std::string(engineMessage);
    answer.errorDetail = std::string(url);
    return answer;
  }
  Json::Value root;
  std::string errors;
  if (!parseJson(body, root, errors)) {
    answer.errorMessage = "Parse Failed:" + errors;
    answer.errorDetail = std::string(body);
    answer.detailIsBody = true;
    return answer;
  }
  // Here "DlcAddr" must be at the root, whereas the launcher answer carries it inside "Others".
  if (!root.isObject() || !root.isMember("DlcAddr")) {
    answer.errorMessage = "Invalid DlcAddr";
    answer.errorDetail = std::string(body);
    answer.detailIsBody = true;
    return answer;
  }
  readMemberAsList(root, "DlcAddr", answer.contentAddresses);
  // "CDN" is optional; a missing or non-string "CDN" leaves manifestText empty but still counts as
  // success.
  if (root.isMember("CDN") && root["CDN"].isString())
    answer.manifestText = root["CDN"].asString();
  answer.ok = true;
  return answer;
}

void applyLongBodyRule(std::string& detail,
                       std::string_view body,
                       const std::string& exceptionFolder) {
  // The length of detail decides: 128 bytes stay as they are, and 129 send body to the file.
  if (detail.size() <= kLongBodyLimit)
    return;
  // Creates the exception folder chain before writing response.txt into it, then replaces the
  // detail with the notice.
  createFolderChain(exceptionFolder);
  writeWholeFile(joinPath(exceptionFolder, "response.txt"), body);
  detail = kLongBodyNotice;
}

std::string errorReportText(int errorCode, std::string_view message, std::string_view detail) {
  std::string text;
  // A zero code means no code line. (0, "m", "") gives "m", while (-3, "m", "d") gives "-3\nm(d)".
  if (errorCode != 0) {
    text = std::to_string(errorCode);
    text += '\n';
  }
  text.append(message);
  if (!detail.empty()) {
    text += '(';
    text.append(detail);
    text += ')';
  }
  return text;
}

std::string diskFullFile(std::string_view message) {
  // substr clamps, so a message shorter than the prefix simply compares unequal. "disk full:
  // /g/data/a.pak" gives "/g/data/a.pak".
  if (message.substr(0, kDiskFullPrefix.size()) != kDiskFullPrefix)
    return {};
  return std::string(message.substr(kDiskFullPrefix.size()));
}

// Keeps the longest folder, with trailing slashes trimmed, that prefixes file and is followed
// there by a '/'. A folder no longer than the current best is skipped, so the first of
// equal-length matches wins. For file "/g/data/a.pak", folders "/g/" and "/g/data" give "/g/data";
// "/g/da" alone does not match, because the next character is 't'.
std::string folderHolding(const std::string& file, const std::vector<std::string>& folders) {
  std::string best;
  for (std::string folder : folders) {
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    if (folder.empty() || folder.size() <= best.size())
      continue;
    if (file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
        file[folder.size()] == '/')
      best = folder;
  }
  if (!best.empty())
    return best;
  // The fallback is the file's parent. A file with no slash, or whose last slash is at position 0
  // like "/a.pak", is returned unchanged rather than as an empty folder.
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? file : file.substr(0, slash);
}

std::string diskFullText(std::string format, const std::string& folder) {
  // Only the first placeholder found is replaced, and "%ls" is looked for before "%s". "No room in
  // %ls" with "/g" gives "No room in /g", and "No room" gives "No room /g".
  for (const char* placeholder : {"%ls", "%s"}) {
    const size_t at = format.find(placeholder);
    if (at != std::string::npos)
      return format.replace(at, std::string_view(placeholder).size(), folder);
  }
  return format + " " + folder;
}

std::string unsafeFolderMessage(const std::string& folder) {
  // Safe and missing folders give an empty string, so a folder not yet created passes. The two
  // refusals are a prefix plus the folder, which is the form unsafeFolderTextId parses back.
  switch (folderOwnership(folder)) {
    case FolderOwnership::kOtherOwner:
      return std::string(kOtherOwnerPrefix) + folder;
    case FolderOwnership::kOpenToOthers:
      return std::string(kOpenToOthersPrefix) + folder;
    case FolderOwnership::kSafe:
    case FolderOwnership::kMissing:
      break;
  }
  return {};
}

std::string unsafeFolderTextId(std::string_view message, std::string& folder) {
  // Cleared first, so folder is empty whenever the returned id is empty.
  folder.clear();
  for (const auto& [prefix, id] :
       {std::pair{kOtherOwnerPrefix, "STRING_ERROR_FOLDER_OTHER_OWNER"},
        std::pair{kOpenToOthersPrefix, "STRING_ERROR_FOLDER_OPEN_TO_OTHERS"}}) {
    if (message.substr(0, prefix.size()) == prefix) {
      folder = std::string(message.substr(prefix.size()));
      return id;
    }
  }
  return {};
}

std::string manifestTextVersion(std::string_view text) {
  Json::Value root;
  std::string errors;
  if (!parseJson(text, root, errors) || !root.isObject() || !root.isMember("version"))
    return {};
  const Json::Value& version = root["version"];
  // A string version wins. An object counts only through a string "md5" member, and any other
  // shape gives empty text.
  if (version.isString())
    return version.asString();
  if (version.isObject() && version.isMember("md5") && version["md5"].isString())
    return version["md5"].asString();
  return {};
}

IdleIntervals idleIntervals(int refreshMinutes, int updateMinutes) {
  IdleIntervals intervals;
  // Values outside 1..99 keep the struct defaults. The pre-download check comes one minute after
  // the update period, and uses 30 minutes when updateMinutes is out of range. (0, 10) keeps
  // refresh 28800000 and sets update 600000 and check 660000; (5, 0) gives refresh 300000, update
  // 43200000 and check 1860000.
  if (refreshMinutes >= 1 && refreshMinutes <= 99)
    intervals.refresh = static_cast<uint32_t>(refreshMinutes) * 60000u;
  uint32_t checkMinutes = 30;
  if (updateMinutes >= 1 && updateMinutes <= 99) {
    intervals.update = static_cast<uint32_t>(updateMinutes) * 60000u;
    checkMinutes = static_cast<uint32_t>(updateMinutes);
  }
  intervals.preDownloadCheck = (checkMinutes + 1) * 60000u;
  return intervals;
}

bool intervalPassed(uint32_t now, uint32_t stamp, uint32_t interval) {
  // The subtraction wraps modulo 2^32: now 5 and stamp 0xFFFFFFFB give 10. When now equals stamp,
  // only a zero interval has passed.
  return static_cast<uint32_t>(now - stamp) >= interval;
}

std::vector<std::string> gameArguments(const std::string& executable,
                                       const std::string& md5,
                                       std::string_view gameVersion,
                                       std::string_view platform) {
  // An empty md5 becomes the word "empty", so the first two arguments are always present.
  std::vector<std::string> argv{executable, md5.empty() ? std::string("empty") : md5};
  // An empty version counts as modern. Otherwise the pair is added only for exactly three
  // '_'-separated parts whose first reads as at least 10077: "10080_1_2" adds it, but "10076_1_2"
  // and "10080_1" do not.
  bool modern = gameVersion.empty();
  if (!modern) {
    std::vector<std::string> parts;
    splitString(gameVersion, "_", parts);
    if (parts.size() == 3)
      modern = std::atoll(parts[0].c_str()) >= 10077;
  }
  if (modern) {
    argv.emplace_back(platform);
    argv.emplace_back("0|1");
  }
  return argv;
}

}  // namespace arden::workflow
