#pragma once

// File operations of the download and apply steps: taking a file over from a pre-download
// folder, and moving a finished file into the product folder so that a crash at any moment leaves
// either the old or the new file. Called on the worker thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace arden::workflow {

// Joins a manifest path to a product folder; empty when the path is unsafe (absolute, "..",
// backslash, empty segment), so that nothing outside the folder is ever written.
std::string productPath(const std::string& folder, const std::string& manifestPath);

// The resume record of a partial download lists this digest.
bool resumeRecordFor(const std::string& file, const std::string& md5);

// Makes name available in updateFolder from the pre-download sourceFolder. True when the target
// is complete (and, with verify, matches md5); false when it is absent or partial, in which case a
// partial source has been moved over with its resume record so the engine continues it.
bool takeOverPreDownloaded(const std::string& sourceFolder,
                           const std::string& updateFolder,
                           const std::string& name,
                           const std::string& md5,
                           bool verify);

// Moves source over target (creating the target's folder): rename, or copy to a temporary name
// beside the target, rename that and delete the source. Busy files are retried three times at
// sleepMs intervals. On failure errorNumber holds the last errno.
bool moveIntoPlace(const std::string& source,
                   const std::string& target,
                   int& errorNumber,
                   const std::function<void(int)>& sleepMs = {});

// Copies source over target through a temporary name beside it ("<target>.part<pid>").
bool copyIntoPlace(const std::string& source,
                   const std::string& target,
                   int* errorNumber = nullptr);

// True when the last segment of path is such a temporary name: a copy that was still being
// written, or that a crash left behind. Never a file of the product.
bool isPartialCopyName(const std::string& path);

// Deletes the temporary copies of the given targets (manifest paths below folder) whose process
// is gone. This process's own copies count as gone: call it only where the worker copies nothing.
// A live process of that id, even an unrelated one, keeps its file. Returns the number removed.
int removeStalePartialCopies(const std::string& folder, const std::vector<std::string>& targets);

// True when target already holds the new file: its size, then its MD5, match. A run killed after
// moving a file into place and before recording it leaves such files; finding them saves the
// next run fetching them again. Reads the file only when the size matches.
bool alreadyInPlace(const std::string& target, const std::string& md5, int64_t size);

// Executables the launcher starts must stay executable after they are written.
void markExecutableIfNeeded(const std::string& path);

}  // namespace arden::workflow
