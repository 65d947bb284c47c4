// `arden fetch` as a user runs it: a real process against nginx mirrors, one of them faulty, and
// killed with SIGKILL in the middle of a download.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <thread>

#include "manifest/version_map.h"
#include "support/child_process.h"
#include "transfer/resume_record.h"
#include "transfer_fixture.h"

namespace arden::test {
namespace {

const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";

class FetchCommandTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    root = dir.sub("release");
    ASSERT_TRUE(nginx.start(ca, root, dir.sub("nginx"))) << nginx.error();
    ASSERT_TRUE(proxy.start(ca, dir.sub("proxy"), nginx.baseUrl())) << proxy.error();
  }

  // Adds a file to the release and its manifest.
  void addFile(const std::string& path, size_t size, unsigned seed) {
    map[path] = {makeFile(root, path, size, seed), static_cast<int64_t>(size)};
  }
  std::string writeManifest() {
    const std::string path = dir.sub("version_map.txt");
    EXPECT_TRUE(writeVersionMap(path, map, "1_0_1"));
    return path;
  }
  std::vector<std::string> fetchArgs(const std::vector<std::string>& mirrors) {
    std::vector<std::string> argv = {kArden,          "fetch",     "--manifest",
                                     writeManifest(), "--dest",    dir.sub("game"),
                                     "--ca",          ca.caPath(), "--quiet"};
    for (const std::string& m : mirrors) {
      argv.push_back("--mirror");
      argv.push_back(m);
    }
    return argv;
  }
  // The number after "present=" in the summary line.
  static int64_t presentBytes(const std::string& output) {
    size_t at = output.find("present=");
    return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + 8);
  }
  void expectInstalled() {
    for (const auto& [path, entry] : map) {
      SCOPED_TRACE(path);
      FileDigest digest;
      EXPECT_TRUE(fileMatchesMd5(dir.sub("game/" + path), entry.md5, digest));
      EXPECT_FALSE(fileExists(dir.sub("game/" + path + ".cfg")));
      EXPECT_FALSE(fileExists(stagingPath(dir.sub("game/" + path))));
    }
  }

  std::string root;
  NginxServer nginx;
  TestService proxy;
  VersionMap map;
};

TEST_F(FetchCommandTest, InstallsFromAFaultyAndAGoodMirrorThenHasNothingToFetch) {
  addFile("TORV.exe", 300000, 1);
  addFile("TORV_Data/level0", 1500000, 2);
  addFile("TORV_Data/Managed/Game Code.dll", 80000, 3);
  addFile("TORV_Data/empty.txt", 0, 4);
  // The faulty mirror cuts, fails and corrupts in turn; the engine recovers or moves on.
  proxy.setRoute("*", {R"({"action": "cut", "cutAfter": 1000})", R"({"status": 500})",
                       R"({"action": "wrong"})", R"({"action": "pass"})", R"({"status": 500})"});
  const std::string log = dir.sub("fetch1.log");
  ASSERT_EQ(0, runCommand(fetchArgs({proxy.baseUrl(), nginx.baseUrl()}), 60000, log))
      << readFile(log);
  expectInstalled();
  EXPECT_EQ(0, presentBytes(readFile(log)));

  const size_t before = proxy.requests().size();
  const std::string log2 = dir.sub("fetch2.log");
  ASSERT_EQ(0, runCommand(fetchArgs({proxy.baseUrl(), nginx.baseUrl()}), 60000, log2))
      << readFile(log2);
  EXPECT_EQ(1880000, presentBytes(readFile(log2)));
  EXPECT_EQ(before, proxy.requests().size());
}

TEST_F(FetchCommandTest, ResumesAfterTheProcessIsKilled) {
  const size_t size = 3 * 1024 * 1024;
  addFile("data.pak", size, 5);
  proxy.setRoute("*", {R"({"action": "slow", "rateBytes": 400000})"});
  ChildProcess child;
  ASSERT_TRUE(child.start(fetchArgs({proxy.baseUrl()}), dir.sub("killed.log")));
  // Wait until the record shows progress, then kill without warning.
  const std::string target = dir.sub("game/data.pak");
  std::vector<BlockRange> ranges;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool progressed = false;
  while (!progressed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string text = readFile(resumeRecordPath(target)), error;
    progressed =
        parseResumeRecord(text, map["data.pak"].md5, size, ranges, error) == ResumeParse::kUsable &&
        ranges[0].begin > 0;
  }
  ASSERT_TRUE(progressed) << readFile(dir.sub("killed.log"));
  child.signal(SIGKILL);
  ASSERT_EQ(128 + SIGKILL, child.wait(5000));

  std::string text = readFile(resumeRecordPath(target)), error;
  ASSERT_EQ(ResumeParse::kUsable,
            parseResumeRecord(text, map["data.pak"].md5, size, ranges, error));
  const int64_t present = ranges[0].begin;
  ASSERT_GT(present, 0);
  ASSERT_LT(present, static_cast<int64_t>(size));

  proxy.setRoute("*", {R"({"action": "pass"})"});
  proxy.clearRequests();
  const std::string log = dir.sub("resumed.log");
  ASSERT_EQ(0, runCommand(fetchArgs({proxy.baseUrl()}), 60000, log)) << readFile(log);
  expectInstalled();
  EXPECT_EQ(present, presentBytes(readFile(log)));
  auto reqs = proxy.requestsTo("/data.pak");
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("bytes=" + std::to_string(present) + "-" + std::to_string(size - 1),
            reqs[0].header("Range"));
}

// Killed while every file is partly there: a file larger than a range is found under its name
// with its record; a small one has never had a partial file under its own name, only under its
// temporary one. Either way the next run installs everything.
TEST_F(FetchCommandTest, KilledWithFilesHalfDoneNothingPartialPassesForComplete) {
  addFile("TORV.exe", 300000, 7);
  addFile("TORV_Data/level0", 200000, 8);
  addFile("TORV_Data/level1", 90000, 9);
  addFile("TORV_Data/Managed/Game.dll", 50000, 10);
  struct Case {
    const char* name;
    const char* rangeSize;  // --range-size, or null for the default (every file in one range)
    bool staged;            // partial bytes lie under the temporary name, not the file's own
  } cases[] = {
      {"files of several ranges keep records", "65536", false},
      {"small files are staged under a temporary name", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.sub("game"));
    std::vector<std::string> argv = fetchArgs({proxy.baseUrl()});
    if (c.rangeSize) {
      argv.push_back("--range-size");
      argv.push_back(c.rangeSize);
    }
    // The first chunk of each answer arrives at once, the next one in more than an hour: a file
    // holds data (a staged file keeps it in memory until its transfer ends, so its temporary
    // only exists), and nothing more happens until the kill.
    proxy.setRoute("*", {R"({"action": "slow", "rateBytes": 1})"});
    ChildProcess child;
    ASSERT_TRUE(child.start(argv, dir.sub("killed.log")));
    auto anyPartial = [&] {
      for (const auto& [path, entry] : map) {
        const std::string target = dir.sub("game/" + path);
        struct stat st {};
        if (::lstat((c.staged ? stagingPath(target) : target).c_str(), &st) == 0 &&
            (c.staged || st.st_size > 0))
          return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!anyPartial() && child.running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(anyPartial()) << readFile(dir.sub("killed.log"));
    child.signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, child.wait(5000));

    int partial = 0;
    for (const auto& [path, entry] : map) {
      SCOPED_TRACE(path);
      const std::string target = dir.sub("game/" + path);
      if (c.staged) {
        EXPECT_FALSE(fileExists(target));
        EXPECT_FALSE(fileExists(resumeRecordPath(target)));
        if (fileExists(stagingPath(target)))
          ++partial;
        continue;
      }
      if (!fileExists(target))
        continue;
      ++partial;
      std::vector<BlockRange> ranges;
      std::string error;
      EXPECT_EQ(ResumeParse::kUsable, parseResumeRecord(readFile(resumeRecordPath(target)),
                                                        entry.md5, entry.size, ranges, error))
          << error;
    }
    EXPECT_GT(partial, 0);

    // The next run overwrites what the killed one left and ends with every file in place.
    proxy.setRoute("*", {R"({"action": "pass"})"});
    const std::string log = dir.sub("after-kill.log");
    ASSERT_EQ(0, runCommand(argv, 60000, log)) << readFile(log);
    expectInstalled();
  }
}

TEST_F(FetchCommandTest, RequestsGoThroughTheProxyOfTheDesktopTheEnvironmentOrTheConfiguration) {
  addFile("TORV.exe", 200000, 11);
  addFile("TORV_Data/level0", 100000, 12);
  ForwardProxy forward;
  ASSERT_TRUE(forward.start(dir.sub("forward")));
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(forward.port());
  const std::string nothing = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  // GNOME's proxy settings as GLib reads them, from a key file instead of dconf. Loopback is not
  // in the ignored hosts, so the mirror on 127.0.0.1 is reached through the proxy.
  auto desktop = [&](const std::string& hostPort) {
    const std::string folder = dir.sub("config/glib-2.0/settings");
    std::filesystem::create_directories(folder);
    const size_t colon = hostPort.rfind(':');
    EXPECT_TRUE(writeFile(folder + "/keyfile",
                          "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                          "[system/proxy/https]\nhost='" +
                              hostPort.substr(0, colon) + "'\nport=" + hostPort.substr(colon + 1) +
                              "\n"));
    return std::vector<std::string>{"GSETTINGS_BACKEND=keyfile",
                                    "XDG_CONFIG_HOME=" + dir.sub("config"),
                                    "XDG_CURRENT_DESKTOP=GNOME"};
  };
  struct Case {
    const char* name;
    std::string desktopProxy;  // host:port in GNOME's settings, or "" for no desktop
    std::vector<std::string> environment;
    std::string option;  // --proxy
    std::string tunnel;  // what the proxy logs for each file; "" when it must see nothing
  };
  const std::string mirror = "127.0.0.1:" + std::to_string(nginx.port());
  const Case cases[] = {
      {"desktop", proxyAddress, {}, "", "CONNECT " + mirror},
      {"environment", "", {"https_proxy=http://" + proxyAddress}, "", "CONNECT " + mirror},
      {"configured SOCKS5 over a desktop proxy that is down",
       nothing,
       {},
       "socks5h://" + proxyAddress,
       "SOCKS5"},
      {"configured direct over an environment proxy that is down",
       "",
       {"https_proxy=http://" + nothing, "HTTPS_PROXY=http://" + nothing},
       "direct",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forward.clear();
    std::filesystem::remove_all(dir.sub("game"));
    // Only what the case sets: no proxy variable of the machine running the tests leaks in.
    std::vector<std::string> argv = {
        "env",         "-u", "http_proxy", "-u", "https_proxy",       "-u",
        "HTTPS_PROXY", "-u", "all_proxy",  "-u", "ALL_PROXY",         "-u",
        "no_proxy",    "-u", "NO_PROXY",   "-u", "GSETTINGS_BACKEND", "XDG_CURRENT_DESKTOP=none"};
    if (!c.desktopProxy.empty()) {
      const std::vector<std::string> settings = desktop(c.desktopProxy);
      argv.insert(argv.end(), settings.begin(), settings.end());
    }
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    const std::vector<std::string> fetch = fetchArgs({nginx.baseUrl()});
    argv.insert(argv.end(), fetch.begin(), fetch.end());
    if (!c.option.empty()) {
      argv.push_back("--proxy");
      argv.push_back(c.option);
    }
    const std::string log = dir.sub("proxy-case.log");
    ASSERT_EQ(0, runCommand(argv, 60000, log)) << readFile(log);
    expectInstalled();
    const std::string tunnels = forward.tunnels();
    if (c.tunnel.empty()) {
      EXPECT_EQ("", tunnels);
      continue;
    }
    EXPECT_NE(std::string::npos, tunnels.find(c.tunnel)) << tunnels;
    EXPECT_NE(std::string::npos, tunnels.find(mirror)) << tunnels;
  }
}

TEST_F(FetchCommandTest, ExitCodes) {
  addFile("a.bin", 1000, 6);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int code;
  };
  const Case cases[] = {
      {"help", {kArden, "fetch", "--help"}, 0},
      {"no mirror", {kArden, "fetch", "--manifest", writeManifest(), "--dest", dir.sub("g")}, 2},
      {"bad limit",
       {kArden, "fetch", "--manifest", "m", "--mirror", "x", "--dest", "d", "--limit", "fast"},
       2},
      {"missing manifest",
       {kArden, "fetch", "--manifest", dir.sub("none.txt"), "--mirror", nginx.baseUrl(), "--dest",
        dir.sub("g")},
       1},
      // Verification stays on: without the test CA the mirror is refused.
      {"untrusted mirror",
       {kArden, "fetch", "--manifest", writeManifest(), "--mirror", nginx.baseUrl(), "--dest",
        dir.sub("g"), "--quiet"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, runCommand(c.argv, 60000, dir.sub("out.log")))
        << readFile(dir.sub("out.log"));
  }
}

}  // namespace
}  // namespace arden::test
