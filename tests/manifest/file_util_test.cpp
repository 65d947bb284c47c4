/*
 * Checks the file helpers with real files in temporary folders. The areas covered are MD5 digests
 * of files and strings, whole-file reads and writes, JSON writing and parsing, and string lists.
 * Path normalising, creating, listing and deleting folders, removing leftover temporaries, and
 * splitting and formatting strings are covered too. The writeWholeFile tests check that it
 * replaces the target whole, keeps the target's mode and leaves no temporary behind, even with
 * writers racing.
 */
#include "manifest/file_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace arden {
namespace {

using testing::TempFolder;

TEST(FileMd5, KnownDigestsAndSizes) {
  TempFolder dir;
  struct Case {
    std::string content;
    std::string md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  // Each content is written and hashed from disk, and md5Hex of the same string must agree; the
  // empty file gives size 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(writeWholeFile(dir.file("f"), c.content));
    FileDigest digest;
    ASSERT_TRUE(fileMd5(dir.file("f"), digest));
    EXPECT_EQ(digest.md5, c.md5);
    EXPECT_EQ(digest.size, static_cast<int64_t>(c.content.size()));
    EXPECT_EQ(md5Hex(c.content), c.md5);
  }
}

TEST(FileMd5, FileLargerThanOneChunkMatchesInMemoryDigest) {
  TempFolder dir;
  // 3 MiB + 17 bytes makes the file digest span more than one read chunk; the i >> 9 term keeps
  // the pattern from repeating every 256 bytes.
  std::string content(3 * (1 << 20) + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 131 + (i >> 9));
  ASSERT_TRUE(writeWholeFile(dir.file("big"), content));
  FileDigest digest;
  ASSERT_TRUE(fileMd5(dir.file("big"), digest));
  EXPECT_EQ(digest.md5, md5Hex(content));
  EXPECT_EQ(digest.size, static_cast<int64_t>(content.size()));
}

TEST(FileMd5, MissingFileFailsAndMatchReportsMismatch) {
  TempFolder dir;
  FileDigest digest;
  EXPECT_FALSE(fileMd5(dir.file("absent"), digest));
  ASSERT_TRUE(writeWholeFile(dir.file("f"), "a"));
  EXPECT_TRUE(fileMatchesMd5(dir.file("f"), "0cc175b9c0f1b6a831c399e269772661", digest));
  // The comparison is exact, so the same digest in upper case does not match, yet digest is still
  // filled with the file's size.
  EXPECT_FALSE(fileMatchesMd5(dir.file("f"), "0CC175B9C0F1B6A831C399E269772661", digest));
  EXPECT_EQ(digest.size, 1);
}

TEST(WholeFile, WriteReplacesAtomicallyAndLeavesNoTemporaries) {
  TempFolder dir;
  ASSERT_TRUE(writeWholeFile(dir.file("f"), "old content"));
  // The new content holds a NUL byte, which must survive both the write and the read.
  ASSERT_TRUE(writeWholeFile(dir.file("f"), std::string("new\0bytes", 9)));
  std::string text;
  ASSERT_TRUE(readWholeFile(dir.file("f"), text));
  EXPECT_EQ(text, std::string("new\0bytes", 9));
  std::vector<std::string> files;
  listFilesRecursive(dir.path(), files);
  // Only f remains, so no temporary file is left beside it.
  EXPECT_EQ(files.size(), 1u);
}

TEST(WholeFile, ConcurrentWritersOfOneFileEachSucceedAndNeverMix) {
  TempFolder dir;
  const std::string target = dir.file("Log.json");
  // Large enough that one write takes several system calls.
  const std::string contents[2] = {std::string(256 * 1024, 'a'), std::string(200 * 1024, 'b')};
  std::atomic<int> failures{0}, mixed{0};
  // Each writer replaces the same file 200 times with its own content, and the two contents differ
  // in size.
  auto writer = [&](int which) {
    for (int i = 0; i < 200; ++i) {
      if (!writeWholeFile(target, contents[which], FileSync::None))
        ++failures;
    }
  };
  // A read that returns text other than one whole version counts as mixed; a failed or empty read
  // is not counted.
  auto reader = [&] {
    for (int i = 0; i < 200; ++i) {
      std::string text;
      if (readWholeFile(target, text) && !text.empty() && text != contents[0] &&
          text != contents[1])
        ++mixed;
    }
  };
  std::thread a(writer, 0), b(writer, 1), c(reader);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mixed, 0);
  std::string text;
  ASSERT_TRUE(readWholeFile(target, text));
  EXPECT_TRUE(text == contents[0] || text == contents[1]);
  std::vector<std::string> files;
  listFilesRecursive(dir.path(), files);
  // The listing must hold the target alone, so neither writer left a temporary behind.
  EXPECT_EQ(files, std::vector<std::string>{target});
}

TEST(WholeFile, ReplacementKeepsTheFileModeAndNewFilesAre0644) {
  TempFolder dir;
  const mode_t oldMask = ::umask(0);  // a new file's mode must not depend on the caller's umask
  struct Case {
    const char* name;
    mode_t before;  // 0: no file yet
    mode_t after;
  } cases[] = {
      {"new", 0, 0644},
      {"executable", 0755, 0755},
      {"private", 0600, 0600},
      {"read-only", 0444, 0444},
  };
  // Existing modes 0755, 0600 and 0444 survive replacement, and even a read-only 0444 file is
  // replaced; a new file gets 0644.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    if (c.before) {
      ASSERT_TRUE(writeWholeFile(path, "old"));
      ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    }
    ASSERT_TRUE(writeWholeFile(path, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    std::string text;
    ASSERT_TRUE(readWholeFile(path, text));
    EXPECT_EQ(text, "new");
  }
  ::umask(oldMask);
}

TEST(WholeFile, WriteIntoMissingFolderFailsAndReadOfMissingFileFails) {
  TempFolder dir;
  EXPECT_FALSE(writeWholeFile(dir.file("no/such/f"), "x"));
  std::string text = "stale";
  // A failed read still clears text.
  EXPECT_FALSE(readWholeFile(dir.file("absent"), text));
  EXPECT_TRUE(text.empty());
}

TEST(Json, FilesAreTabIndentedWithSortedMembersAndRawUtf8) {
  TempFolder dir;
  Json::Value v(Json::objectValue);
  v["zeta"] = 1;
  v["alpha"] = "日本語";
  ASSERT_TRUE(writeJsonFile(dir.file("j"), v));
  std::string text;
  ASSERT_TRUE(readWholeFile(dir.file("j"), text));
  // Members are written in sorted order, each on a tab-indented line, and non-ASCII text stays raw
  // UTF-8; compactJsonText adds no whitespace at all.
  EXPECT_LT(text.find("alpha"), text.find("zeta"));
  EXPECT_NE(text.find("\n\t\"alpha\""), std::string::npos);
  EXPECT_NE(text.find("日本語"), std::string::npos);
  EXPECT_EQ(compactJsonText(v), "{\"alpha\":\"日本語\",\"zeta\":1}");
}

TEST(Json, ParseRejectsEmptyAndBrokenTextAndSurvivesDeepNesting) {
  Json::Value v;
  std::string errors;
  EXPECT_FALSE(parseJson("", v, errors));
  EXPECT_FALSE(parseJson("{\"a\":", v, errors));
  EXPECT_FALSE(errors.empty());
  // 100000 nested brackets must be refused rather than crash the parser.
  EXPECT_FALSE(parseJson(std::string(100000, '['), v, errors));
  EXPECT_TRUE(parseJson("{\"a\":[1,2]}", v, errors));
  EXPECT_EQ(v["a"][1].asInt(), 2);
}

TEST(StringList, RoundTripAndNonArrayRefused) {
  TempFolder dir;
  writeStringList(dir.file("l"), {"a", "b c", ""});
  std::vector<std::string> out{"kept"};
  // readStringList appends after the existing "kept" entry and keeps the empty string.
  ASSERT_TRUE(readStringList(dir.file("l"), out));
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "a", "b c", ""}));
  ASSERT_TRUE(writeWholeFile(dir.file("o"), "{\"a\":1}"));
  // A JSON object where an array is expected is refused.
  EXPECT_FALSE(readStringList(dir.file("o"), out));
}

TEST(Paths, NormaliseSplitAndJoin) {
  struct Case {
    std::string in;
    bool trailing;
    std::string out;
  } cases[] = {
      {"a/b//", false, "a/b"},      {"a/b//", true, "a/b//"}, {"a\\b", false, "a/b"},
      {"a\\b", true, "a/b/"},       {"", true, "/"},          {"", false, ""},
      {"./x\\y\\", false, "./x/y"},
  };
  // Backslashes become slashes. Without trailing, trailing slashes are stripped; with it, one is
  // added when none is there, but existing ones are left, so "a/b//" stays and "" becomes "/". A
  // leading "./" is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalisePath(c.in, c.trailing), c.out);
  }
  std::string folder, name;
  // An empty path fails; the folder part has no trailing slash, and a bare name gives an empty
  // folder.
  EXPECT_FALSE(splitPath("", folder, name));
  ASSERT_TRUE(splitPath("a\\b/c.txt", folder, name));
  EXPECT_EQ(folder, "a/b");
  EXPECT_EQ(name, "c.txt");
  ASSERT_TRUE(splitPath("file", folder, name));
  EXPECT_EQ(folder, "");
  EXPECT_EQ(name, "file");
  // joinPath adds a slash only when the first part lacks one.
  EXPECT_EQ(joinPath("a/", "b"), "a/b");
  EXPECT_EQ(joinPath("a", "b"), "a/b");
}

TEST(Folders, ChainCreationNeverTouchesTheDotFolderAndTreeDeletionTakesReadOnlyFiles) {
  TempFolder dir;
  // The relative paths below resolve inside the temporary folder.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_FALSE(createFolderChain(""));
  // Backslashes act as separators, and the leading "." is not treated as a folder to create.
  EXPECT_TRUE(createFolderChain(".\\x\\y"));
  EXPECT_TRUE(isDirectory("x/y"));
  EXPECT_TRUE(createFolderChain("x/y"));  // existing folders are fine
  ASSERT_TRUE(writeWholeFile("x/y/ro", "data"));
  ASSERT_EQ(::chmod("x/y/ro", 0444), 0);
  // The file is read-only inside a read-only folder, yet deleteTree removes the whole tree.
  ASSERT_EQ(::chmod("x/y", 0555), 0);
  deleteTree("x");
  EXPECT_FALSE(isDirectory("x"));
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(Folders, DeleteTreeDoesNotFollowSymlinks) {
  TempFolder outside, dir;
  ASSERT_TRUE(writeWholeFile(outside.file("keep"), "precious"));
  ASSERT_TRUE(createFolderChain(dir.file("tree")));
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("tree/link").c_str()), 0);
  // The link inside tree is removed, not followed, so the file it reaches survives.
  deleteTree(dir.file("tree"));
  EXPECT_FALSE(isDirectory(dir.file("tree")));
  EXPECT_TRUE(fileExists(outside.file("keep")));
}

TEST(Folders, RecursiveListingSkipsExcludedNamesAtEveryDepth) {
  TempFolder dir;
  for (const char* f : {"a.txt", "save/s.txt", "sub/b.txt", "sub/save/deep.txt", "sub/x/c.txt"}) {
    std::string path = dir.file(f), folder, name;
    splitPath(path, folder, name);
    ASSERT_TRUE(createFolderChain(folder));
    ASSERT_TRUE(writeWholeFile(path, f));
  }
  std::vector<std::string> files;
  // "save" is excluded both at the top and under sub, leaving 3 files. Entries are full paths in
  // no guaranteed order, hence the prefix strip and sort.
  EXPECT_EQ(listFilesRecursive(dir.path(), files, {"save"}), 3);
  for (std::string& f : files)
    f = f.substr(dir.path().size() + 1);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/x/c.txt"}));
  // A missing folder gives -1.
  EXPECT_EQ(listFilesRecursive(dir.file("absent"), files), -1);
  std::vector<std::string> subs;
  // Only direct children are counted, and "save" appears because no exclusions are passed; the
  // order is compared exactly.
  EXPECT_EQ(listSubfolders(dir.path(), subs), 2);
  EXPECT_EQ(subs, (std::vector<std::string>{"save", "sub"}));
  EXPECT_EQ(listSubfolders(dir.file("absent"), subs), -1);
}

TEST(Folders, LeftoverTemporariesGoAndEverythingElseStays) {
  TempFolder dir;
  struct Case {
    const char* file;
    bool removed;
  };
  // A temporary is a non-empty target name, then ".arden-tmp", then exactly six letters or digits.
  // Only the first two files match, and files under the excluded predownload folder are left
  // alone.
  const Case cases[] = {
      {"big.pak.arden-tmpAb12Zq", true},
      {"sub/deep/a.dat.cfg.arden-tmp000000", true},
      {"a.dat", false},
      {"a.dat.cfg", false},
      {"short.arden-tmpAb12", false},                // not the six characters of a temporary
      {"odd.arden-tmpAb-12Z", false},                // mkstemp never writes a '-'
      {"plain.tmp", false},                          // someone else's name
      {".arden-tmpAb12Zq", false},                   // a mark with no target name
      {"predownload/1_0/x.arden-tmpAb12Zq", false},  // an excluded folder
  };
  for (const Case& c : cases) {
    std::string path = dir.file(c.file), folder, name;
    splitPath(path, folder, name);
    ASSERT_TRUE(createFolderChain(folder));
    ASSERT_TRUE(writeWholeFile(path, c.file));
  }
  EXPECT_EQ(removeLeftoverTemporaries(dir.path(), {"predownload"}), 2);
  for (const Case& c : cases)
    EXPECT_EQ(fileExists(dir.file(c.file)), !c.removed) << c.file;
  // A missing folder gives 0, where the listing functions give -1.
  EXPECT_EQ(removeLeftoverTemporaries(dir.file("absent")), 0);
}

TEST(Strings, SplitKeepsInnerEmptyPartsButNotAnEmptyTail) {
  struct Case {
    std::string text, delimiter;
    std::vector<std::string> parts;
  } cases[] = {
      {"1_2_3", "_", {"1", "2", "3"}},
      {"1_2_", "_", {"1", "2"}},
      {"_1", "_", {"", "1"}},
      {"abc", "_", {"abc"}},
      {"", "_", {}},
      {"a::b", "::", {"a", "b"}},
      {"a__b", "_", {"a", "", "b"}},
      {"abc", "", {}},
  };
  // splitString clears parts and returns their count. A leading or inner delimiter yields an empty
  // part, a trailing one does not, and empty text or an empty delimiter yields no parts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> parts{"stale"};
    EXPECT_EQ(splitString(c.text, c.delimiter, parts), static_cast<int>(c.parts.size()));
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(Strings, DurationAndSizeTexts) {
  EXPECT_EQ(formatDuration(0), "00:00:00");
  EXPECT_EQ(formatDuration(3599), "00:59:59");
  // Hours are not wrapped at 24.
  EXPECT_EQ(formatDuration(3600 * 27 + 61), "27:01:01");
  // Sizes print with a leading space and two decimals: 1536 gives " 1.50KB", 1048576 already gives
  // M, and 5368709120 gives G, both without a B.
  EXPECT_EQ(formatSize(0), " 0.00KB");
  EXPECT_EQ(formatSize(1536), " 1.50KB");
  EXPECT_EQ(formatSize(1048576), " 1.00M");
  EXPECT_EQ(formatSize(5368709120LL), " 5.00G");
}

TEST(MoveFile, ReplacesTargetAndReportsFailure) {
  TempFolder dir;
  ASSERT_TRUE(writeWholeFile(dir.file("a"), "new"));
  ASSERT_TRUE(writeWholeFile(dir.file("b"), "old"));
  // The target is replaced and the source no longer exists.
  ASSERT_TRUE(moveFileReplacing(dir.file("a"), dir.file("b")));
  std::string text;
  ASSERT_TRUE(readWholeFile(dir.file("b"), text));
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(fileExists(dir.file("a")));
  std::string error;
  // Moving the now-absent a fails, and the error text names the target path.
  EXPECT_FALSE(moveFileReplacing(dir.file("a"), dir.file("c"), &error));
  EXPECT_NE(error.find(dir.file("c")), std::string::npos);
}

}  // namespace
}  // namespace arden
