// The real launcher's first window on a private X server, compared with what the skin package
// draws for the same window: the start-up must build the window for the launcher's channel.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "shell_test_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace arden::test {
namespace {

constexpr int kCommandTimeoutMs = 60000;

// The age badge: 44 x 52 at 48 px from the right edge and 46 px from the top.
bool cropBadge(const std::string& picture, const std::string& out) {
  return runCommand(
             {"convert", picture, "-gravity", "NorthEast", "-crop", "44x52+48+46", "+repage", out},
             kCommandTimeoutMs) == 0;
}

// Pixels that differ by more than a few percent between two pictures of the same size.
long differingPixels(const std::string& a, const std::string& b, const std::string& scratch) {
  const std::string report = scratch + ".txt";
  // compare writes the count to stderr; exit 1 only means "different".
  const int code = runCommand({"compare", "-metric", "AE", "-fuzz", "6%", a, b, "null:"},
                              kCommandTimeoutMs, report);
  if (code != 0 && code != 1)
    return -1;
  return std::atol(readFile(report).c_str());
}

TEST(LauncherWindowTest, TheChannelsAgeBadgeIsShownAtStartUp) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << "Xvfb could not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  LauncherSandbox box;
  ChildProcess launcher;
  ASSERT_TRUE(launcher.start({box.launcherPath()}, box.root() + "/launcher.out"));
  ASSERT_TRUE(waitUntil(mainWindowViewable)) << readFile(box.root() + "/launcher.out");

  // What the skin draws for the launcher's channel, and for a channel without the badge.
  const std::string withBadge = box.root() + "/cn.png";
  const std::string without = box.root() + "/none.png";
  ASSERT_EQ(runCommand({ARDEN_TOOL, "skin", "render", ARDEN_SKIN_PACKAGE, "main/skin.xml", "--lang",
                        "zh_CN", "--channel", "CN", "--out", withBadge},
                       kCommandTimeoutMs),
            0);
  ASSERT_EQ(runCommand({ARDEN_TOOL, "skin", "render", ARDEN_SKIN_PACKAGE, "main/skin.xml", "--lang",
                        "zh_CN", "--channel", "JP", "--out", without},
                       kCommandTimeoutMs),
            0);
  const std::string shot = box.root() + "/shot.png";
  // The first frames may still be on their way; the badge is in place once the window settled.
  long fromBadge = -1, fromBare = -1;
  waitUntil(
      [&] {
        if (runCommand({"import", "-window", "Launcher", shot}, kCommandTimeoutMs) != 0)
          return false;
        for (const std::string& p : {shot, withBadge, without})
          if (!cropBadge(p, p + ".badge.png"))
            return false;
        fromBadge = differingPixels(shot + ".badge.png", withBadge + ".badge.png", shot + ".a");
        fromBare = differingPixels(shot + ".badge.png", without + ".badge.png", shot + ".b");
        return fromBadge >= 0 && fromBadge * 10 < 44 * 52;
      },
      30000);
  // Nearly every pixel as drawn with the badge, and clearly not the bare key art.
  EXPECT_GE(fromBadge, 0);
  EXPECT_LT(fromBadge * 10, 44 * 52) << "badge area differs from the badge in " << fromBadge;
  EXPECT_GT(fromBare * 3, 44 * 52) << "badge area equals the bare key art but " << fromBare;

  launcher.signal(SIGTERM);
  EXPECT_EQ(launcher.wait(kCommandTimeoutMs), 0);
}

}  // namespace
}  // namespace arden::test
