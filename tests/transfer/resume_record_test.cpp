// Resume records: cutting files into ranges, parsing hostile records, and what reading a record
// does to the files beside it.

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "transfer/resume_record.h"

namespace arden::test {
namespace {

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

TEST(CutRanges, CoversTheFileWithFullRangesAndAShorterLastOne) {
  constexpr int64_t S = 33554432;
  struct Case {
    int64_t size;
    std::vector<BlockRange> ranges;
  };
  const Case cases[] = {
      {0, {}},
      {-5, {}},
      {1, {{0, 0, 0}}},
      {S, {{0, 0, S - 1}}},
      {S + 1, {{0, 0, S - 1}, {1, S, S}}},
      {2 * S, {{0, 0, S - 1}, {1, S, 2 * S - 1}}},
      // Past 4 GiB the offsets stay exact.
      {5 * 1024LL * 1024 * 1024 + 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<BlockRange> got = cutRanges(c.size, S);
    if (c.size == 5 * 1024LL * 1024 * 1024 + 3) {
      ASSERT_EQ(161u, got.size());
      EXPECT_EQ((BlockRange{160, 160 * S, c.size - 1}), got.back());
      continue;
    }
    EXPECT_EQ(c.ranges, got);
  }
}

TEST(ParseResumeRecord, AcceptsOnlyConsistentRecordsForTheDigest) {
  struct Case {
    const char* name;
    std::string text;
    ResumeParse result;
    std::vector<BlockRange> ranges;
  };
  const std::string md5 = "\"md5\": \"" + kMd5 + "\"";
  const Case cases[] = {
      {"usable",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": 10, "end": 99},
        {"index": 1, "begin": 150, "end": 199}]})",
       ResumeParse::kUsable,
       {{0, 10, 99}, {1, 150, 199}}},
      {"finished ranges dropped",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": 100, "end": 99},
        {"index": 1, "begin": 120, "end": 199}]})",
       ResumeParse::kUsable,
       {{1, 120, 199}}},
      {"64-bit offsets",
       "{" + md5 + R"(, "infoList": [{"index": 200, "begin": 6710886400,
        "end": 6710886499}]})",
       ResumeParse::kInvalid,
       {}},
      {"not json", "{\"md5\": ", ResumeParse::kMalformed, {}},
      {"empty", "", ResumeParse::kMalformed, {}},
      {"array root", "[1, 2]", ResumeParse::kMalformed, {}},
      {"other digest",
       R"({"md5": "ffffffffffffffffffffffffffffffff", "infoList": []})",
       ResumeParse::kForeign,
       {}},
      {"digest not a string", R"({"md5": 5, "infoList": []})", ResumeParse::kForeign, {}},
      {"all finished",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": 100, "end": 99},
        {"index": 1, "begin": 200, "end": 199}]})",
       ResumeParse::kFinished,
       {}},
      {"no list", "{" + md5 + "}", ResumeParse::kFinished, {}},
      {"list not an array", "{" + md5 + R"(, "infoList": {"a": 1}})", ResumeParse::kMalformed, {}},
      {"begin as text",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": "0", "end": 9}]})",
       ResumeParse::kMalformed,
       {}},
      {"entry not an object", "{" + md5 + R"(, "infoList": [7]})", ResumeParse::kMalformed, {}},
      {"second entry without index",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": 0, "end": 9}, {"": 1, "begin": 50,
        "end": 150}]})",
       ResumeParse::kMalformed,
       {}},
      {"end past the file",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": 0, "end": 200}]})",
       ResumeParse::kInvalid,
       {}},
      {"negative begin",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": -5, "end": 20}]})",
       ResumeParse::kInvalid,
       {}},
      {"overlap",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": 0, "end": 99},
        {"index": 1, "begin": 50, "end": 120}]})",
       ResumeParse::kInvalid,
       {}},
      {"repeated block",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": 0, "end": 9},
        {"index": 0, "begin": 50, "end": 60}]})",
       ResumeParse::kInvalid,
       {}},
      {"huge numbers",
       "{" + md5 + R"(, "infoList": [{"index": 0, "begin": 1e300, "end": 2e300}]})",
       ResumeParse::kMalformed,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BlockRange> ranges;
    std::string error;
    // A file of 200 bytes (offsets 0-199); the 64-bit case is checked against a big file below.
    EXPECT_EQ(c.result, parseResumeRecord(c.text, kMd5, 200, ranges, error));
    EXPECT_EQ(c.ranges, ranges);
    EXPECT_EQ(c.result == ResumeParse::kUsable, error.empty()) << error;
  }
  std::vector<BlockRange> ranges;
  std::string error;
  EXPECT_EQ(ResumeParse::kUsable,
            parseResumeRecord("{\"md5\": \"" + kMd5 +
                                  R"(", "infoList": [{"index": 200, "begin": 6710886400,
                                  "end": 6710886499}]})",
                              kMd5, 6710886500, ranges, error));
  EXPECT_EQ((std::vector<BlockRange>{{200, 6710886400, 6710886499}}), ranges);
}

TEST(ReadResumeRecord, WhatHappensToTheFileBesideTheRecord) {
  struct Case {
    const char* name;
    std::string record;
    size_t fileBytes;  // bytes in the target file
    bool usable;
    bool fileKept;
    bool recordKept;
  };
  const std::string good =
      "{\"md5\": \"" + kMd5 + R"(", "infoList": [{"index": 1, "begin": 150, "end": 199}]})";
  const Case cases[] = {
      {"usable", good, 150, true, true, true},
      // The record says 150 bytes are done, but the file lost them.
      {"file cut short", good, 20, false, false, false},
      {"malformed is left alone", "{broken", 150, false, true, true},
      {"other digest", R"({"md5": "ffffffffffffffffffffffffffffffff", "infoList": []})", 150, false,
       false, false},
      {"nothing left", "{\"md5\": \"" + kMd5 + R"(", "infoList": []})", 150, false, false, false},
      {"out of range",
       "{\"md5\": \"" + kMd5 + R"(", "infoList": [{"index": 1, "begin": 150, "end": 900}]})", 150,
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.sub("f.bin");
    ASSERT_TRUE(writeFile(file, std::string(c.fileBytes, 'x')));
    ASSERT_TRUE(writeFile(resumeRecordPath(file), c.record));
    std::vector<BlockRange> ranges;
    EXPECT_EQ(c.usable, readResumeRecord(file, kMd5, 200, ranges));
    EXPECT_EQ(c.usable, !ranges.empty());
    EXPECT_EQ(c.fileKept, fileExists(file));
    EXPECT_EQ(c.recordKept, fileExists(resumeRecordPath(file)));
  }
}

TEST(WriteResumeRecord, RoundTripsAndMatchesOnlyItsDigest) {
  TempDir dir;
  const std::string file = dir.sub("deep/folder/f.bin");
  const std::vector<BlockRange> ranges = {{0, 5, 9}, {3, 4294967296, 4294967300}};
  ASSERT_TRUE(writeResumeRecord(file, kMd5, ranges));
  std::string text = readFile(resumeRecordPath(file));
  EXPECT_NE(std::string::npos, text.find("\t\"infoList\""));
  std::vector<BlockRange> back;
  std::string error;
  EXPECT_EQ(ResumeParse::kUsable, parseResumeRecord(text, kMd5, 4294967301, back, error));
  EXPECT_EQ(ranges, back);
  EXPECT_TRUE(resumeRecordMatches(file, kMd5));
  EXPECT_FALSE(resumeRecordMatches(file, "ffffffffffffffffffffffffffffffff"));
  EXPECT_FALSE(resumeRecordMatches(dir.sub("missing.bin"), kMd5));
}

}  // namespace
}  // namespace arden::test
