// The real launcher's first window on a private X server, compared with what the skin package
// draws for the same window: the start-up must build the window for the launcher's channel.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// What the skin draws for the launcher's channel, and for a channel without the badge.
struct BadgeReferences {
  std::string withBadge;
  std::string without;
};

bool renderChannel(const std::string& channel, const std::string& out) {
  return runCommand({ARDEN_TOOL, "skin", "render", ARDEN_SKIN_PACKAGE, "main/skin.xml", "--lang",
                     "zh_CN", "--channel", channel, "--out", out},
                    kCommandTimeoutMs) == 0;
}

bool renderBadgeReferences(const std::string& folder, BadgeReferences& refs) {
  refs = {folder + "/cn.png", folder + "/none.png"};
  return renderChannel("CN", refs.withBadge) && renderChannel("JP", refs.without);
}

TEST(LauncherWindowTest, TheChannelsAgeBadgeIsShownAtStartUp) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << "Xvfb could not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  LauncherSandbox box;
  ChildProcess launcher;
  ASSERT_TRUE(launcher.start({box.launcherPath()}, box.root() + "/launcher.out"));
  ASSERT_TRUE(waitUntil(mainWindowViewable)) << readFile(box.root() + "/launcher.out");

  BadgeReferences refs;
  ASSERT_TRUE(renderBadgeReferences(box.root(), refs));
  const std::string& withBadge = refs.withBadge;
  const std::string& without = refs.without;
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

// Asked for by the start-up benchmark: one line once the first frame is on the display, and that
// frame is the whole window (the channel's badge, drawn last over the key art, is there already).
TEST(LauncherWindowTest, TheFirstFrameIsReportedOnceTheWholeWindowIsDrawn) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << "Xvfb could not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  LauncherSandbox box;
  BadgeReferences refs;
  ASSERT_TRUE(renderBadgeReferences(box.root(), refs));
  const std::string& withBadge = refs.withBadge;
  const std::string& without = refs.without;
  const auto nowMs = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  };

  ::setenv("ARDEN_REPORT_FIRST_FRAME", "1", 1);
  const long long started = nowMs();
  ChildProcess launcher;
  const bool running = launcher.start({box.launcherPath()}, box.root() + "/launcher.out");
  ::unsetenv("ARDEN_REPORT_FIRST_FRAME");
  ASSERT_TRUE(running);
  const std::string out = box.root() + "/launcher.out";
  ASSERT_TRUE(waitUntil([&] { return readFile(out).find("first-frame ") != std::string::npos; }))
      << readFile(out);
  // Nothing is waited for from here on: the frame is on the display when the line is written.
  const std::string shot = box.root() + "/shot.png";
  ASSERT_EQ(runCommand({"import", "-window", "Launcher", shot}, kCommandTimeoutMs), 0);
  const long long seen = nowMs();
  for (const std::string& p : {shot, withBadge, without})
    ASSERT_TRUE(cropBadge(p, p + ".badge.png")) << p;
  const long fromBadge =
      differingPixels(shot + ".badge.png", withBadge + ".badge.png", shot + ".a");
  const long fromBare = differingPixels(shot + ".badge.png", without + ".badge.png", shot + ".b");
  EXPECT_GE(fromBadge, 0);
  EXPECT_LT(fromBadge * 10, 44 * 52) << "badge area differs from the badge in " << fromBadge;
  EXPECT_GT(fromBare * 3, 44 * 52) << "badge area equals the bare key art but " << fromBare;

  // "first-frame <wall ms> <cpu ms> <UI thread cpu ms>", once, with a time inside the run.
  const std::string text = readFile(out);
  const size_t at = text.find("first-frame ");
  std::istringstream line(text.substr(at + std::string("first-frame ").size()));
  long long wallMs = 0, cpuMs = -1, uiMs = -1;
  ASSERT_TRUE(line >> wallMs >> cpuMs >> uiMs) << text;
  EXPECT_GE(wallMs, started);
  EXPECT_LE(wallMs, seen);
  EXPECT_GT(cpuMs, 0);
  EXPECT_GT(uiMs, 0);
  EXPECT_LE(uiMs, cpuMs);

  launcher.signal(SIGTERM);
  EXPECT_EQ(launcher.wait(kCommandTimeoutMs), 0);
  // One frame is the first: later ones (the carousel, the tray) print nothing.
  EXPECT_EQ(readFile(out).find("first-frame ", at + 1), std::string::npos) << readFile(out);
}

// The worker's set-up (the transfer engine, the workflow) does not hold up the window: with the
// engine's trace log a pipe nobody reads, the engine's set-up cannot finish, and the window is
// drawn all the same. Once the pipe is read the worker finishes its set-up and runs the workflow,
// whose first state clears the temporaries a killed run left in the update folder.
TEST(LauncherWindowTest, TheFirstFrameDoesNotWaitForTheWorkersSetUp) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << "Xvfb could not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  LauncherSandbox box;
  const std::string save = box.launcherFolder() + "/save";
  const std::string update = box.launcherFolder() + "/update";
  ASSERT_EQ(runCommand({"mkdir", "-p", save, update}, kCommandTimeoutMs), 0);
  const std::string traceLog = save + "/dltrace.log";
  ASSERT_EQ(::mkfifo(traceLog.c_str(), 0600), 0);
  const std::string leftover = update + "/data.bin.arden-tmpAb12Cd";
  ASSERT_EQ(runCommand({"touch", leftover}, kCommandTimeoutMs), 0);

  ::setenv("ARDEN_REPORT_FIRST_FRAME", "1", 1);
  ChildProcess launcher;
  const std::string out = box.root() + "/launcher.out";
  const bool running = launcher.start({box.launcherPath()}, out);
  ::unsetenv("ARDEN_REPORT_FIRST_FRAME");
  ASSERT_TRUE(running);
  const bool drawn =
      waitUntil([&] { return readFile(out).find("first-frame ") != std::string::npos; });
  // The set-up is still held: the workflow has not run.
  const bool leftoverKept = ::access(leftover.c_str(), F_OK) == 0;

  // A reader lets the engine open its log; kept open (and drained) until the launcher ends, so
  // that its later writes never block.
  const int reader = ::open(traceLog.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto drain = [reader] {
    char buffer[4096];
    while (::read(reader, buffer, sizeof buffer) > 0) {
    }
  };
  EXPECT_TRUE(drawn) << readFile(out);
  EXPECT_TRUE(leftoverKept);
  EXPECT_TRUE(waitUntil([&] {
    drain();
    return ::access(leftover.c_str(), F_OK) != 0;
  })) << "the workflow did not run once the worker could finish its set-up";
  EXPECT_TRUE(mainWindowViewable());

  launcher.signal(SIGTERM);
  int code = -1;
  waitUntil([&] {
    drain();
    code = launcher.wait(50);
    return code != -1;
  });
  EXPECT_EQ(code, 0) << readFile(out);
  ::close(reader);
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

// The page of the main window's web view goes through the proxy named in launcher_config.json,
// and "direct" there reaches it without one even when the desktop and the environment name a
// proxy that is down.
TEST(LauncherWindowTest, TheWebPageGoesThroughTheProxyOfTheLaunchersConfiguration) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << "Xvfb could not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  TempDir dir;
  ChildProcess forward;
  const std::string tunnels = dir.sub("tunnels.log");
  ASSERT_TRUE(forward.start(
      {"python3", std::string(ARDEN_SOURCE_DIR) + "/tools/testservers/forward_proxy.py", "--log",
       tunnels, "--port-file", dir.sub("proxy.port")},
      dir.sub("proxy.out")));
  ASSERT_TRUE(
      waitUntil([&] { return std::atoi(readFile(dir.sub("proxy.port")).c_str()) > 0; }, 10000));
  const int proxyPort = std::atoi(readFile(dir.sub("proxy.port")).c_str());
  ASSERT_TRUE(waitForPort(proxyPort, 5000));
  // A plain page server, which logs every request it answers.
  ASSERT_TRUE(writeFile(dir.sub("site/index.html"), "<html><body>news</body></html>"));
  const int pagePort = freeLoopbackPort();
  ChildProcess pages;
  const std::string pageLog = dir.sub("pages.log");
  ASSERT_TRUE(pages.start({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                           dir.sub("site"), std::to_string(pagePort)},
                          pageLog));
  ASSERT_TRUE(waitForPort(pagePort, 10000));
  const std::string page = "127.0.0.1:" + std::to_string(pagePort);
  const std::string dead = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  const int closedGate = freeLoopbackPort();

  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
        "no_proxy", "NO_PROXY", "GSETTINGS_BACKEND", "XDG_CONFIG_HOME"})
    ::unsetenv(name);
  ::setenv("XDG_CURRENT_DESKTOP", "none", 1);
  struct Case {
    const char* name;
    std::string proxy;      // launcher_config.json's "proxy"
    bool deadDesktopProxy;  // GNOME's settings and the environment name a proxy that is down
    std::string tunnel;     // what the proxy logs, or "" when it must see nothing
  };
  const Case cases[] = {
      {"a SOCKS5 proxy", "socks5h://127.0.0.1:" + std::to_string(proxyPort), false,
       "SOCKS5 " + page},
      {"direct over proxies that are down", "direct", true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string query = "/?case=" + std::to_string(++n);
    writeFile(tunnels, "");
    if (c.deadDesktopProxy) {
      const std::string folder = dir.sub("config/glib-2.0/settings");
      ASSERT_TRUE(writeFile(folder + "/keyfile",
                            "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                            "[system/proxy/http]\nhost='127.0.0.1'\nport=" +
                                dead.substr(dead.find(':') + 1) + "\n"));
      ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
      ::setenv("XDG_CONFIG_HOME", dir.sub("config").c_str(), 1);
      ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
      ::setenv("http_proxy", ("http://" + dead).c_str(), 1);
    }
    LauncherSandbox box;
    ASSERT_TRUE(writeFile(box.launcherFolder() + "/launcher_config.json",
                          R"({"proxy": ")" + c.proxy + R"("})"));
    ASSERT_TRUE(writeFile(box.launcherFolder() + "/save/setting.json",
                          R"({"GateURLs": ["https://127.0.0.1:)" + std::to_string(closedGate) +
                              R"(/"], "ActivityURL": "http://)" + page + query + R"("})"));
    ChildProcess launcher;
    ASSERT_TRUE(launcher.start({box.launcherPath()}, box.root() + "/launcher.out"));
    ASSERT_TRUE(waitUntil(mainWindowViewable)) << readFile(box.root() + "/launcher.out");
    // The page server answered the view's request, through the proxy or without one.
    EXPECT_TRUE(waitUntil([&] {
      return readFile(pageLog).find("GET " + query) != std::string::npos;
    })) << readFile(pageLog);
    const std::string seen = readFile(tunnels);
    if (c.tunnel.empty())
      EXPECT_EQ(seen.find(page), std::string::npos) << seen;
    else
      EXPECT_NE(seen.find(c.tunnel), std::string::npos) << seen;
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(kCommandTimeoutMs), 0);
  }
}

}  // namespace
}  // namespace arden::test
