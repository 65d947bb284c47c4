// The real launcher's first window on a private X server, compared with what the skin package
// draws for the same window: the start-up must build the window for the launcher's channel.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// One picture of the window's _NET_WM_ICON: width, height and ARGB pixels.
struct WmIcon {
  long width = 0;
  long height = 0;
  std::vector<uint32_t> argb;
};

// The icon the desktop reads for the window, as xprop prints every cardinal of it.
std::vector<WmIcon> windowIcons(const std::string& scratch) {
  std::vector<WmIcon> icons;
  const std::string out = scratch + "/xprop.txt";
  if (runCommand({"xprop", "-len", "4000000", "-name", "Launcher", "-notype", "-f", "_NET_WM_ICON",
                  "32c", "=$0+\n", "_NET_WM_ICON"},
                 kCommandTimeoutMs, out) != 0)
    return icons;
  std::string text = readFile(out);
  const size_t eq = text.find('=');
  if (eq == std::string::npos)
    return icons;
  std::replace(text.begin(), text.end(), ',', ' ');
  std::istringstream numbers(text.substr(eq + 1));
  std::vector<unsigned long> values;
  unsigned long v = 0;
  while (numbers >> v)
    values.push_back(v);
  for (size_t at = 0; at + 2 <= values.size();) {
    WmIcon icon{static_cast<long>(values[at]), static_cast<long>(values[at + 1]), {}};
    const size_t count = static_cast<size_t>(icon.width * icon.height);
    at += 2;
    if (icon.width <= 0 || icon.height <= 0 || at + count > values.size())
      break;
    for (size_t i = 0; i < count; ++i)
      icon.argb.push_back(static_cast<uint32_t>(values[at + i]));
    at += count;
    icons.push_back(std::move(icon));
  }
  return icons;
}

// The package's picture as ARGB pixels, through ImageMagick's raw RGBA output.
std::vector<uint32_t> pictureArgb(const std::string& png, const std::string& scratch) {
  const std::string raw = scratch + "/picture.rgba";
  std::vector<uint32_t> out;
  if (runCommand({"convert", png, "-depth", "8", "RGBA:" + raw}, kCommandTimeoutMs) != 0)
    return out;
  const std::string bytes = readFile(raw);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto c = [&](size_t k) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + k]));
    };
    out.push_back(c(3) << 24 | c(0) << 16 | c(1) << 8 | c(2));
  }
  return out;
}

// Same alpha, and the same colour within rounding where the pixel is not fully transparent.
bool samePixel(uint32_t a, uint32_t b) {
  if ((a >> 24) != (b >> 24))
    return false;
  if ((a >> 24) == 0)
    return true;
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2)
      return false;
  }
  return true;
}

TEST(LauncherWindowTest, TheWindowCarriesTheProgramsIconAtEverySize) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << "Xvfb could not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  LauncherSandbox box;
  ChildProcess launcher;
  ASSERT_TRUE(launcher.start({box.launcherPath()}, box.root() + "/launcher.out"));
  ASSERT_TRUE(waitUntil(mainWindowViewable)) << readFile(box.root() + "/launcher.out");

  const std::vector<WmIcon> icons = windowIcons(box.root());
  std::vector<long> sizes;
  for (const WmIcon& icon : icons)
    sizes.push_back(icon.width);
  EXPECT_EQ(sizes, (std::vector<long>{16, 32, 48, 64, 128, 256}));
  for (const WmIcon& icon : icons) {
    SCOPED_TRACE("size " + std::to_string(icon.width));
    EXPECT_EQ(icon.height, icon.width);
    const std::vector<uint32_t> expected = pictureArgb(
        std::string(ARDEN_ICON_DIR) + "/icon_" + std::to_string(icon.width) + ".png", box.root());
    ASSERT_EQ(expected.size(), icon.argb.size());
    long differing = 0;
    long opaque = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      differing += samePixel(expected[i], icon.argb[i]) ? 0 : 1;
      opaque += (icon.argb[i] >> 24) == 0xFF ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    // A drawn picture, not an empty or placeholder square.
    EXPECT_GT(opaque * 4, static_cast<long>(expected.size()));
  }

  launcher.signal(SIGTERM);
  EXPECT_EQ(launcher.wait(kCommandTimeoutMs), 0);
}

}  // namespace
}  // namespace arden::test
