/*
 * Tests that startProcess hands each argument to the child unchanged and with no shell between,
 * applies the working folder and names a missing program in its error. It also tests that only web
 * addresses count as openable links, and that openLink passes such an address to the opener as
 * exactly one argument. The child is the peer program's "args" mode, which writes each argument
 * and then its working folder, one per line.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/open_link.h"
#include "platform_test_util.h"

namespace arden {
namespace {

using testing::TempFolder;
using testing::waitFor;

// A missing or unreadable file gives an empty list; getline drops each newline.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(ProcessTest, ArgumentsReachTheChildWholeAndTheWorkingFolderApplies) {
  TempFolder folder;
  const std::string out = folder / "args.txt";
  // A space, a quote, a command substitution, a semicolon and an empty string: a shell would
  // split, drop or run these, so each must come back as its own line.
  const std::vector<std::string> args = {"/games/Ardenvale Game/TORV.exe", "a\"b", "$(touch x)",
                                         "semi;colon", ""};
  // The peer's "args" mode takes the output file first and echoes only what follows it.
  std::vector<std::string> all = {"args", out};
  all.insert(all.end(), args.begin(), args.end());
  ProcessOptions options;
  options.workingFolder = folder.path();
  pid_t pid = 0;
  std::string error;
  ASSERT_TRUE(startProcess(PLATFORM_PEER, all, options, &pid, &error)) << error;
  EXPECT_EQ(waitProcess(pid), 0);
  std::vector<std::string> expected = args;
  // The peer reports getcwd, which resolves symbolic links, so the folder is compared in canonical
  // form.
  expected.push_back(std::filesystem::canonical(folder.path()).string());
  EXPECT_EQ(readLines(out), expected);
  // "x" would appear in the working folder only if "$(touch x)" had been run by a shell.
  EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

TEST(ProcessTest, MissingProgramIsReportedByName) {
  pid_t pid = 0;
  std::string error;
  EXPECT_FALSE(startProcess("/nonexistent/TORV.exe", {}, {}, &pid, &error));
  EXPECT_NE(error.find("/nonexistent/TORV.exe"), std::string::npos);
}

TEST(OpenLinkTest, OnlyWebAddressesAreOpenable) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.org/forum", true},
      {"HTTP://example.org", true},
      {"http://", false},
      {"https:///path", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"-https://x", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isOpenableLink(c.url), c.ok);
  }
}

TEST(OpenLinkTest, OpenerGetsTheAddressAsOneArgument) {
  TempFolder folder;
  const std::string out = folder / "opened.txt";
  const std::string opener = folder / "opener.sh";
  {
    std::ofstream script(opener);
    // The script writes the argument count and the first argument to a temporary name and then
    // moves it, so the output file appears only once it is complete.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out << ".tmp'\nmv '" << out
           << ".tmp' '" << out << "'\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // With &, $( ), ; and ? in it, the expected count "1" shows the address arrived as a single
  // argument.
  const std::string url = "https://example.org/a?b=1&c=$(id);x";
  ASSERT_TRUE(openLink(url, opener));
  // The opener may still be running when openLink returns, so the file is polled for.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out); }));
  EXPECT_EQ(readLines(out), (std::vector<std::string>{"1", url}));
  EXPECT_FALSE(openLink("file:///etc/passwd", opener));
}

}  // namespace
}  // namespace arden
