// The skin author's tools, through the arden command as a skin author runs it.

#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ui_test_support.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// Exit status of one tool run plus its combined stdout and stderr. code stays -1 when the pipe
// could not be opened or the child did not exit normally, so a test can tell that case from any
// real exit code.
struct CommandResult {
  int code = -1;
  std::string out;
};

// args are pasted into a shell command line as they stand, so every path passed in must already be
// free of spaces and shell characters. The 2>&1 suffix merges stderr into the captured text, so
// failure messages land in out. The pipe is drained in 4096-byte chunks before pclose, so the
// child never blocks on a full pipe.
CommandResult arden(const std::string& args) {
  std::string cmd = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden " + args + " 2>&1";
  CommandResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    r.out.append(buf.data(), n);
  int status = pclose(p);
  // pclose returns a wait status rather than an exit code. Only a normal exit yields WEXITSTATUS;
  // a child ended by a signal maps to -1, like a failed popen.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Gives each test an empty private folder for fixtures and rendered output, removed again in
// TearDown.
class SkinToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep the folder apart from parallel test processes and from other
    // tests in the same binary. remove_all runs first to clear anything a crashed earlier run of
    // the same test left behind.
    dir_ = fs::path(::testing::TempDir()) /
           ("skin_tools_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void write(const fs::path& p, const std::string& text) {
    // Writes through a temporary stream in binary mode, so the bytes land unchanged. A failure to
    // open the file is not reported.
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

// Returns {-1, -1} when the file is missing or is not a PNG, so a failed render shows up as a size
// mismatch instead of a crash. cairo hands back an error surface rather than null, and that
// surface is still destroyed.
UiSize pngSize(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  UiSize size{-1, -1};
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
    size = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  cairo_surface_destroy(s);
  return size;
}

TEST_F(SkinToolsTest, RendersFromAZipPackageAndAFolder) {
  std::string zip = testing::makeZip(testing::readTree(testing::sampleSkinFolder()));
  write(dir_ / "resources.zip", zip);
  std::string png = (dir_ / "zip.png").string();
  CommandResult r = arden("skin render " + (dir_ / "resources.zip").string() +
                          " sample/skin.xml --lang th --out " + png);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(pngSize(png), (UiSize{640, 420}));
  std::string scaled = (dir_ / "scaled.png").string();
  r = arden("skin render " + testing::sampleSkinFolder() +
            " sample/skin.xml --lang ar --scale 150 --out " + scaled);
  ASSERT_EQ(r.code, 0) << r.out;
  // The scale argument is a percentage: at 150 each side of the 640 by 420 default grows by half,
  // giving 960 by 630.
  EXPECT_EQ(pngSize(scaled), (UiSize{960, 630}));
}

TEST_F(SkinToolsTest, RenderRejectsBadCommandLinesAndMissingLayouts) {
  std::string skin = testing::sampleSkinFolder();
  std::string png = (dir_ / "x.png").string();
  // Exit code 2 marks a bad command line. The cases are a missing --lang, a missing layout
  // argument, a scale of 5 (150 is accepted above) and an unknown subcommand. --help succeeds with
  // 0.
  EXPECT_EQ(arden("skin render " + skin + " sample/skin.xml --out " + png).code, 2);
  EXPECT_EQ(arden("skin render " + skin + " --lang en --out " + png).code, 2);
  EXPECT_EQ(
      arden("skin render " + skin + " sample/skin.xml --lang en --out " + png + " --scale 5").code,
      2);
  EXPECT_EQ(arden("skin frobnicate").code, 2);
  EXPECT_EQ(arden("skin --help").code, 0);
  CommandResult r = arden("skin render " + skin + " nowhere/skin.xml --lang en --out " + png);
  // A well-formed command whose layout cannot be found fails with 1 rather than 2, and the message
  // names the requested layout path.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("nowhere/skin.xml"), std::string::npos) << r.out;
  // A package file that is not a ZIP archive is likewise a failed run (exit 1), not a usage error.
  write(dir_ / "not.zip", "not a zip");
  EXPECT_EQ(arden("skin render " + (dir_ / "not.zip").string() +
                  " sample/skin.xml --lang en --out " + png)
                .code,
            1);
}

TEST_F(SkinToolsTest, CheckPassesTheSampleAndReportsEveryKindOfProblem) {
  CommandResult clean = arden("skin check --generic " + testing::sampleSkinFolder());
  // The untouched sample must pass, with a summary line that counts layouts, language tables and
  // zero problems.
  EXPECT_EQ(clean.code, 0) << clean.out;
  EXPECT_NE(clean.out.find("3 layouts, 4 language tables, 0 problems"), std::string::npos)
      << clean.out;

  // The faults are planted in a copy, so the shared sample data stays intact for other tests.
  fs::copy(testing::sampleSkinFolder(), dir_ / "skin", fs::copy_options::recursive);
  fs::path theme = dir_ / "skin/resources/themes/default";
  std::string layout = read(theme / "sample/skin.xml");
  // A single substitution next to the title_gap control plants several faults at once: an unknown
  // attribute, an unknown element, a missing image, an undefined class and colour, and a text id
  // that only the layout uses.
  layout = std::regex_replace(layout, std::regex("<Control name=\"title_gap\"/>"),
                              "<Control name=\"title_gap\" blink=\"true\"/><Marquee/>"
                              "<Label name=\"x\" bkimage=\"nothere.png\" class=\"noclass\" "
                              "normaltextcolor=\"nocolour\" textid=\"STRING_ONLY_IN_LAYOUT\"/>");
  write(theme / "sample/skin.xml", layout);
  std::string th = read(dir_ / "skin/resources/lang/th.ini");
  // Deleting the STRING_START_GAME line from the Thai table makes that table lack an id the
  // layouts use. It is expected to be reported twice: once as a use and once as a missing entry.
  write(dir_ / "skin/resources/lang/th.ini",
        std::regex_replace(th, std::regex("STRING_START_GAME=[^\n]*\n"), ""));
  // Broken as a ZIP package too: the checker reads both forms.
  std::string zip = testing::makeZip(testing::readTree((dir_ / "skin").string()));
  write(dir_ / "broken.zip", zip);
  // The same set of problems, with exit code 1, must be found both in the folder and in the ZIP
  // built from it.
  for (std::string target : {(dir_ / "skin").string(), (dir_ / "broken.zip").string()}) {
    SCOPED_TRACE(target);
    CommandResult r = arden("skin check --generic " + target);
    EXPECT_EQ(r.code, 1);
    for (const char* expected :
         {"blink", "unknown element Marquee", "missing image", "nothere.png",
          "unknown class \"noclass\"", "unknown colour \"nocolour\"",
          "en.ini: id STRING_ONLY_IN_LAYOUT used by", "th.ini: id STRING_START_GAME used by",
          "th.ini: lacks id STRING_START_GAME"}) {
      EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace ui
