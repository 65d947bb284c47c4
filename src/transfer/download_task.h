#pragma once

// One byte range of a file download. Owned by DownloadManager from creation until it is finished;
// used only on the worker thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <curl/curl.h>

namespace arden {

class DownloadManager;

// (userData, code, path, message): code 0 with an empty message is success.
using DownloadDoneCallback = std::function<
    void(int userData, int code, const std::string& path, const std::string& message)>;
// (userData, bytes per second of this transfer).
using DownloadSpeedCallback = std::function<void(int userData, double speed)>;

// Codes handed to DownloadDoneCallback.
inline constexpr int kDownloadOk = 0;
inline constexpr int kDownloadIncomplete = -1;  // also "DownloadFile URL is empty"
inline constexpr int kDownloadStartFailed = -2;
inline constexpr int kDownloadTransferFailed = -3;
inline constexpr int kDownloadMd5Mismatch = -4;
// The target file could not be written ("disk full: <path>", "write failed: <path>: <reason>");
// fetching it again from another address would not help.
inline constexpr int kDownloadWriteFailed = -5;
// The file system of the target (or the user's quota there) is full ("disk full: <path>"): the
// player must free space; a retry then resumes from the resume record.
inline constexpr int kDownloadDiskFull = -6;

// Why a transfer's answer was refused before any of its bytes were written.
enum class AnswerRefusal {
  kNone,
  kRangeIgnored,     // 200 with the whole file to a range that does not start at byte 0
  kUnaskedEncoding,  // a Content-Encoding other than identity, which was the only one asked for
};

struct DownloadTask {
  std::string path;       // request path, relative to a base address
  std::string filePath;   // local target file
  std::string writeRoot;  // the folder below which filePath is opened without following links
  std::string md5;        // expected digest of the whole file, or empty
  // Set for a file that keeps no record: its bytes go to this temporary name, which is renamed
  // to filePath once the digest holds.
  std::string stagePath;
  CURL* transfer = nullptr;
  int fd = -1;
  int retries = 0;
  int urlIndex = 0;
  int userData = 0;
  int64_t lastFlushTick = 0;
  int64_t blockIndex = 0;
  int64_t position = 0;  // next byte to write
  int64_t end = 0;       // last byte of the range, inclusive
  int64_t fileSize = 0;
  char errorText[256] = {};
  std::mutex lock;  // held while the range is written into the resume record
  DownloadDoneCallback onDone;
  DownloadSpeedCallback onSpeed;

  DownloadManager* owner = nullptr;
  bool hashing = false;  // the file is hashed while it downloads (FileHasher)
  // Only the damaged parts of a local copy are fetched: a wrong digest at the end blames the
  // copy, not the server.
  bool healing = false;
  bool truncateStage = false;  // the next open empties what an earlier run left at stagePath
  // A staged file's bytes so far, kept for its digest so that nothing is read back from disk.
  std::string bytes;
  bool recordSeen = true;  // a record may lie beside the file, to be deleted when it is done

  // Per-attempt state.
  int64_t attemptBegin = 0;    // position when the attempt started
  int64_t flushedTo = 0;       // write-back has been started for the bytes before this
  bool statusChecked = false;  // status holds the answer's status, read on the first data
  long status = 0;
  std::string writeError;  // set when the target file could not be written
  bool diskFull = false;   // ... because its file system is full
  AnswerRefusal refusal = AnswerRefusal::kNone;
  std::string answerEncoding;  // the Content-Encoding of a refused answer
  bool rateHeld = false;       // paused until the speed limit's bucket has tokens again

  bool complete() const { return position > end; }
  bool staged() const { return !stagePath.empty(); }
  // The file the bytes are written to.
  const std::string& writePath() const { return staged() ? stagePath : filePath; }
};

}  // namespace arden
