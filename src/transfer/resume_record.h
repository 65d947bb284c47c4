#pragma once

// Resume records: "<file>.cfg" beside a file being downloaded, listing the byte ranges that are
// not finished yet, valid only for one expected MD5. Also how a file is cut into range tasks.
// Values and files only; no thread affinity.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arden {

struct BlockRange {
  int64_t blockIndex = 0;
  int64_t begin = 0;  // next byte to fetch
  int64_t end = 0;    // last byte of the range, inclusive; begin > end means finished
  bool operator==(const BlockRange&) const = default;
};

std::string resumeRecordPath(const std::string& filePath);

// Where a file small enough to need no record is written until its digest holds; a temporary
// name, so a run killed before the rename leaves nothing under the file's own name, and the next
// run overwrites it (or the update's clean-up of temporaries removes it).
std::string stagingPath(const std::string& filePath);

// Ranges of rangeSize bytes covering [0, fileSize); the last one may be shorter. Empty for
// fileSize <= 0 or rangeSize <= 0.
std::vector<BlockRange> cutRanges(int64_t fileSize, int64_t rangeSize);

enum class ResumeParse {
  kUsable,     // ranges holds the unfinished ranges (at least one)
  kMalformed,  // not JSON, not an object, or fields of the wrong type
  kForeign,    // recorded for another digest
  kFinished,   // no unfinished range left
  kInvalid,    // ranges outside the file, overlapping, or duplicated
};

// Parses a record's text for a file of fileSize bytes expected to have digest md5. error names
// the mismatch for every result but kUsable.
ResumeParse parseResumeRecord(std::string_view text,
                              const std::string& md5,
                              int64_t fileSize,
                              std::vector<BlockRange>& ranges,
                              std::string& error);

// Reads the record of filePath. True with the unfinished ranges when it is usable and the target
// file still holds every byte the record says is done. A record that is malformed is left alone;
// one that is foreign, finished or inconsistent is deleted together with the target file, so the
// file is fetched from scratch.
bool readResumeRecord(const std::string& filePath,
                      const std::string& md5,
                      int64_t fileSize,
                      std::vector<BlockRange>& ranges);

// Writes {"md5", "infoList": [{"index", "begin", "end"}...]} through a temporary file. False when
// the record could not be written.
bool writeResumeRecord(const std::string& filePath,
                       const std::string& md5,
                       const std::vector<BlockRange>& ranges);

// True when the record parses as JSON and its "md5" is a string equal to md5.
bool resumeRecordMatches(const std::string& filePath, const std::string& md5);

}  // namespace arden
