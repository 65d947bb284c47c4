// The range engine against real nginx mirrors and the fault proxy over TLS.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <thread>

#include "../platform/platform_test_util.h"
#include "transfer/resume_record.h"
#include "transfer_fixture.h"

namespace arden::test {
namespace {

constexpr size_t kMiB = 1024 * 1024;

class DownloadManagerTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    root = dir.sub("root");
  }

  // nginx over root; aborts the test when it cannot start.
  NginxServer& mirror(const NginxOptions& options = {}) { return mirrorOf(root, options); }
  NginxServer& mirrorOf(const std::string& folder, const NginxOptions& options = {}) {
    auto server = std::make_unique<NginxServer>();
    std::string work = dir.sub("nginx" + std::to_string(servers.size()));
    EXPECT_TRUE(server->start(ca, folder, work, options)) << server->error();
    servers.push_back(std::move(server));
    return *servers.back();
  }
  // A fault proxy in front of an upstream.
  TestService& proxy(const std::string& upstream) {
    auto svc = std::make_unique<TestService>();
    EXPECT_TRUE(svc->start(ca, dir.sub("proxy" + std::to_string(proxies.size())), upstream))
        << svc->error();
    proxies.push_back(std::move(svc));
    return *proxies.back();
  }

  std::string root;
  std::vector<std::unique_ptr<NginxServer>> servers;
  std::vector<std::unique_ptr<TestService>> proxies;
};

TEST_F(DownloadManagerTest, MultiRangeFilesArriveIntactAndTheRecordGoes) {
  // 8 files of up to 5 ranges each: more tasks than transfer slots, odd sizes included.
  struct Case {
    std::string name;
    size_t size;
  };
  const Case cases[] = {
      {"a/one.bin", 1 * kMiB + 17}, {"a/two.bin", 256 * 1024}, {"b/three.bin", 256 * 1024 + 1},
      {"b/c/four.bin", 3 * kMiB},   {"five.bin", 1},           {"six with blank.bin", 700000},
      {"seven.bin", 2 * kMiB - 1},  {"eight.bin", 65536}};
  std::map<std::string, std::string> digests;
  int64_t total = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    digests[cases[i].name] = makeFile(root, cases[i].name, cases[i].size, static_cast<unsigned>(i));
    total += static_cast<int64_t>(cases[i].size);
  }
  NginxServer& nginx = mirror();
  DownloadManager& m = engine();
  m.setActiveAddresses({nginx.baseUrl()});
  m.beginDownloadSet(total);
  int userData = 0;
  for (const Case& c : cases)
    m.downloadFile(c.name, dir.sub("out/" + c.name), digests[c.name], static_cast<int64_t>(c.size),
                   recorder(), nullptr, userData++);
  EXPECT_GE(m.queuedCount(), 9u);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(std::size(cases), done.size());
  for (const DoneCall& d : done) {
    SCOPED_TRACE(d.path);
    EXPECT_EQ(0, d.code);
    EXPECT_EQ("", d.message);
    const Case& c = cases[d.userData];
    EXPECT_EQ(c.name, d.path);
    FileDigest digest;
    EXPECT_TRUE(fileMatchesMd5(dir.sub("out/" + c.name), digests[c.name], digest));
    EXPECT_FALSE(fileExists(dir.sub("out/" + c.name + ".cfg")));
  }
  EXPECT_EQ(total, m.downloadedBytes());
  auto progress = notifier.of(kMsgDownloadProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(total, progress.back().wParam);
  EXPECT_EQ(total, progress.back().lParam);
  EXPECT_EQ("", trace());
}

TEST_F(DownloadManagerTest, FailsOverAfterThreeFailuresAndReportsMinus3AfterTheLast) {
  const std::string md5 = makeFile(root, "f.bin", 100000, 1);
  NginxServer& good = mirror();
  NginxServer& broken = mirror(NginxOptions::failing(500));
  TestService& flaky = proxy(good.baseUrl());
  flaky.setRoute("*", {R"({"status": 500})"});

  // Three addresses: two that always fail, then a good one.
  DownloadManager& m = engine();
  m.setActiveAddresses({flaky.baseUrl(), broken.baseUrl(), good.baseUrl()});
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, 100000, recorder(), nullptr, 7);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code) << done[0].message;
  EXPECT_EQ(3u, flaky.requestsTo("/f.bin").size());

  // Only failing addresses: nine attempts, then one -3 naming the cause, libcurl's code and the
  // status.
  done.clear();
  flaky.clearRequests();
  m.setActiveAddresses({flaky.baseUrl(), broken.baseUrl(), flaky.baseUrl()});
  m.downloadFile("f.bin", dir.sub("out/g.bin"), md5, 100000, recorder(), nullptr, 8);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(kDownloadTransferFailed, done[0].code);
  EXPECT_EQ("{server-error} 0,500", done[0].message);
  EXPECT_EQ(6u, flaky.requestsTo("/f.bin").size());
  EXPECT_NE(std::string::npos, trace().find("f.bin:0,500\n"));
  // Not a byte arrived and no error page was written: neither an empty file nor a record stays.
  EXPECT_FALSE(fileExists(dir.sub("out/g.bin")));
  EXPECT_FALSE(fileExists(resumeRecordPath(dir.sub("out/g.bin"))));
}

TEST_F(DownloadManagerTest, TransientFailuresAndCutConnectionsAreNeverReported) {
  const size_t size = 600000;
  const std::string md5 = makeFile(root, "f.bin", size, 2);
  NginxServer& nginx = mirror();
  TestService& flaky = proxy(nginx.baseUrl());
  settings.tune.rangeSize = 1 * kMiB;  // one range
  flaky.setRoute("*", {R"({"status": 500})", R"({"action": "cut", "cutAfter": 200000})",
                       R"({"action": "pass"})"});
  DownloadManager& m = engine();
  m.setActiveAddresses({flaky.baseUrl()});
  m.beginDownloadSet(size);
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, size, recorder(), nullptr, 1);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code) << done[0].message;
  auto reqs = flaky.requestsTo("/f.bin");
  ASSERT_EQ(3u, reqs.size());
  EXPECT_EQ("bytes=0-599999", reqs[1].header("Range"));
  // The retry after the cut continues where the bytes stopped.
  EXPECT_EQ("bytes=200000-599999", reqs[2].header("Range"));
  EXPECT_EQ(static_cast<int64_t>(size), m.downloadedBytes());
}

TEST_F(DownloadManagerTest, CorruptMirrorMakesTheFileRefetchAndMinus4AfterTheLastAddress) {
  const size_t size = 300000;
  const std::string md5 = makeFile(root, "f.bin", size, 3);
  std::string bad = readFile(root + "/f.bin");
  bad[123456] ^= 0x01;
  ASSERT_TRUE(writeFile(dir.sub("bad/f.bin"), bad));
  NginxServer& good = mirror();
  NginxServer& corrupt = mirrorOf(dir.sub("bad"));
  TestService& counter = proxy(corrupt.baseUrl());

  DownloadManager& m = engine();
  m.setActiveAddresses({counter.baseUrl(), good.baseUrl()});
  m.beginDownloadSet(size);
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, size, recorder(), nullptr, 1);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code) << done[0].message;
  EXPECT_EQ(bad.size(), size);
  // The mismatch deletes the file and fetches it whole again (two ranges) from the next address;
  // the one that served wrong bytes is not asked for this file again.
  EXPECT_EQ(2u, counter.requestsTo("/f.bin").size());
  EXPECT_NE(std::string::npos, trace().find("f.bin:" + md5 + "!=" + md5Hex(bad) + "\n"));
  EXPECT_EQ(static_cast<int64_t>(size), m.downloadedBytes());

  done.clear();
  m.setActiveAddresses({counter.baseUrl(), corrupt.baseUrl()});
  m.downloadFile("f.bin", dir.sub("out/g.bin"), md5, size, recorder(), nullptr, 2);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(kDownloadMd5Mismatch, done[0].code);
  EXPECT_EQ("check md5 error", done[0].message);
}

TEST_F(DownloadManagerTest, PauseFreezesNotificationsAndStartsNothingUntilResumed) {
  const size_t size = 1 * kMiB;
  const std::string md5 = makeFile(root, "f.bin", size, 4);
  // Eight ranges of 128 KiB, five running at about 60 KB/s each, three waiting in the queue.
  NginxServer& nginx = mirror(NginxOptions::slow(60000));
  settings.tune.rangeSize = 128 * 1024;
  DownloadManager& m = engine();
  m.setActiveAddresses({nginx.baseUrl()});
  m.beginDownloadSet(size);
  m.downloadFile(
      "f.bin", dir.sub("out/f.bin"), md5, size, recorder(),
      [&](int, double s) { m.reportSpeedSample(s); }, 1);
  pumpFor(1000);
  ASSERT_GT(m.downloadedBytes(), 0);
  ASSERT_TRUE(done.empty());
  m.togglePause();
  EXPECT_TRUE(m.paused());
  ASSERT_FALSE(notifier.sent.empty());
  EXPECT_EQ(kMsgDownloadPaused, notifier.sent.back().message);
  EXPECT_EQ(1, notifier.sent.back().lParam);
  EXPECT_EQ((std::vector<std::string>{"step:pause", "milestone:15:click_launch_pause_game:moving"}),
            telemetry.calls);
  // Let what was in flight settle, then watch a quiet period.
  pumpFor(300);
  const size_t sentBefore = notifier.sent.size();
  const int64_t bytesBefore = m.downloadedBytes();
  const size_t activeBefore = m.activeCount();
  pumpFor(1500);
  EXPECT_EQ(sentBefore, notifier.sent.size());
  EXPECT_EQ(bytesBefore, m.downloadedBytes());
  EXPECT_EQ(activeBefore, m.activeCount());
  EXPECT_TRUE(done.empty());

  m.togglePause();
  EXPECT_FALSE(m.paused());
  EXPECT_EQ(kMsgDownloadPaused, notifier.sent.back().message);
  EXPECT_EQ(0, notifier.sent.back().lParam);
  EXPECT_EQ("resumed", telemetry.calls.back());
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code) << done[0].message;
  EXPECT_GT(notifier.sent.size(), sentBefore + 1);
}

TEST_F(DownloadManagerTest, HandlesCancelledDuringAPauseServeTheNextDownload) {
  const size_t size = 1 * kMiB;
  const std::string slowMd5 = makeFile(root, "slow.bin", size, 17);
  const size_t nextSize = 5 * 16 * 1024;
  const std::string md5 = makeFile(root, "next.bin", nextSize, 18);
  // One server for both, so the next download runs on the connection of the cancelled one.
  NginxServer& nginx = mirror(NginxOptions::slow(60000));
  settings.tune.rangeSize = 16 * 1024;
  // Long enough that a transfer held paused can never be rescued by the stall retry in time.
  settings.tune.stallTimeoutSeconds = 600;
  DownloadManager& m = engine();
  m.setActiveAddresses({nginx.baseUrl()});
  m.downloadFile("slow.bin", dir.sub("out/slow.bin"), slowMd5, size, recorder(), nullptr, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((m.activeCount() < 5 || m.downloadedBytes() == 0) &&
         std::chrono::steady_clock::now() < deadline)
    m.pump();
  ASSERT_EQ(5u, m.activeCount());
  m.togglePause();
  m.cancelAll(kModeUpdate);
  ASSERT_FALSE(m.paused());

  // Five ranges take the five handles the cancelled transfers gave back.
  m.downloadFile("next.bin", dir.sub("out/next.bin"), md5, nextSize, recorder(), nullptr, 2);
  ASSERT_TRUE(runUntilIdle(60000));
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code) << done[0].message;
  FileDigest digest;
  EXPECT_TRUE(fileMatchesMd5(dir.sub("out/next.bin"), md5, digest));
}

TEST_F(DownloadManagerTest, AStalledRangeIsRetriedButALongPauseIsNot) {
  const size_t size = 400000;
  const std::string md5 = makeFile(root, "f.bin", size, 11);
  NginxServer& nginx = mirror();
  TestService& proxy1 = proxy(nginx.baseUrl());
  settings.tune.stallTimeoutSeconds = 1;
  settings.tune.rangeSize = 1 * kMiB;
  // The first answer keeps the connection silent for 5 s; the engine gives up after 1 s.
  proxy1.setRoute("*", {R"({"delayMs": 5000, "action": "pass"})", R"({"action": "pass"})"});
  DownloadManager& m = engine();
  m.setActiveAddresses({proxy1.baseUrl()});
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, size, recorder(), nullptr, 1);
  ASSERT_TRUE(runUntilIdle(20000));
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code) << done[0].message;
  EXPECT_EQ(2u, proxy1.requestsTo("/f.bin").size());

  // Paused for longer than the stall time-out: nothing is counted as a failure.
  done.clear();
  proxy1.clearRequests();
  proxy1.setRoute("*", {R"({"action": "slow", "rateBytes": 100000})"});
  m.downloadFile("f.bin", dir.sub("out/g.bin"), md5, size, recorder(), nullptr, 2);
  pumpFor(500);
  m.togglePause();
  pumpFor(2500);
  m.togglePause();
  ASSERT_TRUE(runUntilIdle(20000));
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code) << done[0].message;
  EXPECT_EQ(1u, proxy1.requestsTo("/f.bin").size());
}

TEST_F(DownloadManagerTest, ProgressKeepsTheBytesOfARangeCutShortAndEndsAtTheTotal) {
  const int64_t size = 400000;
  const int64_t kept = 100000;
  const std::string md5 = makeFile(root, "f.bin", size, 12);
  NginxServer& nginx = mirror();
  TestService& faulty = proxy(nginx.baseUrl());
  TestService& next = proxy(nginx.baseUrl());
  settings.tune.stallTimeoutSeconds = 1;
  settings.tune.rangeSize = 1 * kMiB;
  struct Case {
    const char* name;
    std::vector<std::string> faultyAnswers;  // the last one repeats
  };
  const Case cases[] = {
      {"the mirror stalls after part of the range",
       {R"({"action": "stall", "stallAfter": 100000, "stallSeconds": 30})"}},
      {"the mirror closes after part of the range, then refuses to answer",
       {R"({"action": "cut", "cutAfter": 100000})", R"({"action": "close"})"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faulty.setRoute("*", c.faultyAnswers);
    faulty.clearRequests();
    next.clearRequests();
    notifier.sent.clear();
    done.clear();
    DownloadManager& m = engine();
    m.setActiveAddresses({faulty.baseUrl(), next.baseUrl()});
    m.beginDownloadSet(size);
    const std::string target = dir.sub("out" + std::to_string(++n) + "/f.bin");
    m.downloadFile("f.bin", target, md5, size, recorder(), nullptr, 1);
    ASSERT_TRUE(runUntilIdle(60000));
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(0, done[0].code) << done[0].message;
    FileDigest digest;
    EXPECT_TRUE(fileMatchesMd5(target, md5, digest));
    // The next mirror was asked only for what had not arrived.
    const auto asked = next.requestsTo("/f.bin");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ("bytes=" + std::to_string(kept) + "-" + std::to_string(size - 1),
              asked[0].header("Range"));

    const auto progress = notifier.of(kMsgDownloadProgress);
    ASSERT_FALSE(progress.empty());
    int64_t last = 0;
    bool showedKept = false;
    for (const SentMessage& p : progress) {
      EXPECT_EQ(size, p.wParam);
      EXPECT_GE(p.lParam, last) << "progress went back";
      EXPECT_LE(p.lParam, size) << "bytes counted twice";
      showedKept = showedKept || p.lParam == kept;
      last = p.lParam;
    }
    // What arrived before the range moved is shown before the next mirror adds to it.
    EXPECT_TRUE(showedKept);
    EXPECT_EQ(size, progress.back().lParam);
    EXPECT_EQ(size, m.downloadedBytes());
  }
}

// Bytes of a file that has arrived so far: its ranges are written from byte 0 on, so its size.
int64_t sizeOnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

TEST_F(DownloadManagerTest, SpeedLimitIsTheTotalOfAllTransfersAndEveryFileMoves) {
  // Five files, one range each, so five transfers share the limit: over HTTP/2 they are streams of
  // one connection, over HTTP/1.1 five connections. No machine's load can make the engine faster
  // than its bucket allows, and a fair share means no transfer waits for the others to finish.
  struct Case {
    const char* name;
    bool plain;
    int mode;
    int64_t limitKiB;  // for all five together
  };
  const Case cases[] = {
      {"HTTP/2 update", false, kModeUpdate, 256},
      {"HTTP/1.1 update", true, kModeUpdate, 256},
      {"HTTP/2 pre-download", false, kModePreDownload, 256},
      // Fast enough that a stream left waiting while the others run would be seen.
      {"HTTP/2 update, 4 MiB/s", false, kModeUpdate, 4096},
  };
  const int kFiles = 5;
  settings.tune.rangeSize = 64 * kMiB;
  NginxServer& tls = mirror();
  NginxServer& plain = mirror(NginxOptions::plain());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file holds more than four seconds of the whole limit.
    const size_t size = std::max<size_t>(4 * kMiB, static_cast<size_t>(c.limitKiB) * 1024 * 4);
    std::vector<std::string> md5s;
    for (int i = 0; i < kFiles; ++i)
      md5s.push_back(makeFile(root, "f" + std::to_string(i) + ".bin", size, 40 + i));
    settings.limits.clear();
    settings.limits[c.mode] = c.limitKiB;
    const int64_t rate = c.limitKiB * 1024;
    done.clear();
    DownloadManager& m = engine();
    m.cancelAll(c.mode);
    EXPECT_EQ(rate, m.rateLimit());
    m.setActiveAddresses({c.plain ? plain.baseUrl() : tls.baseUrl()});
    const std::string out = dir.sub("out" + std::to_string(&c - cases));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) {
      m.downloadFile("f" + std::to_string(i) + ".bin", out + "/f" + std::to_string(i) + ".bin",
                     md5s[i], size, recorder(), nullptr, i);
    }
    // Runs until every file has bytes and a few seconds have passed, at most a minute.
    auto allMoved = [&] {
      for (int i = 0; i < kFiles; ++i) {
        if (sizeOnDisk(out + "/f" + std::to_string(i) + ".bin") == 0)
          return false;
      }
      return true;
    };
    const auto deadline = start + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           (!allMoved() || std::chrono::steady_clock::now() - start < std::chrono::seconds(4)))
      m.pump();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t got = m.downloadedBytes();
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      EXPECT_GT(sizeOnDisk(out + "/f" + std::to_string(i) + ".bin"), 0);
    }
    // One burst of the bucket (a quarter of a second) and one read past it are all the slack.
    EXPECT_LE(static_cast<double>(got), static_cast<double>(rate) * (seconds + 0.25) + 524288.0)
        << got << " bytes in " << seconds << " s";
    EXPECT_TRUE(done.empty()) << (done.empty() ? "" : done[0].message);
    m.cancelAll(kModeUpdate);
  }
}

TEST_F(DownloadManagerTest, ALiftedSpeedLimitLetsTheHeldTransfersFinish) {
  const size_t size = 6 * kMiB;
  const std::string md5 = makeFile(root, "f.bin", size, 5);
  NginxServer& nginx = mirror();
  settings.limits[kModeUpdate] = 500;
  settings.tune.rangeSize = 8 * kMiB;  // one transfer
  DownloadManager& m = engine();
  m.setActiveAddresses({nginx.baseUrl()});
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, size, recorder(), nullptr, 1);
  const auto start = std::chrono::steady_clock::now();
  pumpFor(3000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t got = m.downloadedBytes();
  // Unlimited, the whole 6 MiB would be here within milliseconds.
  EXPECT_GT(got, 0);
  EXPECT_LE(static_cast<double>(got), 512000.0 * seconds + 3.0 * 128000);
  EXPECT_TRUE(done.empty());

  settings.limits[kModeUpdate] = 0;
  m.reapplyLimit(kModeUpdate);
  EXPECT_EQ(0, m.rateLimit());
  ASSERT_TRUE(runUntilIdle(20000));
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code);
}

TEST_F(DownloadManagerTest, CancelKeepsResumeRecordsAndTheNextDownloadContinues) {
  const size_t size = 1 * kMiB;
  const std::string md5 = makeFile(root, "f.bin", size, 6);
  NginxServer& nginx = mirror();
  TestService& slow = proxy(nginx.baseUrl());
  slow.setRoute("*", {R"({"action": "slow", "rateBytes": 150000})"});
  DownloadManager& m = engine();
  m.setActiveAddresses({slow.baseUrl()});
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, size, recorder(), nullptr, 1);
  pumpFor(1200);
  ASSERT_GT(m.downloadedBytes(), 0);
  m.cancelAll(kModeUpdate);
  EXPECT_TRUE(m.idle());
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(0, m.downloadedBytes());
  std::vector<BlockRange> ranges;
  ASSERT_TRUE(readResumeRecord(dir.sub("out/f.bin"), md5, size, ranges));
  int64_t missing = 0;
  for (const BlockRange& r : ranges)
    missing += r.end - r.begin + 1;
  const int64_t present = static_cast<int64_t>(size) - missing;
  EXPECT_GT(present, 0);

  slow.setRoute("*", {R"({"action": "pass"})"});
  slow.clearRequests();
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, size, recorder(), nullptr, 2);
  EXPECT_EQ(present, m.downloadedBytes());
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code) << done[0].message;
  EXPECT_EQ(static_cast<int64_t>(size), m.downloadedBytes());
  // Only the missing ranges were asked for again.
  EXPECT_EQ(ranges.size(), slow.requestsTo("/f.bin").size());
  FileDigest digest;
  EXPECT_TRUE(fileMatchesMd5(dir.sub("out/f.bin"), md5, digest));
}

TEST_F(DownloadManagerTest, TheRecordExistsBeforeTheFileIsCutOrCreated) {
  const size_t size = 3 * 256 * 1024 + 10;
  const std::string md5 = makeFile(root, "f.bin", size, 16);
  NginxServer& nginx = mirror();
  DownloadManager& m = engine();
  m.setActiveAddresses({nginx.baseUrl()});
  struct Case {
    const char* name;
    const char* before;  // content of the target before the download, or null for none
  } cases[] = {{"stale file", "stale bytes of an older version"}, {"no file", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.sub(std::string("out/") + c.name + ".bin");
    if (c.before) {
      ASSERT_TRUE(writeFile(target, c.before));
    }
    m.downloadFile("f.bin", target, md5, size, recorder(), nullptr, 1);
    // Nothing has run yet: every range is still queued, and the record says so.
    std::vector<BlockRange> ranges;
    std::string error;
    ASSERT_EQ(ResumeParse::kUsable,
              parseResumeRecord(readFile(resumeRecordPath(target)), md5, size, ranges, error))
        << error;
    EXPECT_EQ(cutRanges(size, settings.tune.rangeSize), ranges);
    if (c.before) {
      EXPECT_EQ("", readFile(target));
    }
    // Cancelled while queued, a file that exists is still recorded as unfinished.
    m.cancelAll(kModeUpdate);
    EXPECT_EQ(c.before != nullptr, fileExists(target));
    if (c.before) {
      ASSERT_TRUE(readResumeRecord(target, md5, size, ranges));
      EXPECT_EQ(4u, ranges.size());
    }
    m.downloadFile("f.bin", target, md5, size, recorder(), nullptr, 2);
    ASSERT_TRUE(runUntilIdle());
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(0, done.back().code) << done.back().message;
    FileDigest digest;
    EXPECT_TRUE(fileMatchesMd5(target, md5, digest));
    EXPECT_FALSE(fileExists(resumeRecordPath(target)));
  }
}

// A file that one request brings whole keeps no record: it is written under a temporary name and
// appears under its own only once its digest holds, whatever an earlier run left there.
TEST_F(DownloadManagerTest, ASmallFileAppearsUnderItsNameOnlyOnceItsDigestHolds) {
  const size_t size = 200000;  // below the range size: one request
  const std::string md5 = makeFile(root, "f.bin", size, 21);
  NginxServer& nginx = mirror();
  TestService& faulty = proxy(nginx.baseUrl());
  ASSERT_TRUE(writeFile(dir.sub("outside.txt"), "not to be touched"));
  struct Case {
    const char* name;
    const char* answer;  // the faulty mirror's answer, or null to ask nginx directly
    const char* stale;   // what a killed run left at the temporary name, or null
    bool staleIsLink;    // ... as a link to a file outside
    const char* record;  // a record left beside the missing file, or null
    int code;
    const char* then = nullptr;  // the faulty mirror's later answers, when not the first again
  } cases[] = {
      {"nothing there before", nullptr, nullptr, false, nullptr, kDownloadOk},
      {"a longer temporary left by a killed run", nullptr, "left over by a killed run", false,
       nullptr, kDownloadOk},
      {"a link at the temporary name", nullptr, nullptr, true, nullptr, kDownloadOk},
      {"a malformed record beside no file", nullptr, nullptr, false, "{\"md5\": ", kDownloadOk},
      {"cut short once, then sent whole", R"({"action": "cut", "cutAfter": 70000})", nullptr, false,
       nullptr, kDownloadOk},
      {"every answer refused", R"({"status": 404})", nullptr, false, nullptr,
       kDownloadTransferFailed},
      {"wrong bytes", R"({"action": "wrong"})", "stale", false, nullptr, kDownloadMd5Mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    done.clear();
    const std::string target = dir.sub(std::string("out/") + c.name + ".bin");
    const std::string temporary = stagingPath(target);
    ASSERT_TRUE(createFolderChain(dir.sub("out")));
    if (c.stale) {
      ASSERT_TRUE(writeFile(temporary, std::string(c.stale) + std::string(size, 'z')));
    }
    if (c.staleIsLink) {
      ASSERT_EQ(0, ::symlink(dir.sub("outside.txt").c_str(), temporary.c_str()));
    }
    if (c.record) {
      ASSERT_TRUE(writeFile(resumeRecordPath(target), c.record));
    }
    DownloadManager& m = engine();
    faulty.clearRequests();
    if (c.answer && c.then)
      faulty.setRoute("/f.bin", {c.answer, c.then});
    else if (c.answer)
      faulty.setRoute("/f.bin", {c.answer});
    m.setActiveAddresses({c.answer ? faulty.baseUrl() : nginx.baseUrl()});
    m.downloadFile("f.bin", target, md5, size, recorder(), nullptr, 1);
    EXPECT_FALSE(fileExists(target));
    EXPECT_EQ(c.record != nullptr, fileExists(resumeRecordPath(target)));
    ASSERT_TRUE(runUntilIdle());
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(c.code, done[0].code) << done[0].message;
    if (c.then) {
      // The second request asks for the rest only: the file is whole by the bytes of both.
      const std::vector<RecordedRequest> asked = faulty.requestsTo("/f.bin");
      ASSERT_EQ(2u, asked.size());
      EXPECT_NE(asked[1].header("Range").find("bytes="), std::string::npos);
      EXPECT_EQ(asked[1].header("Range").find("bytes=0-"), std::string::npos);
    }
    FileDigest digest;
    EXPECT_EQ(c.code == kDownloadOk, fileMatchesMd5(target, md5, digest));
    if (c.code != kDownloadOk) {
      EXPECT_FALSE(fileExists(target));
    }
    struct stat st {};
    EXPECT_NE(0, ::lstat(temporary.c_str(), &st));
    EXPECT_FALSE(fileExists(resumeRecordPath(target)));
    EXPECT_EQ("not to be touched", readFile(dir.sub("outside.txt")));
  }
}

TEST_F(DownloadManagerTest, SmallFilesLandInTheirRealFolderWhateverBecameOfItBetweenSets) {
  const size_t size = 30000;
  const std::string md5 = makeFile(root, "f.bin", size, 31);
  NginxServer& nginx = mirror();
  const std::string outside = dir.sub("outside");
  ASSERT_TRUE(createFolderChain(outside));
  ASSERT_TRUE(createFolderChain(dir.sub("out")));
  const std::string folder = dir.sub("out/sub");
  struct Case {
    const char* name;
    const char* before;  // what happens to out/sub before the file is asked for
  } cases[] = {
      {"a link to a folder outside stands at the folder", "link"},
      {"the folder of the set before was moved away", "move"},
      {"the folder of the set before was removed", "remove"},
      {"a link again where the folder of the set before was", "relink"},
  };
  DownloadManager& m = engine();
  m.setActiveAddresses({nginx.baseUrl()});
  m.setWriteFolders({dir.sub("out")});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = c.before;
    if (before == "link") {
      ASSERT_EQ(0, ::symlink(outside.c_str(), folder.c_str()));
    } else if (before == "move") {
      ASSERT_EQ(0, ::rename(folder.c_str(), dir.sub("out/moved").c_str()));
    } else if (before == "remove") {
      deleteTree(folder);
    } else {
      deleteTree(folder);
      ASSERT_EQ(0, ::symlink(outside.c_str(), folder.c_str()));
    }
    done.clear();
    const std::string name = "file" + std::to_string(++n) + ".bin";
    m.downloadFile("f.bin", folder + "/" + name, md5, size, recorder(), nullptr, n);
    ASSERT_TRUE(runUntilIdle());
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(kDownloadOk, done[0].code) << done[0].message;
    struct stat st {};
    ASSERT_EQ(0, ::lstat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    FileDigest digest;
    EXPECT_TRUE(fileMatchesMd5(folder + "/" + name, md5, digest));
    EXPECT_FALSE(fileExists(outside + "/" + name));
    EXPECT_FALSE(fileExists(dir.sub("out/moved/") + name));
  }
}

TEST_F(DownloadManagerTest, FailedWriteEndsTheFileWithDiskFullAndNoRefetch) {
  const size_t size = 300000;
  const std::string md5 = makeFile(root, "f.bin", size, 7);
  NginxServer& nginx = mirror();
  TestService& counter = proxy(nginx.baseUrl());
  // Writes to the full device fail with ENOSPC, like a full disk. A node of its own, not a link
  // to /dev/full: a link where the file goes would be replaced by a real file.
  const std::string target = dir.sub("out/f.bin");
  ASSERT_TRUE(createFolderChain(dir.sub("out")));
  if (::mknod(target.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
    GTEST_SKIP() << "making a device node is not allowed here";
  ASSERT_TRUE(writeResumeRecord(target, md5, {{0, 0, static_cast<int64_t>(size) - 1}}));
  settings.tune.rangeSize = 1 * kMiB;
  DownloadManager& m = engine();
  m.setActiveAddresses({counter.baseUrl(), nginx.baseUrl()});
  m.downloadFile("f.bin", target, md5, size, recorder(), nullptr, 1);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(kDownloadDiskFull, done[0].code);
  EXPECT_EQ("disk full: " + target, done[0].message);
  EXPECT_EQ(1u, counter.requestsTo("/f.bin").size());
  EXPECT_NE(std::string::npos, trace().find("recv write failed:f.bin:"));
}

// A real small file system: whichever write finds it full, the file ends with "disk full" and
// the path, so the player is told to free space rather than to check the network.
TEST_F(DownloadManagerTest, AFullFileSystemIsReportedAsDiskFullWhereverTheWriteFails) {
  const size_t size = 300000;
  const std::string md5 = makeFile(root, "f.bin", size, 9);
  NginxServer& nginx = mirror();
  struct Case {
    const char* what;
    int64_t leaveFree;  // bytes left after filling, roughly
    bool recordFails;
  } cases[] = {
      {"the resume record", 0, true},
      {"the data", 64 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arden::testing::TmpfsMount disk("1m");
    if (!disk.mounted())
      GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const int fd = ::open((disk.path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    if (c.leaveFree > 0) {
      ASSERT_EQ(::truncate((disk.path() + "/filler").c_str(), 1024 * 1024 - 4096 - c.leaveFree), 0);
    }
    const std::string target = disk.path() + "/f.bin";
    done.clear();
    DownloadManager& m = engine();
    m.setActiveAddresses({nginx.baseUrl()});
    m.downloadFile("f.bin", target, md5, size, recorder(), nullptr, 1);
    ASSERT_TRUE(runUntilIdle());
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(kDownloadDiskFull, done[0].code);
    EXPECT_EQ("disk full: " + (c.recordFails ? resumeRecordPath(target) : target), done[0].message);
  }
}

TEST_F(DownloadManagerTest, SmallCasesNeedNoTransferOrNoRecord) {
  const std::string md5 = makeFile(root, "f.bin", 5000, 8);
  NginxServer& nginx = mirror();
  TestService& counter = proxy(nginx.baseUrl());
  DownloadManager& m = engine();

  // No address: -1 at once.
  m.downloadFile("f.bin", dir.sub("out/x.bin"), md5, 5000, recorder(), nullptr, 1);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(-1, done[0].code);
  EXPECT_EQ("DownloadFile URL is empty", done[0].message);

  m.setActiveAddresses({counter.baseUrl()});
  // Size 0: an existing file is left alone, a missing one is created empty.
  ASSERT_TRUE(writeFile(dir.sub("out/keep.bin"), "old"));
  m.downloadFile("keep.bin", dir.sub("out/keep.bin"), "", 0, recorder(), nullptr, 2);
  m.downloadFile("new/empty.bin", dir.sub("out/new/empty.bin"), "", 0, recorder(), nullptr, 3);
  EXPECT_EQ("old", readFile(dir.sub("out/keep.bin")));
  EXPECT_TRUE(fileExists(dir.sub("out/new/empty.bin")));
  // A file already present with the right digest counts as downloaded without a request.
  ASSERT_TRUE(writeFile(dir.sub("out/have.bin"), readFile(root + "/f.bin")));
  m.downloadFile("f.bin", dir.sub("out/have.bin"), md5, 5000, recorder(), nullptr, 4);
  EXPECT_EQ(5000, m.downloadedBytes());
  ASSERT_EQ(4u, done.size());
  for (const DoneCall& d : std::vector<DoneCall>(done.begin() + 1, done.end()))
    EXPECT_EQ(0, d.code);
  // Without a digest there is never a record, and the engine trusts what arrives.
  m.downloadFile("f.bin", dir.sub("out/nomd5.bin"), "", 5000, recorder(), nullptr, 5);
  EXPECT_FALSE(fileExists(dir.sub("out/nomd5.bin.cfg")));
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(5u, done.size());
  EXPECT_EQ(0, done[4].code);
  EXPECT_EQ(readFile(root + "/f.bin"), readFile(dir.sub("out/nomd5.bin")));
  EXPECT_EQ(1u, counter.requestsTo("/f.bin").size());
}

TEST_F(DownloadManagerTest, AbsurdSizesAreRefusedBeforeAnythingIsPlanned) {
  DownloadManager& m = engine();
  m.setActiveAddresses({"https://127.0.0.1:9/"});
  struct Case {
    int64_t size;
    const char* message;
  } cases[] = {
      {1000000000000000000, "size 1000000000000000000 is above the limit of 1 TiB per file"},
      {(int64_t{1} << 40) + 1, "size 1099511627777 is above the limit of 1 TiB per file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    done.clear();
    const std::string target = dir.sub("out/huge.bin");
    m.downloadFile("huge.bin", target, "0cc175b9c0f1b6a831c399e269772661", c.size, recorder(),
                   nullptr, 1);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(kDownloadStartFailed, done[0].code);
    EXPECT_EQ(c.message, done[0].message);
    EXPECT_TRUE(m.idle());
    EXPECT_FALSE(fileExists(target));
    EXPECT_FALSE(fileExists(resumeRecordPath(target)));
  }
}

TEST_F(DownloadManagerTest, IncompleteAndUnstartableFilesEndWithMinus1AndMinus2) {
  const std::string md5 = makeFile(root, "f.bin", 5000, 19);
  NginxServer& nginx = mirror();
  TestService& counter = proxy(nginx.baseUrl());
  // Every answer is a success that ends early: three bytes of a 5000-byte range.
  counter.setRoute("/f.bin", {R"({"status": 206, "body": "abc"})"});
  DownloadManager& m = engine();
  ASSERT_TRUE(createFolderChain(dir.sub("out/folder.bin")));
  ASSERT_TRUE(writeFile(dir.sub("out/plain"), "a file, not a folder"));
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::string target;
    int code;
    std::string message;
    size_t requests;  // to the counting proxy
  } cases[] = {
      {"no address", {}, dir.sub("out/a.bin"), kDownloadIncomplete, "DownloadFile URL is empty", 0},
      // Three attempts per address, each adding three bytes.
      {"short answers on both addresses",
       {counter.baseUrl(), counter.baseUrl()},
       dir.sub("out/b.bin"),
       kDownloadIncomplete,
       "incomplete:18-4999",
       6},
      {"target is a folder",
       {counter.baseUrl(), nginx.baseUrl()},
       dir.sub("out/folder.bin"),
       kDownloadStartFailed,
       "open:(" + dir.sub("out/folder.bin") + ") failed,errno:21",
       0},
      // Not even its record can be written: the file is never started.
      {"target below a file",
       {counter.baseUrl()},
       dir.sub("out/plain/c.bin"),
       kDownloadWriteFailed,
       "write failed: " + dir.sub("out/plain/c.bin.cfg") + ": cannot be written",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    done.clear();
    counter.clearRequests();
    m.setActiveAddresses(c.addresses);
    m.downloadFile("f.bin", c.target, md5, 5000, recorder(), nullptr, 7);
    ASSERT_TRUE(runUntilIdle());
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(7, done[0].userData);
    EXPECT_EQ(c.code, done[0].code);
    EXPECT_EQ(c.message, done[0].message);
    EXPECT_EQ("f.bin", done[0].path);
    EXPECT_EQ(c.requests, counter.requestsTo("/f.bin").size());
  }
}

TEST_F(DownloadManagerTest, CacheBustingAddsTheTickToEveryRangeRequest) {
  const std::string md5 = makeFile(root, "f.bin", 600000, 9);
  NginxServer& nginx = mirror();
  TestService& counter = proxy(nginx.baseUrl());
  settings.webExtraParam = true;
  DownloadManager& m = engine();
  m.setActiveAddresses({counter.baseUrl()});
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, 600000, recorder(), nullptr, 1);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0, done[0].code);
  auto reqs = counter.requestsTo("/f.bin");
  ASSERT_EQ(3u, reqs.size());
  for (const RecordedRequest& r : reqs) {
    EXPECT_EQ(0u, r.query.rfind("t=", 0)) << r.query;
    EXPECT_GT(r.query.size(), 2u);
  }
}

TEST_F(DownloadManagerTest, UntrustedCertificateIsRefused) {
  const std::string md5 = makeFile(root, "f.bin", 1000, 10);
  NginxServer& nginx = mirror();
  settings.caBundle.clear();  // the test CA is not trusted
  DownloadManager& m = engine();
  m.setActiveAddresses({nginx.baseUrl()});
  m.downloadFile("f.bin", dir.sub("out/f.bin"), md5, 1000, recorder(), nullptr, 1);
  ASSERT_TRUE(runUntilIdle());
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(kDownloadTransferFailed, done[0].code);
  EXPECT_EQ(0u, done[0].message.rfind("{certificate-issuer} " +
                                      std::to_string(CURLE_PEER_FAILED_VERIFICATION) + ",0"))
      << done[0].message;
}

}  // namespace
}  // namespace arden::test
