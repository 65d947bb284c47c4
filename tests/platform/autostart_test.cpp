#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/font_folder.h"
#include "platform_test_util.h"

namespace arden {
namespace {

using testing::TempFolder;

TEST(AutostartTest, EntryRoundTripsAwkwardPaths) {
  const char* paths[] = {
      "/home/u/Ardenvale/launcher.exe",
      "/home/u/Arden vale/launcher.exe",
      "/home/u/a\"b`c$d\\e%f/launcher.exe",
      "/home/u/下载/launcher.exe",
  };
  TempFolder folder;
  const std::string autostart = folder / "config/autostart";
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(writeAutostartEntry(autostart, "QEVLauncher", path));
    EXPECT_EQ(readAutostartEntry(autostart, "QEVLauncher"), path);
  }
  EXPECT_TRUE(std::filesystem::exists(autostart + "/QEVLauncher.desktop"));
  EXPECT_TRUE(removeAutostartEntry(autostart, "QEVLauncher"));
  EXPECT_EQ(readAutostartEntry(autostart, "QEVLauncher"), "");
  EXPECT_TRUE(removeAutostartEntry(autostart, "QEVLauncher"));  // already gone
}

TEST(AutostartTest, ExecQuotingFollowsTheDesktopEntryRules) {
  EXPECT_EQ(quoteExecArgument("/a b/c"), "\"/a b/c\"");
  EXPECT_EQ(quoteExecArgument("/a$b"), "\"/a\\\\$b\"");
  EXPECT_EQ(quoteExecArgument("/50%"), "\"/50%%\"");
  EXPECT_EQ(firstExecArgument("/usr/bin/x --flag"), "/usr/bin/x");
  EXPECT_EQ(firstExecArgument("\"/a b/c\" %u"), "/a b/c");
}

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
