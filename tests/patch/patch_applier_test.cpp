// Both appliers on hand-made patches: the edge cases of the format, hostile inputs, the in-memory
// diagnostics, cancellation and busy files.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "patch/patch_applier.h"
#include "patch/patch_format.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

// Sixteen bytes used as the old file by every test in this fixture; the hand-made cases count
// offsets into it, so position 10 is 'a' and position 14 is 'e'.
const std::string kOld = "0123456789abcdef";

class Applier : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(dir.file("old"), kOld); }

  // Applies with both variants; returns the streaming result and leaves the outputs in new1/new2.
  int applyBoth(const std::string& patchPath, int& inMemory, int& detail) {
    ::testing::internal::CaptureStdout();
    // Stdout is captured around the in-memory call only, since that variant prints its diagnostics
    // there; the streaming variant reports through its return value and the detail out-parameter
    // instead.
    inMemory = applyPatchInMemory(dir.file("old"), dir.file("new1"), patchPath);
    stdoutText = ::testing::internal::GetCapturedStdout();
    return applyPatchStreaming(dir.file("old"), dir.file("new2"), patchPath, detail);
  }

  // Each test gets a fresh fixture, so the folder starts out holding only old.
  TempDir dir;
  std::string stdoutText;
};

TEST_F(Applier, HandMadePatchesGiveTheExpectedBytes) {
  struct Case {
    const char* name;
    std::vector<PatchTriple> control;
    std::string diff, extra, expected;
  };
  // Each diff byte is added to the old byte at the current old position, so old "0123" plus four
  // 0x01 bytes gives "1234".
  const std::string d4("\x01\x01\x01\x01", 4);
  // Triples read as {x, y, z}: x diff bytes, then y extra bytes, then z added to the old position.
  // In "diff, extra, then skip forward", {2,1,8} gives "12" and "-" and moves the old position
  // from 2 to 10, and {2,0,0} turns "ab" into "bc". In the straddling case, "ef" at 14 becomes
  // "fg", while positions 16 and 17 lie past old, so their diff bytes pass through as 0x01. In the
  // last case the new size of 1 is reached after one triple, so the rest is never read.
  const Case cases[] = {
      {"extra block only, old ignored", {{0, 5, 0}}, "", "hello", "hello"},
      {"diff adds to old bytes", {{4, 0, 0}}, d4, "", "1234"},
      {"negative z rereads the old file", {{4, 0, -4}, {4, 0, 0}}, d4 + d4, "", "12341234"},
      {"diff, extra, then skip forward", {{2, 1, 8}, {2, 0, 0}}, d4, "-", "12-bc"},
      {"old position past the end adds nothing", {{0, 0, 100}, {3, 0, 0}}, "xyz", "", "xyz"},
      {"old position before the start",
       {{0, 0, -2}, {4, 0, 0}},
       d4,
       "",
       "\x01\x01"
       "12"},
      {"run straddling the end of old", {{0, 0, 14}, {4, 0, 0}}, d4, "", "fg\x01\x01"},
      {"empty new file", {}, "", "", ""},
      {"unused triples and bytes are ignored", {{1, 0, 0}, {5, 5, 5}}, d4, "zz", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The declared new size is the expected length, so the patch asks for exactly the bytes the
    // test compares.
    const std::string patch =
        container(innerPatch(c.control, c.diff, c.extra, int64_t(c.expected.size())));
    writeFile(dir.file("p.patch"), patch);
    // Starting at -5 shows that each variant really wrote its result.
    int inMemory = -5, detail = -5;
    EXPECT_EQ(0, applyBoth(dir.file("p.patch"), inMemory, detail));
    EXPECT_EQ(0, inMemory);
    EXPECT_EQ(0, detail);
    // A successful in-memory apply prints nothing.
    EXPECT_EQ("", stdoutText);
    EXPECT_EQ(c.expected, readFile(dir.file("new1")));
    EXPECT_EQ(c.expected, readFile(dir.file("new2")));
  }
}

// The streaming variant reads the patch through its own buffers: a control block far larger than
// them, and bytes after the compressed stream (which are not part of the patch).
TEST_F(Applier, LongControlBlockAndTrailingBytes) {
  // Each {1,1,-1} triple turns old[0] into '1', copies one 'e' and steps back to position 0. So
  // 20000 triples give 40000 bytes of "1e" from a 480000-byte control block of 24-byte triples.
  const int kTriples = 20000;
  std::vector<PatchTriple> control(kTriples, PatchTriple{1, 1, -1});
  std::string expected;
  for (int i = 0; i < kTriples; ++i)
    expected += "1e";
  const std::string inner = innerPatch(control, std::string(kTriples, '\x01'),
                                       std::string(kTriples, 'e'), int64_t(expected.size()));
  // Both variants must ignore the bytes after the container.
  writeFile(dir.file("p.patch"), container(inner) + "trailing bytes");
  int inMemory = -5, detail = -5;
  EXPECT_EQ(0, applyBoth(dir.file("p.patch"), inMemory, detail));
  EXPECT_EQ(0, inMemory);
  EXPECT_EQ(0, detail);
  // EXPECT_TRUE keeps a failure from printing two 40000-byte strings.
  EXPECT_TRUE(expected == readFile(dir.file("new1")));
  EXPECT_TRUE(expected == readFile(dir.file("new2")));
}

TEST_F(Applier, HostileFixturesFailWithoutStrayFiles) {
  struct Case {
    const char* file;
    int result;
    int detail;
  };
  // Each fixture pairs a streaming result with a detail code; the in-memory variant is expected to
  // return -1 for every one of them.
  const Case cases[] = {
      {"truncated_header", -1, kPatchDetailNoSystemError},
      {"short_compressed", -1, kPatchDetailNoSystemError},
      {"zlib_garbage", -1, kPatchDetailNoSystemError},
      {"n_huge", -1, kPatchDetailNoSystemError},
      {"n_zero", -1, kPatchDetailNoSystemError},
      {"n_smaller", -1, kPatchDetailNoSystemError},
      {"n_larger", -1, kPatchDetailNoSystemError},
      {"truncated_stream", -1, kPatchDetailNoSystemError},
      {"truncated_file", -1, kPatchDetailNoSystemError},
      {"inner_short", -2, kPatchDetailBadHeader},
      {"bsdiff40_magic", -2, kPatchDetailBadHeader},
      {"negative_x_header", -2, kPatchDetailBadHeader},
      {"negative_z_header", -2, kPatchDetailBadHeader},
      {"control_past_end", -8, 0},
      {"diff_past_end", -9, 0},
      {"control_exhausted", -12, -1},
      {"control_runs_past_block", -12, -1},
      {"triple_negative_x", -12, -2},
      {"triple_negative_y", -12, -2},
      {"x_past_new", -12, -2},
      {"diff_runs_out", -12, -3},
      {"y_past_new", -12, -4},
      {"extra_runs_out", -12, -5},
      {"huge_z", -12, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    int inMemory = 0, detail = 0;
    const std::string path = std::string(ARDEN_TEST_DATA) + "/patch/hostile/" + c.file + ".patch";
    EXPECT_EQ(c.result, applyBoth(path, inMemory, detail));
    EXPECT_EQ(c.detail, detail);
    EXPECT_EQ(-1, inMemory);
    // Only old remaining, unchanged, shows that neither variant left a new or partial file behind,
    // whichever step failed.
    EXPECT_EQ((std::vector<std::string>{"old"}), dir.entries());
    EXPECT_EQ(kOld, readFile(dir.file("old")));
  }
}

TEST_F(Applier, FarAwayOldPositionIsHarmless) {
  int inMemory = 0, detail = 0;
  EXPECT_EQ(0,
            applyBoth(std::string(ARDEN_TEST_DATA) + "/patch/hostile/old_position_far_away.patch",
                      inMemory, detail));
  EXPECT_EQ(0, inMemory);
  // Both variants succeed and write four zero bytes.
  EXPECT_EQ(std::string(4, '\0'), readFile(dir.file("new2")));
  EXPECT_EQ(std::string(4, '\0'), readFile(dir.file("new1")));
}

TEST_F(Applier, IgnoredBitsOfValuesAreIgnored) {
  int inMemory = 0, detail = 0;
  // The corpus patch carries bits that value decoding drops, as PatchFormat.ValueEncoding shows,
  // and still applies to "1234XY".
  EXPECT_EQ(0, applyBoth(std::string(ARDEN_TEST_DATA) + "/patch/corpus/ignored_high_bits.patch",
                         inMemory, detail));
  EXPECT_EQ(0, inMemory);
  EXPECT_EQ("1234XY", readFile(dir.file("new1")));
  EXPECT_EQ("1234XY", readFile(dir.file("new2")));
}

TEST_F(Applier, InMemoryDiagnostics) {
  const std::string hostile = std::string(ARDEN_TEST_DATA) + "/patch/hostile/";
  struct Case {
    std::string patch;
    std::string oldPath;
    std::string newPath;
    std::string expected;
  };
  const std::string good = dir.file("good.patch");
  // This patch writes "ok" from its extra block alone, so old's content does not matter and the
  // failures below come only from file access.
  writeFile(good, container(innerPatch({{0, 2, 0}}, "", "ok", 2)));
  // Stdout is compared whole: where a step fails, its message and the closing "bapatch failed:"
  // appear back to back, exactly as these strings spell them.
  const Case cases[] = {
      {hostile + "inner_short.patch", dir.file("old"), dir.file("n"),
       "fread(" + hostile + "inner_short.patch)"},
      {hostile + "bsdiff40_magic.patch", dir.file("old"), dir.file("n"), "Corrupt patch\n"},
      {good, dir.file("absent"), dir.file("n"), "old file: " + dir.file("absent")},
      {hostile + "control_past_end.patch", dir.file("old"), dir.file("n"),
       "fseeko(" + hostile + "control_past_end.patch, 1032)bapatch failed:"},
      {hostile + "diff_past_end.patch", dir.file("old"), dir.file("n"),
       "fseeko(" + hostile + "diff_past_end.patch, 1056)bapatch failed:"},
      {hostile + "y_past_new.patch", dir.file("old"), dir.file("n"),
       "Corrupt patch\nbapatch failed:"},
      {good, dir.file("old"), dir.file("no/such/folder/n"),
       "failed to write new file: " + dir.file("no/such/folder/n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, applyPatchInMemory(c.oldPath, c.newPath, c.patch));
    EXPECT_EQ(c.expected, ::testing::internal::GetCapturedStdout());
  }
}

TEST_F(Applier, StreamingReportsMissingFilesWithTheSystemError) {
  const std::string good = dir.file("good.patch");
  writeFile(good, container(innerPatch({{0, 2, 0}}, "", "ok", 2)));
  int detail = 0;
  // Each stage has its own code: -1 when the patch cannot be opened, -3 when old cannot be opened
  // (missing or a folder), -4 when new cannot be created; detail carries the errno each time.
  EXPECT_EQ(-1, applyPatchStreaming(dir.file("old"), dir.file("n"), dir.file("none"), detail));
  EXPECT_EQ(ENOENT, detail);
  EXPECT_EQ(-3, applyPatchStreaming(dir.file("none"), dir.file("n"), good, detail));
  EXPECT_EQ(ENOENT, detail);
  EXPECT_EQ(-3, applyPatchStreaming(dir.path(), dir.file("n"), good, detail));
  EXPECT_EQ(EISDIR, detail);
  EXPECT_EQ(-4, applyPatchStreaming(dir.file("old"), dir.file("x/y/n"), good, detail));
  EXPECT_EQ(ENOENT, detail);
  // None of these failures leaves a file n behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("n")));
}

TEST_F(Applier, FailureKeepsAnEarlierNewFile) {
  writeFile(dir.file("new2"), "previous content");
  int detail = 0;
  const std::string path = std::string(ARDEN_TEST_DATA) + "/patch/hostile/extra_runs_out.patch";
  EXPECT_EQ(-12, applyPatchStreaming(dir.file("old"), dir.file("new2"), path, detail));
  // A failed apply must leave an existing new file with its previous content.
  EXPECT_EQ("previous content", readFile(dir.file("new2")));
}

TEST_F(Applier, QuitRequestStopsTheStreamingVariant) {
  // One diff run longer than a piece: the flag is seen before the second piece.
  const int64_t longRun = kPatchPieceSize + 4096;
  std::string longDiff(size_t(longRun), '\0');
  struct Case {
    const char* name;
    std::string inner;
    int detail;
  };
  const Case cases[] = {
      {"long diff run", innerPatch({{longRun, 0, 0}}, longDiff, "", longRun), -3},
      {"short runs", innerPatch({{2, 1, 0}, {1, 0, 0}}, "abc", "d", 4), -6},
  };
  // The flag is already set when each call starts, so both patches must stop with -12; the detail
  // differs between them, -3 for the long run and -6 for the short runs.
  std::atomic<bool> quit{true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("p.patch"), container(c.inner));
    int detail = 0;
    EXPECT_EQ(-12, applyPatchStreaming(dir.file("old"), dir.file("n"), dir.file("p.patch"), detail,
                                       &quit));
    EXPECT_EQ(c.detail, detail);
    EXPECT_FALSE(std::filesystem::exists(dir.file("n")));
  }
  // p.patch still holds the short-runs patch, so success here shows that the flag alone made the
  // calls above stop.
  quit = false;
  int detail = 0;
  EXPECT_EQ(
      0, applyPatchStreaming(dir.file("old"), dir.file("n"), dir.file("p.patch"), detail, &quit));
}

// Permission denied stands in for a file someone else holds: it clears while the applier waits.
// Returns a bit mask of the checks that failed.
int busyScenario(const TempDir& dir) {
  // Old "01" plus two 0x01 diff bytes gives "12".
  writeFile(dir.file("p.patch"), container(innerPatch({{2, 0, 0}}, "\x01\x01", "", 2)));
  ::chmod(dir.file("old").c_str(), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::chmod(dir.file("old").c_str(), 0644);
  });
  int detail = 0;
  const int rc = applyPatchStreaming(dir.file("old"), dir.file("n"), dir.file("p.patch"), detail);
  // Joining before the checks keeps the thread's chmod from landing after the second chmod and
  // making old readable again.
  release.join();
  // Bits 1, 2, 4 and 8 mark the failed checks, so a child process can hand the result back as its
  // exit status.
  int failed = 0;
  failed |= rc == 0 ? 0 : 1;
  failed |= readFile(dir.file("n")) == "12" ? 0 : 2;
  ::chmod(dir.file("old").c_str(), 0);
  failed |= applyPatchStreaming(dir.file("old"), dir.file("n2"), dir.file("p.patch"), detail) == -3
                ? 0
                : 4;
  failed |= detail == EACCES ? 0 : 8;
  return failed;
}

TEST_F(Applier, BusyOldFileIsRetried) {
  if (::geteuid() != 0) {
    EXPECT_EQ(0, busyScenario(dir));
    return;
  }
  // Permissions do not bind root: run the scenario in a child that gives root up.
  constexpr uid_t kNobody = 65534;
  // The folder and old pass to the unprivileged user, so the child can chmod old and create n and
  // n2 there.
  ASSERT_EQ(0, ::chown(dir.path().c_str(), kNobody, kNobody));
  ASSERT_EQ(0, ::chown(dir.file("old").c_str(), kNobody, kNobody));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is set first, because once the uid is dropped the setgid call would be refused.
    // busyScenario returns at most 15, so exit code 100 marks a failed privilege drop.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(100);
    ::_exit(busyScenario(dir));
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // The child must exit normally with status 0, meaning every check passed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace arden
