/*
 * Applies staged downloads for the launcher phase or the game phase. enter resets the per-run
 * state; for the launcher it applies every file in one call, and for the game it queues the names
 * of the update map, leaving out launcher.exe. update then calls applyGameSlice repeatedly until
 * the queue is empty, a full disk stops the work, or a quit is requested. Each slice runs until
 * 1000 ticks have passed, and after every slice the resume list is written. Files whose patch
 * fails go into refetch_. fetchWholeFiles narrows the update map to those files and returns to the
 * download state with wholeFileRound set. The staged manifest is promoted only when no file is
 * left to apply, fail or refetch.
 */
#include "workflow/states.h"

#include <cstdio>
#include <memory>

#include "base/disk_full.h"
#include "manifest/file_util.h"
#include "manifest/safe_write.h"
#include "patch/patch_applier.h"
#include "transfer/download_task.h"
#include "workflow/file_moves.h"
#include "workflow/workflow.h"

namespace arden::workflow {

namespace {

// rfind starting at position 0 can only match at the very start, so this is a prefix test and does
// not search the whole text.
bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The size check stops compare from starting before the beginning of text when the suffix is
// longer than the text.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Does a linear search of renameTable by manifest name. It returns a pointer into v's table, which
// stays valid only while that table is unchanged. It returns nullptr when the file has no second
// stored name.
const std::string* storedNameOf(const WorkflowValues& v, const std::string& name) {
  for (const auto& [manifestName, storedName] : v.renameTable) {
    if (manifestName == name)
      return &storedName;
  }
  return nullptr;
}

}  // namespace

void ApplyUpdateState::enter(State*) {
  WorkflowValues& v = workflow.values();
  workflow.windows().postToMainWindow(kMsgStateEntered, 0, 0);
  result = 0;
  // Clears any quit request from an earlier state, so the loop and the streaming patcher start
  // this state unblocked.
  quitRequested() = false;
  refetch_.clear();
  // Takes the flag and clears the shared one at once, so only the download step just before this
  // state counts as the whole-file round.
  wholeFileRound_ = workflow.wholeFileRound;
  workflow.wholeFileRound = false;
  if (phase == kLauncherPhase) {
    applyLauncherUpdate();
    return;
  }
  std::vector<std::string> applied;
  std::string version;
  // An apply list written for another target version is discarded. Otherwise a resumed run could
  // skip files that were never applied for this version.
  if (readApplyList(joinPath(v.updateFolder, "apply_list.txt"), version, applied) &&
      version != v.targetGameVersion) {
    applied.clear();
  }
  applyVersion_ = v.targetGameVersion;
  applied_ = std::move(applied);
  remaining_.clear();
  // Only names still in the update map are queued. launcher.exe is left out of the game queue.
  for (const auto& [name, entry] : v.versionMap(kUpdateGameVersion)) {
    if (name != "launcher.exe")
      remaining_.push_back(name);
  }
  // The total is fixed here, so progress is measured against the queue as it stood on entry.
  total_ = static_cast<int>(remaining_.size());
  failures_.clear();
  fullDiskFile_.clear();
  workflow.windows().postToMainWindow(kMsgStepProgress, 0, 0);
}

int ApplyUpdateState::applyPatch(const std::string& oldFile,
                                 const std::string& newFile,
                                 const std::string& patchFile,
                                 int& systemError) {
  systemError = 0;
  // With patchOption 1 the patch is applied in memory. Any nonzero code becomes 10000 and
  // systemError stays 0, so disk-full handling never fires on this path.
  if (workflow.values().patchOption == 1)
    return applyPatchInMemory(oldFile, newFile, patchFile) == 0 ? 0 : 10000;
  // The streaming patcher gets the quit flag by address, so it can stop partway through when a
  // quit is requested.
  int detail = 0;
  const int code = applyPatchStreaming(oldFile, newFile, patchFile, detail, &quitRequested());
  // Only these codes carry a system error in detail.
  if (code == -4 || code == -13)
    systemError = detail;
  return code;
}

// A mismatching output is deleted. It is never left in the update folder where a later move could
// take it as the new file.
bool ApplyUpdateState::patchedResultMatches(const std::string& file, const std::string& md5) {
  FileDigest digest;
  if (fileMatchesMd5(file, md5, digest))
    return true;
  std::remove(file.c_str());
  return false;
}

void ApplyUpdateState::applyLauncherUpdate() {
  WorkflowValues& v = workflow.values();
  const std::string webRuntimeList = joinPath(v.updateFolder, "cef_update.txt");
  const std::string fontList = joinPath(v.updateFolder, "font_update.txt");
  std::vector<std::string> webRuntime, fonts, patchFiles;
  if (wholeFileRound_) {
    // The first round of this run already staged its files; keep what it recorded.
    readStringList(webRuntimeList, webRuntime);
    readStringList(fontList, fonts);
  } else {
    // A fresh round forgets the pending replacements and lists of any earlier run before this run
    // rebuilds them.
    v.launcherReplacePending = false;
    v.webRuntimeUpdatePending = false;
    v.fontUpdatePending = false;
    std::remove(webRuntimeList.c_str());
    std::remove(fontList.c_str());
  }
  const VersionMap& patchMap = v.versionMap(kLauncherPatchVersion);
  // Patching is used only when patches are enabled and a patch list was loaded. Otherwise every
  // file is expected to be in the update folder whole.
  const bool usePatches = v.patchOption > 0 && !patchMap.empty();
  std::string failureText;

  for (const auto& [name, entry] : v.versionMap(kUpdateLauncherVersion)) {
    const std::string source = productPath(v.updateFolder, name);
    const std::string target = productPath(v.launcherFolder, name);
    if (source.empty() || target.empty()) {
      failureText += " " + name;
      continue;
    }
    clearLinksBeneath(v.updateFolder, source);
    if (usePatches && patchMap.count(name)) {
      const std::string patchFile = source + workflow.patchSuffix();
      int systemError = 0;
      const int code = applyPatch(target, source, patchFile, systemError);
      // A failed patch is not deleted here and is not counted as a failure. The file only joins
      // the whole-file batch.
      if (code != 0 || !patchedResultMatches(source, entry.md5)) {
        // Fetched whole in a second batch of this run.
        refetch_.push_back(name);
        continue;
      }
      patchFiles.push_back(patchFile);
    }
    // launcher.exe, cef* files and .ttf files stay in the update folder and are only flagged or
    // listed for a later step. Every other file is copied over its target and its source is
    // removed.
    if (name == "launcher.exe") {
      v.launcherReplacePending = true;
      v.updatePromptPending = true;
      markExecutableIfNeeded(source);
    } else if (startsWith(name, "cef")) {
      webRuntime.push_back(name);
      v.webRuntimeUpdatePending = true;
    } else if (endsWith(name, ".ttf")) {
      fonts.push_back(name);
      v.fontUpdatePending = true;
    } else if (clearLinksBeneath(v.launcherFolder, target) && copyIntoPlace(source, target)) {
      std::remove(source.c_str());
      // Marker 1 asks for the skin to be reloaded after it is replaced. CheckVersionState sets -1
      // when it deletes a local-only skin.
      if (name == "resources.zip")
        v.skinReloadMarker = 1;
    } else {
      failureText += " " + name;
    }
  }
  // Any failure returns before the lists are written or the patches removed, with result -1.
  // update then still goes on to finishToEnterGame.
  if (!failureText.empty()) {
    errorMessage = "Apply Failed";
    errorDetail = failureText;
    result = -1;
    return;
  }
  if (!webRuntime.empty())
    writeStringList(webRuntimeList, webRuntime);
  if (!fonts.empty())
    writeStringList(fontList, fonts);
  // Only the patches of files that patched and verified are deleted. Those of refetched files
  // stay.
  for (const std::string& patchFile : patchFiles)
    std::remove(patchFile.c_str());
  if (!refetch_.empty())
    return;  // update() fetches these whole before the manifest advances
  // The new launcher manifest was staged as a tmp file. Copying it over the real one makes it
  // current. If the copy fails, result is still 1 but the version is not reloaded.
  const std::string temp = joinPath(v.launcherFolder, "tmp_launcher_version_map.txt");
  if (copyIntoPlace(temp, joinPath(v.launcherFolder, "launcher_version_map.txt"))) {
    std::remove(temp.c_str());
    v.loadLauncherVersion();
  }
  result = 1;
}

void ApplyUpdateState::applyGameSlice() {
  WorkflowValues& v = workflow.values();
  SystemPort& system = workflow.system();
  const uint32_t start = system.tick();
  const VersionMap& patchMap = v.versionMap(kGamePatchVersion);
  const VersionMap& updateMap = v.versionMap(kUpdateGameVersion);
  const bool usePatches = v.patchOption > 0 && !patchMap.empty();
  // Names applied in this slice only, so that only their patch files are deleted after the loop.
  std::vector<std::string> appliedNow;

  // When the launcher quits, stop at a file boundary; the apply list lets the next run resume.
  while (fullDiskFile_.empty() && !remaining_.empty() && !quitRequested() &&
         !intervalPassed(system.tick(), start, 1000)) {
    // The name is popped before it is processed. Every path that abandons it without counting it
    // as done must push it back to the front.
    const std::string name = remaining_.front();
    remaining_.erase(remaining_.begin());
    const std::string source = productPath(v.updateFolder, name);
    const std::string target = productPath(v.gamePath, name);
    const std::string* stored = storedNameOf(v, name);
    // A file whose stored second name fails isSafeManifestPath is recorded as a failure and gets
    // no move or copy.
    if (source.empty() || target.empty() || (stored && !isSafeManifestPath(*stored))) {
      failures_.push_back(name + "(unsafe path)");
      continue;
    }
    // Patch outputs and moves reach these by path; a planted link must not lead them out.
    clearLinksBeneath(v.updateFolder, source);
    clearLinksBeneath(v.gamePath, target);
    if (stored)
      clearLinksBeneath(v.gamePath, joinPath(v.gamePath, *stored));
    auto entry = updateMap.find(name);
    const std::string md5 = entry != updateMap.end() ? entry->second.md5 : std::string();
    // A size of -1 and an empty MD5 stand for a name missing from the update map.
    const int64_t size = entry != updateMap.end() ? entry->second.size : -1;
    // A killed run may have moved this file into place without recording it.
    bool inPlace = false;
    if (usePatches && patchMap.count(name)) {
      const std::string patchFile = source + workflow.patchSuffix();
      // The patch is applied against the stored second name when there is one, not against the
      // target path.
      const std::string oldFile = stored ? joinPath(v.gamePath, *stored) : target;
      int systemError = 0;
      const int code = applyPatch(oldFile, source, patchFile, systemError);
      // The patch is kept and the name goes back to the front of the queue. Only a disk-full stop
      // records source in fullDiskFile_. A quit leaves fullDiskFile_ empty, so no error is raised.
      if (code != 0 && (quitRequested() || isDiskFullError(systemError))) {
        // Abandoned, not broken: keep the patch for the next run.
        remaining_.insert(remaining_.begin(), name);
        if (!quitRequested())
          fullDiskFile_ = source;
        break;
      }
      // Any other patch failure or mismatch deletes the patch. The file is counted done only if
      // the target already holds the expected content; otherwise it joins the whole-file batch.
      if (code != 0 || !patchedResultMatches(source, md5)) {
        std::remove(patchFile.c_str());
        inPlace = alreadyInPlace(target, md5, size);
        if (!inPlace) {
          refetch_.push_back(name);
          continue;
        }
      }
    } else if (!fileExists(source)) {
      // With no staged source and no patch, the target is accepted only if it already matches. If
      // it does not, moveIntoPlace below is still tried and fails into failures_.
      inPlace = alreadyInPlace(target, md5, size);
    }
    int errorNumber = 0;
    // The sleep callback lets moveIntoPlace wait between attempts using the system port's clock.
    if (!inPlace &&
        !moveIntoPlace(source, target, errorNumber, [&system](int ms) { system.sleepMs(ms); })) {
      if (isDiskFullError(errorNumber)) {
        remaining_.insert(remaining_.begin(), name);
        fullDiskFile_ = target;
        break;
      }
      failures_.push_back(name + "(" + std::to_string(errorNumber) + ")");
      continue;
    }
    // The file is also copied to its stored second name. errorNumber is reused, so a disk-full
    // error from this copy is told apart from other errors.
    if (stored && !copyIntoPlace(target, joinPath(v.gamePath, *stored), &errorNumber)) {
      if (isDiskFullError(errorNumber)) {
        // The file itself is in place; only its second name is missing, which a retry makes.
        fullDiskFile_ = joinPath(v.gamePath, *stored);
        break;
      }
      failures_.push_back(name);
      continue;
    }
    applied_.push_back(name);
    appliedNow.push_back(name);
    // Integer progress, for example total_ 8 and 6 left gives 100 - 600/8 = 25.
    const int left = static_cast<int>(remaining_.size());
    workflow.windows().postToMainWindow(kMsgStepProgress, 0,
                                        total_ > 0 ? 100 - left * 100 / total_ : 100);
  }
  // The list is rewritten after every slice, even an empty one, so a killed or quitting run
  // resumes from here.
  writeApplyList(joinPath(v.updateFolder, "apply_list.txt"), applyVersion_, applied_);
  // Patch files are removed only for files applied in this slice, after the list that records them
  // has been written.
  if (usePatches) {
    for (const std::string& name : appliedNow) {
      if (patchMap.count(name))
        std::remove((productPath(v.updateFolder, name) + workflow.patchSuffix()).c_str());
    }
  }
  if (!fullDiskFile_.empty()) {
    // Freeing space and retrying resumes from the apply list and the downloaded files.
    errorCode = kDownloadDiskFull;
    errorMessage = std::string(kDiskFullPrefix) + fullDiskFile_;
    errorDetail.clear();
    result = -1;
    return;
  }
  // Files remain, so result stays 0 and update runs the next slice.
  if (!remaining_.empty())
    return;
  // Failures are reported only once the queue is empty, so one bad file does not stop the others
  // from being applied.
  if (!failures_.empty()) {
    errorMessage = "Apply Failed";
    errorDetail = " ";
    for (const std::string& failure : failures_)
      errorDetail += failure + " ";
    result = -1;
    return;
  }
  if (!refetch_.empty())
    return;  // update() fetches these whole before the manifest advances
  // Promoting the staged manifest ends the update, so the resume list is removed with it. If the
  // copy fails, both stay and result is still 1.
  const std::string temp = joinPath(v.gamePath, "tmp_version_map.txt");
  if (copyIntoPlace(temp, joinPath(v.gamePath, "version_map.txt"))) {
    std::remove(joinPath(v.updateFolder, "apply_list.txt").c_str());
    std::remove(temp.c_str());
    v.loadGameVersion();
  }
  // Telemetry is not sent on a first install.
  if (!v.firstInstall)
    workflow.telemetry().transferMilestone("23", "apply_update_game_success", false);
  result = 1;
}

bool ApplyUpdateState::fetchWholeFiles() {
  // Refetching happens only for a round that ended without error or success, meaning the apply
  // code returned early because of refetch_.
  if (refetch_.empty() || result != 0)
    return false;
  WorkflowValues& v = workflow.values();
  VersionMap& updateMap =
      v.versionMap(phase == kGamePhase ? kUpdateGameVersion : kUpdateLauncherVersion);
  VersionMap& patchMap =
      v.versionMap(phase == kGamePhase ? kGamePatchVersion : kLauncherPatchVersion);
  VersionMap whole;
  for (const std::string& name : refetch_) {
    auto entry = updateMap.find(name);
    if (entry != updateMap.end())
      whole.insert(*entry);
    // Removing the names from the patch map makes the download fetch them whole, and makes the
    // next apply move them instead of patching them.
    patchMap.erase(name);
  }
  // The update map keeps only the refetched entries. A name that is not in it is dropped.
  updateMap = std::move(whole);
  workflow.wholeFileRound = true;
  workflow.setState(std::make_unique<DownloadFilesState>(phase));
  return true;
}

void ApplyUpdateState::update() {
  if (phase == kGamePhase) {
    // Waits for the worker to stop instead of starting another slice.
    if (result == 0 && quitRequested())
      return;  // the worker is about to stop
    if (result == 0 && !remaining_.empty()) {
      applyGameSlice();
      return;
    }
    if (fetchWholeFiles())
      return;
    // When result is 0 with an empty queue and nothing to refetch, applyGameSlice runs once more.
    // This is the case of an empty update map, and that call promotes the manifest and sets result
    // 1.
    if (result < 0)
      workflow.setState(
          std::make_unique<ExceptionState>(errorCode, errorMessage, errorDetail, true));
    else if (result > 0)
      workflow.setState(std::make_unique<EnterGameState>());
    else
      applyGameSlice();
    return;
  }
  // The launcher goes to finishToEnterGame on both success and failure. It stays here only while
  // result is 0.
  if (fetchWholeFiles())
    return;
  if (result == 0)
    return;
  finishToEnterGame();
}

void ApplyUpdateState::exit(State*) {
  total_ = 0;
  remaining_.clear();
}

}  // namespace arden::workflow
