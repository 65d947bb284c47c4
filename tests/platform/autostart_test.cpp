/*
 * Tests the autostart helpers that write, read back and remove a named desktop entry in a folder,
 * quote a path for its Exec key and read the first argument back, and pick the autostart and user
 * font folders from the XDG variables and HOME. Paths with blanks, shell characters, non-ASCII
 * text and reserved characters must survive a write and read round trip unchanged.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/font_folder.h"
#include "platform_test_util.h"

namespace arden {
namespace {

using testing::TempFolder;

// Reads the entry's raw text so the exact Exec line can be checked.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AutostartTest, EntryRoundTripsAwkwardPaths) {
  const char* paths[] = {
      "/home/u/Ardenvale/launcher.exe",
      "/home/u/Arden vale/launcher.exe",
      "/home/u/a\"b`c$d\\e%f/launcher.exe",
      "/home/u/下载/launcher.exe",
  };
  TempFolder folder;
  // The config/autostart subfolder is passed before it exists, so the writer must be able to
  // create it.
  const std::string autostart = folder / "config/autostart";
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(writeAutostartEntry(autostart, "QEVLauncher", path));
    // Each write replaces the same entry, and reading it back must give the original path exactly.
    EXPECT_EQ(readAutostartEntry(autostart, "QEVLauncher"), path);
  }
  EXPECT_TRUE(std::filesystem::exists(autostart + "/QEVLauncher.desktop"));
  EXPECT_TRUE(removeAutostartEntry(autostart, "QEVLauncher"));
  EXPECT_EQ(readAutostartEntry(autostart, "QEVLauncher"), "");
  // Removing an entry that is already gone still reports success.
  EXPECT_TRUE(removeAutostartEntry(autostart, "QEVLauncher"));  // already gone
}

TEST(AutostartTest, ExecQuotingFollowsTheDesktopEntryRules) {
  EXPECT_EQ(quoteExecArgument("/a b/c"), "\"/a b/c\"");
  // Escaping takes two layers: the quoting rule puts a backslash before $, and the string rule
  // doubles that backslash, so /a$b is written as "/a\\$b".
  EXPECT_EQ(quoteExecArgument("/a$b"), "\"/a\\\\$b\"");
  // A percent sign is doubled so it is not read as a field code.
  EXPECT_EQ(quoteExecArgument("/50%"), "\"/50%%\"");
  EXPECT_EQ(firstExecArgument("/usr/bin/x --flag"), "/usr/bin/x");
  // Quotes are removed and a trailing field code such as %u is not part of the first argument.
  EXPECT_EQ(firstExecArgument("\"/a b/c\" %u"), "/a b/c");
}

TEST(AutostartTest, ExecLineEscapesEveryCharacterTheEntryRulesReserve) {
  struct Case {
    const char* what;
    std::string path;
    std::string exec;  // the Exec value as written to the file
  } cases[] = {
      {"percent", "/g/100%/l", "\"/g/100%%/l\""},
      {"field code look-alike", "/g/%u/l", "\"/g/%%u/l\""},
      {"backslash", "/g/a\\b", "\"/g/a\\\\\\\\b\""},
      {"double quote", "/g/a\"b", "\"/g/a\\\\\"b\""},
      {"backtick and dollar", "/g/`x`$y", "\"/g/\\\\`x\\\\`\\\\$y\""},
      {"single quote and blanks", "/g/it's here", "\"/g/it's here\""},
      {"line feed", "/g/a\nb", "\"/g/a\\nb\""},
      {"tab", "/g/a\tb", "\"/g/a\\tb\""},
      {"carriage return", "/g/a\rb", "\"/g/a\\rb\""},
      {"shell characters", "/g/a;b|c&d>e<f*g?h#i(j)~", "\"/g/a;b|c&d>e<f*g?h#i(j)~\""},
  };
  TempFolder folder;
  const std::string autostart = folder / "autostart";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(quoteExecArgument(c.path), c.exec);
    ASSERT_TRUE(writeAutostartEntry(autostart, "QEVLauncher", c.path));
    const std::string text = readWhole(autostart + "/QEVLauncher.desktop");
    // The Exec value must sit on a line of its own, bounded by line feeds.
    EXPECT_NE(text.find("\nExec=" + c.exec + "\n"), std::string::npos) << text;
    // Every byte of the file is either a line feed or at least 0x20, so no raw control character
    // is left in it.
    for (char ch : text)
      EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
    EXPECT_EQ(readAutostartEntry(autostart, "QEVLauncher"), c.path);
  }
  // A control character a desktop entry cannot express: nothing is written.
  ASSERT_TRUE(removeAutostartEntry(autostart, "QEVLauncher"));
  // 0x01, an escape sequence and DEL have no escape in a desktop entry, so each write fails.
  for (const char* path : {"/g/a\x01/b", "/g/a\x1b[0mb", "/g/a\x7f"}) {
    EXPECT_FALSE(writeAutostartEntry(autostart, "QEVLauncher", path));
    EXPECT_FALSE(std::filesystem::exists(autostart + "/QEVLauncher.desktop"));
  }
}

// The test sets these variables for the whole process and does not restore them.
TEST(AutostartTest, FoldersFollowTheXdgVariables) {
  struct Case {
    const char* config;
    const char* data;
    const char* home;
    const char* autostart;
    const char* fonts;
  } cases[] = {
      {"/cfg", "/data", "/home/u", "/cfg/autostart", "/data/fonts"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/autostart", "/home/u/.local/share/fonts"},
      {"relative", "relative", "/home/u", "/home/u/.config/autostart",
       "/home/u/.local/share/fonts"},
      {nullptr, nullptr, nullptr, "", ""},
  };
  auto set = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.autostart);
    set("XDG_CONFIG_HOME", c.config);
    set("XDG_DATA_HOME", c.data);
    set("HOME", c.home);
    EXPECT_EQ(defaultAutostartFolder(), c.autostart);
    EXPECT_EQ(userFontFolder(), c.fonts);
  }
}

}  // namespace
}  // namespace arden
