/*
 * Names the files kept beside a download, cuts a file into range tasks, and reads, checks and
 * writes the JSON resume record. readResumeRecord runs parseResumeRecord, then checks that the
 * file on disk reaches the finished tail the ranges imply. Depending on the result it keeps the
 * record, leaves it alone, or deletes it together with the file. writeResumeRecord stores ranges
 * exactly as given, finished ones (begin > end) included, and the parser skips those again.
 */
#include "transfer/resume_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <json/value.h>

#include "base/temp_names.h"
#include "manifest/file_util.h"

namespace arden {

std::string resumeRecordPath(const std::string& filePath) {
  return filePath + ".cfg";
}

std::string stagingPath(const std::string& filePath) {
  // Fixed rather than unique: a later run finds and reuses the name instead of leaving strays.
  return filePath + std::string(kTempMark) + "fetchd";
}

std::vector<BlockRange> cutRanges(int64_t fileSize, int64_t rangeSize) {
  std::vector<BlockRange> out;
  if (fileSize <= 0 || rangeSize <= 0)
    return out;
  int64_t index = 0;
  for (int64_t begin = 0; begin < fileSize; begin += rangeSize, ++index)
    out.push_back({index, begin, std::min(begin + rangeSize, fileSize) - 1});
  return out;
}

ResumeParse parseResumeRecord(std::string_view text,
                              const std::string& md5,
                              int64_t fileSize,
                              std::vector<BlockRange>& ranges,
                              std::string& error) {
  // ranges is empty on every result but kUsable, so a caller never sees a partial list.
  ranges.clear();
  Json::Value root;
  std::string errors;
  if (!parseJson(text, root, errors) || !root.isObject()) {
    error = "resume record is not a JSON object";
    return ResumeParse::kMalformed;
  }
  const Json::Value& digest = root["md5"];
  // A missing or non-string md5 counts as foreign, not malformed.
  if (!digest.isString() || digest.asString() != md5) {
    error = "resume record belongs to another digest";
    return ResumeParse::kForeign;
  }
  const Json::Value& list = root["infoList"];
  // A missing infoList is accepted and reads as no ranges, which ends in kFinished.
  if (!list.isNull() && !list.isArray()) {
    error = "resume record: infoList is not an array";
    return ResumeParse::kMalformed;
  }
  for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
    const Json::Value& item = list[i];
    if (!item.isObject() || !item["index"].isInt64() || !item["begin"].isInt64() ||
        !item["end"].isInt64()) {
      error = "resume record: entry " + std::to_string(i) + " is not {index, begin, end}";
      ranges.clear();
      return ResumeParse::kMalformed;
    }
    BlockRange r{item["index"].asInt64(), item["begin"].asInt64(), item["end"].asInt64()};
    // This is checked before the bounds, so a finished entry's offsets are never tested against
    // the file size.
    if (r.end < r.begin)
      continue;  // finished range, written once before it dropped out
    // For fileSize 10 the last byte is 9, so an end of 10 is rejected.
    if (r.begin < 0 || r.end >= fileSize || r.blockIndex < 0) {
      error = "resume record: range " + std::to_string(r.begin) + "-" + std::to_string(r.end) +
              " lies outside the file of " + std::to_string(fileSize) + " bytes";
      ranges.clear();
      return ResumeParse::kInvalid;
    }
    ranges.push_back(r);
  }
  if (ranges.empty()) {
    error = "resume record lists no unfinished range";
    return ResumeParse::kFinished;
  }
  std::vector<BlockRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const BlockRange& a, const BlockRange& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    // After sorting by begin, two ranges overlap when the later one starts at or before the
    // earlier one's end, as 0-9 followed by 5-12 does.
    if (sorted[i].begin <= sorted[i - 1].end || sorted[i].blockIndex == sorted[i - 1].blockIndex) {
      error =
          "resume record: ranges overlap or repeat block " + std::to_string(sorted[i].blockIndex);
      ranges.clear();
      return ResumeParse::kInvalid;
    }
  }
  return ResumeParse::kUsable;
}

namespace {

// The end (exclusive) of the last byte the record claims is already on disk: the highest offset
// not covered by an unfinished range.
int64_t lastDoneEnd(std::vector<BlockRange> ranges, int64_t fileSize) {
  std::sort(ranges.begin(), ranges.end(),
            [](const BlockRange& a, const BlockRange& b) { return a.begin < b.begin; });
  int64_t doneEnd = fileSize;
  // Walks back from the last range while the ranges chain up to the file's end. For fileSize 100,
  // unfinished 60-79 and 80-99 give 60; 60-79 alone gives 100, because bytes 80-99 are done and
  // must be on disk.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    if (it->end + 1 == doneEnd)
      doneEnd = it->begin;
    else
      break;
  }
  return doneEnd;
}

// Results are ignored: a file or record that is already gone is fine.
void discard(const std::string& filePath) {
  ::unlink(filePath.c_str());
  ::unlink(resumeRecordPath(filePath).c_str());
}

}  // namespace

bool readResumeRecord(const std::string& filePath,
                      const std::string& md5,
                      int64_t fileSize,
                      std::vector<BlockRange>& ranges) {
  ranges.clear();
  std::string text;
  if (!readWholeFile(resumeRecordPath(filePath), text))
    return false;
  std::string error;
  switch (parseResumeRecord(text, md5, fileSize, ranges, error)) {
    case ResumeParse::kMalformed:
      return false;
    case ResumeParse::kForeign:
    case ResumeParse::kFinished:
    case ResumeParse::kInvalid:
      discard(filePath);
      return false;
    case ResumeParse::kUsable:
      break;
  }
  // A record whose finished bytes are missing from disk (file deleted or cut short) is useless.
  struct stat st {};
  int64_t needed = lastDoneEnd(ranges, fileSize);
  // A failed stat, as for a deleted file, is handled like a file cut short.
  if (::stat(filePath.c_str(), &st) != 0 || st.st_size < needed) {
    ranges.clear();
    discard(filePath);
    return false;
  }
  return true;
}

bool writeResumeRecord(const std::string& filePath,
                       const std::string& md5,
                       const std::vector<BlockRange>& ranges) {
  Json::Value root(Json::objectValue);
  root["md5"] = md5;
  Json::Value& list = root["infoList"] = Json::Value(Json::arrayValue);
  for (const BlockRange& r : ranges) {
    Json::Value item(Json::objectValue);
    item["index"] = static_cast<Json::Int64>(r.blockIndex);
    item["begin"] = static_cast<Json::Int64>(r.begin);
    item["end"] = static_cast<Json::Int64>(r.end);
    list.append(item);
  }
  // Temporary file and rename, so a reader sees the old or the new record, never a torn one.
  // No fsync: a record that outlives its data after a power cut only costs a refetch, because
  // the assembled file is checked against its MD5 anyway.
  const std::string target = resumeRecordPath(filePath);
  const std::string text = jsonFileText(root);
  // On failure it tries once more, after creating the folder, but only when the folder name is
  // non-empty and the folder is missing.
  if (writeWholeFile(target, text, FileSync::None))
    return true;
  std::string folder, name;
  return splitPath(filePath, folder, name) && !folder.empty() && !isDirectory(folder) &&
         createFolderChain(folder) && writeWholeFile(target, text, FileSync::None);
}

bool resumeRecordMatches(const std::string& filePath, const std::string& md5) {
  std::string text, errors;
  Json::Value root;
  if (!readWholeFile(resumeRecordPath(filePath), text) || !parseJson(text, root, errors))
    return false;
  // Only the digest is compared; the ranges and the file on disk are not looked at, unlike in
  // readResumeRecord.
  return root.isObject() && root["md5"].isString() && root["md5"].asString() == md5;
}

}  // namespace arden
