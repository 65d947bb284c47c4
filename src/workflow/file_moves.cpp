/*
 * Places downloaded and pre-downloaded files in the product folders. Manifest paths go through
 * productPath, which returns empty for names isSafeManifestPath refuses. Copies go to
 * "<target>.part<pid>", are synced and then renamed over the target, and removeStalePartialCopies
 * deletes such temporaries whose process is gone. moveIntoPlace tries a rename and then a copy,
 * retrying on busy errors. takeOverPreDownloaded moves pre-downloaded files across while keeping
 * each ".cfg" resume record beside its partial data.
 */
#include "workflow/file_moves.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include <json/value.h>

#include "manifest/file_util.h"
#include "manifest/version_map.h"

namespace arden::workflow {

namespace fs = std::filesystem;

namespace {

std::string folderOf(const std::string& path) {
  std::string folder, name;
  if (!splitPath(path, folder, name))
    return {};
  return folder;
}

void ensureFolderOf(const std::string& path) {
  std::string folder = folderOf(path);
  if (!folder.empty())
    createFolderChain(folder);
}

// Errors treated as a file held by another process, worth a short wait and a retry.
bool busyError(int e) {
  return e == EBUSY || e == ETXTBSY || e == EACCES || e == EPERM || e == EAGAIN;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

constexpr char kPartialSuffix[] = ".part";

// The process id of a "<target>.part<pid>" name, or 0.
pid_t partialCopyPid(std::string_view name) {
  // The last ".part" counts, and a name that is only the suffix has no target. For example
  // "a.pak.part1234" gives 1234, while "a.pak.part" and "a.pak.part12x" give 0.
  const size_t at = name.rfind(kPartialSuffix);
  if (at == std::string_view::npos || at == 0)
    return 0;
  const std::string_view digits = name.substr(at + sizeof(kPartialSuffix) - 1);
  // At most nine digits keep the value within pid_t.
  if (digits.empty() || digits.size() > 9)
    return 0;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

std::string_view lastSegment(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool processGone(pid_t pid) {
  // This process's own leftovers count as gone, so they are removed too.
  if (pid == ::getpid())
    return true;
  // Signal 0 only tests for the process; a refusal other than no such process counts as still
  // running.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string partialCopyPath(const std::string& target) {
  return target + kPartialSuffix + std::to_string(::getpid());
}

}  // namespace

std::string productPath(const std::string& folder, const std::string& manifestPath) {
  if (!isSafeManifestPath(manifestPath))
    return {};
  return joinPath(folder, manifestPath);
}

bool resumeRecordFor(const std::string& file, const std::string& md5) {
  Json::Value record;
  std::string errors;
  if (!readJsonFile(file + ".cfg", record, errors) || !record.isObject())
    return false;
  const Json::Value& digest = record["md5"];
  return digest.isString() && digest.asString() == md5;
}

bool isPartialCopyName(const std::string& path) {
  return partialCopyPid(lastSegment(path)) > 0;
}

int removeStalePartialCopies(const std::string& folder, const std::vector<std::string>& targets) {
  // Only the folders that hold a target are read, and only names made from a target match.
  std::map<std::string, std::set<std::string>> byFolder;
  for (const std::string& target : targets) {
    const std::string path = productPath(folder, target);
    std::string parent, name;
    if (!path.empty() && splitPath(path, parent, name))
      byFolder[parent].insert(name);
  }
  int removed = 0;
  for (const auto& [parent, names] : byFolder) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      const pid_t pid = partialCopyPid(entry);
      // The name without ".part<pid>" must be one of the targets: "a.bin.part77" matches target
      // "a.bin".
      if (pid <= 0 || !names.count(entry.substr(0, entry.rfind(kPartialSuffix))))
        continue;
      std::error_code typeError;
      // Only regular files whose owning process has ended are removed.
      if (!it->is_regular_file(typeError) || !processGone(pid))
        continue;
      std::error_code removeError;
      if (fs::remove(it->path(), removeError))
        ++removed;
    }
  }
  return removed;
}

bool copyIntoPlace(const std::string& source, const std::string& target, int* errorNumber) {
  ensureFolderOf(target);
  const std::string temp = partialCopyPath(target);
  // Whatever a killed run (or anyone) left under the temporary name goes, a link included,
  // so the copy creates a new file instead of writing through it.
  removeQuietly(temp);
  std::error_code ec;
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    // The data is synced before the rename so the target name never points at unwritten content.
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    // The temporary sits beside the target, so the rename replaces it in one step within the same
    // filesystem.
    if (::rename(temp.c_str(), target.c_str()) == 0) {
      markExecutableIfNeeded(target);
      return true;
    }
    // The rename's errno is captured before the cleanup can change it.
    ec = std::error_code(errno, std::generic_category());
  }
  if (errorNumber)
    *errorNumber = ec.value();
  removeQuietly(temp);
  return false;
}

bool moveIntoPlace(const std::string& source,
                   const std::string& target,
                   int& errorNumber,
                   const std::function<void(int)>& sleepMs) {
  ensureFolderOf(target);
  errorNumber = 0;
  // Three attempts at most, 150 ms apart; sleepMs lets the wait be replaced.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      if (sleepMs)
        sleepMs(150);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::string error;
    if (moveFileReplacing(source, target, &error)) {
      markExecutableIfNeeded(target);
      return true;
    }
    errorNumber = errno;
    // A failed rename within one filesystem: copy beside the target and rename that instead.
    int copyError = 0;
    if (copyIntoPlace(source, target, &copyError)) {
      removeQuietly(source);
      return true;
    }
    // The copy's error wins when there is one; any non-busy error ends the retries.
    errorNumber = copyError != 0 ? copyError : errorNumber;
    if (!busyError(errorNumber))
      break;
  }
  return false;
}

bool alreadyInPlace(const std::string& target, const std::string& md5, int64_t size) {
  struct stat st {};
  // Files that are missing, not regular or of another size are refused without being read.
  if (md5.empty() || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size)
    return false;
  FileDigest digest;
  return fileMatchesMd5(target, md5, digest);
}

void markExecutableIfNeeded(const std::string& path) {
  std::string folder, name;
  if (!splitPath(path, folder, name))
    name = path;
  // Only these three names are made executable.
  if (name == "TORV.exe" || name == "launcher.exe" || name == "launcher_temp.exe")
    ::chmod(path.c_str(), 0755);
}

bool takeOverPreDownloaded(const std::string& sourceFolder,
                           const std::string& updateFolder,
                           const std::string& name,
                           const std::string& md5,
                           bool verify) {
  const std::string source = productPath(sourceFolder, name);
  const std::string target = productPath(updateFolder, name);
  if (source.empty() || target.empty() || !fileExists(source))
    return false;
  // A source counts as complete when no resume record lies beside it.
  const bool sourceComplete = !fileExists(source + ".cfg");

  auto copyComplete = [&]() {
    if (!copyIntoPlace(source, target))
      return false;
    // Only a complete copy is held to the digest, and only when asked.
    if (!verify)
      return true;
    FileDigest digest;
    return fileMatchesMd5(target, md5, digest);
  };
  auto moveOrCopyPartial = [&]() {
    // The record goes first and the source keeps its own until the data has gone: at every
    // moment partial data lies beside its record, on either side, and never passes for complete.
    if (!copyIntoPlace(source + ".cfg", target + ".cfg"))
      return false;
    std::string ignored;
    if (moveFileReplacing(source, target, &ignored))
      removeQuietly(source + ".cfg");
    else if (!copyIntoPlace(source, target))
      removeQuietly(target + ".cfg");
    // A partial take-over reports false so the file is still queued and resumes from the moved
    // data and record.
    return false;
  };
  auto fromSource = [&]() {
    ensureFolderOf(target);
    // A stale record of the target is removed first; a partial source brings its own.
    removeQuietly(target + ".cfg");
    return sourceComplete ? copyComplete() : moveOrCopyPartial();
  };

  if (!fileExists(target))
    return fromSource();
  if (resumeRecordFor(target, md5)) {
    // A partial download of this very file: only a complete source is worth more.
    if (!sourceComplete)
      return false;
    removeQuietly(target);
    return fromSource();
  }
  // A record for another digest makes the target worthless, so it is replaced from the source.
  if (fileExists(target + ".cfg")) {
    removeQuietly(target);
    return fromSource();
  }
  // Looks complete; the engine verifies its digest before transferring anything.
  return false;
}

}  // namespace arden::workflow
