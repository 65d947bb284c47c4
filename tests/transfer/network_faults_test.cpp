// `arden fetch` as a process against mirrors that misbehave the way real networks do: servers
// that ignore Range, compress unasked, stall half-way, ask to be left alone with Retry-After,
// serve wrong bytes or refuse every file. The faulty mirror is the fault proxy in front of nginx;
// a second, well-behaved mirror is the same proxy passing everything through, so both record what
// they were asked.

#include <ctime>

#include "manifest/version_map.h"
#include "support/child_process.h"
#include "transfer/network_policy.h"
#include "transfer/resume_record.h"
#include "transfer_fixture.h"

namespace arden::test {
namespace {

const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";

// An HTTP date (IMF-fixdate) seconds from now.
std::string httpDate(int64_t seconds) {
  const std::time_t when = std::time(nullptr) + seconds;
  struct tm tm {};
  gmtime_r(&when, &tm);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

class NetworkFaultsTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    root = dir.sub("release");
    ASSERT_TRUE(nginx.start(ca, root, dir.sub("nginx"))) << nginx.error();
    ASSERT_TRUE(bad.start(ca, dir.sub("bad"), nginx.baseUrl())) << bad.error();
    ASSERT_TRUE(good.start(ca, dir.sub("good"), nginx.baseUrl())) << good.error();
  }

  std::string writeManifest(const std::string& path, const std::string& md5, int64_t size) {
    VersionMap map;
    map[path] = {md5, size};
    const std::string manifest = dir.sub("version_map.txt");
    EXPECT_TRUE(writeVersionMap(manifest, map, "1_0_1"));
    return manifest;
  }

  std::string root;
  NginxServer nginx;
  TestService bad, good;
};

TEST_F(NetworkFaultsTest, EachServerBehaviourEndsInTheRightFileOrNoneAndASayingMessage) {
  const size_t size = 300000;
  const std::string bytes = randomBytes(size, 42);
  ASSERT_TRUE(writeFile(root + "/data.bin", bytes));
  const std::string md5 = md5Hex(bytes);
  const std::string manifest = writeManifest("data.bin", md5, size);
  const int64_t half = size / 2;
  const std::string retryDate = httpDate(300);

  struct Case {
    const char* name;
    std::vector<std::string> badAnswers;  // the faulty mirror's answers, the last one repeating
    bool goodMirror;                      // a well-behaved mirror follows the faulty one
    bool resumed;                         // the first half is on disk with its record
    int64_t rangeSize;
    bool installed;         // else: no complete file (absent unless keepsPartial)
    bool keepsPartial;      // a partial file stays with its resume record
    const char* message;    // part of the output, or empty
    size_t maxBadRequests;  // for the file, at the faulty mirror
    std::string goodRange;  // the first Range the good mirror saw, when it matters
  };
  const Case cases[] = {
      {"ranges ignored, the only mirror: the file comes whole in one stream",
       {R"({"action": "pass", "ignoreRange": true})"},
       false,
       false,
       65536,
       true,
       false,
       "",
       99,
       ""},
      {"ranges ignored, resumed file, the only mirror: it starts again from byte 0",
       {R"({"action": "pass", "ignoreRange": true})"},
       false,
       true,
       1 << 20,
       true,
       false,
       "",
       99,
       ""},
      {"ranges ignored, resumed file: the mirror that can serves the rest",
       {R"({"action": "pass", "ignoreRange": true})"},
       true,
       true,
       1 << 20,
       true,
       false,
       "",
       1,
       "bytes=" + std::to_string(half) + "-" + std::to_string(size - 1)},
      {"ranges ignored and every stream cut: the message says what the server does",
       {R"({"action": "cut", "ignoreRange": true, "cutAfter": 100000})"},
       false,
       true,
       1 << 20,
       false,
       true,
       "the server ignores byte ranges",
       99,
       ""},
      {"gzip unasked, the only mirror: nothing written under the file's name",
       {R"({"action": "pass", "gzip": true})"},
       false,
       false,
       1 << 20,
       false,
       false,
       "encoded as gzip",
       99,
       ""},
      {"gzip unasked: the next mirror serves the file",
       {R"({"action": "pass", "gzip": true})"},
       true,
       false,
       1 << 20,
       true,
       false,
       "",
       1,
       ""},
      {"every request refused: no empty file, no record",
       {R"({"status": 404})"},
       false,
       false,
       1 << 20,
       false,
       false,
       ",404",
       99,
       ""},
      {"503 with Retry-After in seconds: the mirror is left alone",
       {R"({"status": 503, "headers": {"Retry-After": "600"}})"},
       true,
       false,
       32768,
       true,
       false,
       "",
       5,
       ""},
      {"503 with Retry-After as a date: the mirror is left alone",
       {R"({"status": 503, "headers": {"Retry-After": ")" + retryDate + R"("}})"},
       true,
       false,
       32768,
       true,
       false,
       "",
       5,
       ""},
      {"a range stalls half-way: the next mirror continues it at once",
       {R"({"action": "stall", "stallSeconds": 30})"},
       true,
       false,
       1 << 20,
       true,
       false,
       "",
       1,
       "bytes=" + std::to_string(half) + "-" + std::to_string(size - 1)},
      {"wrong bytes: that mirror is not asked for the file again",
       {R"({"action": "wrong"})"},
       true,
       false,
       1 << 20,
       true,
       false,
       "",
       1,
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = dir.sub("game" + std::to_string(++n));
    const std::string target = dest + "/data.bin";
    if (c.resumed) {
      ASSERT_TRUE(writeFile(target, bytes.substr(0, static_cast<size_t>(half))));
      ASSERT_TRUE(writeResumeRecord(target, md5, {{0, half, static_cast<int64_t>(size) - 1}}));
    }
    bad.setRoute("*", c.badAnswers);
    bad.clearRequests();
    good.clearRequests();
    std::vector<std::string> argv = {kArden,
                                     "fetch",
                                     "--manifest",
                                     manifest,
                                     "--dest",
                                     dest,
                                     "--ca",
                                     ca.caPath(),
                                     "--quiet",
                                     "--mirror",
                                     bad.baseUrl(),
                                     "--range-size",
                                     std::to_string(c.rangeSize),
                                     "--stall-timeout",
                                     "1"};
    if (c.goodMirror) {
      argv.push_back("--mirror");
      argv.push_back(good.baseUrl());
    }
    const std::string log = dir.sub("fetch" + std::to_string(n) + ".log");
    const int code = runCommand(argv, 90000, log);
    const std::string output = readFile(log);
    EXPECT_EQ(c.installed ? 0 : 1, code) << output;
    FileDigest digest;
    if (c.installed) {
      EXPECT_TRUE(fileMatchesMd5(target, md5, digest)) << output;
      EXPECT_FALSE(fileExists(resumeRecordPath(target)));
    } else if (c.keepsPartial) {
      EXPECT_FALSE(fileMatchesMd5(target, md5, digest));
      EXPECT_TRUE(fileExists(resumeRecordPath(target)));
    } else {
      EXPECT_FALSE(fileExists(target)) << output;
      EXPECT_FALSE(fileExists(resumeRecordPath(target)));
    }
    if (*c.message) {
      EXPECT_NE(std::string::npos, output.find(c.message)) << output;
    }
    EXPECT_EQ(std::string::npos, output.find("Failure writing output")) << output;
    EXPECT_LE(bad.requestsTo("/data.bin").size(), c.maxBadRequests);
    if (!c.goodRange.empty()) {
      const auto seen = good.requestsTo("/data.bin");
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(c.goodRange, seen[0].header("Range"));
    }
    if (c.goodMirror || c.installed) {
      for (const RecordedRequest& r : bad.requestsTo("/data.bin"))
        EXPECT_EQ("identity", r.header("Accept-Encoding"));
    }
  }
}

TEST(RetryAfterTest, SecondsAndDatesAreCappedAtTenMinutes) {
  const std::time_t now = 1700000000;  // 2023-11-14 22:13:20 UTC
  struct Case {
    const char* value;
    int64_t seconds;
  };
  const Case cases[] = {
      {"30", 30},
      {" 120 ", 120},
      {"0", 0},
      {"601", kMaxRetryAfterSeconds},
      {"99999999999999999999", kMaxRetryAfterSeconds},
      {"Tue, 14 Nov 2023 22:14:20 GMT", 60},
      {"Tue, 14 Nov 2023 23:13:20 GMT", kMaxRetryAfterSeconds},
      {"Tue, 14 Nov 2023 22:00:00 GMT", 0},
      {"", -1},
      {"-5", -1},
      {"soon", -1},
      {"Tue, 14 Nov 2023 22:14:20", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.seconds, parseRetryAfter(c.value, now));
  }
}

TEST(NetworkPolicyTest, HoldsEndAndAShorterHoldKeepsTheLongerOne) {
  NetworkPolicy policy;
  const std::string a = "https://a/", b = "https://b/";
  policy.holdOut(a, 1000, 5000);
  EXPECT_TRUE(policy.heldOut(a, 5999));
  EXPECT_FALSE(policy.heldOut(a, 6000));
  EXPECT_FALSE(policy.heldOut(b, 1000));
  policy.holdOut(a, 2000, 100);
  EXPECT_TRUE(policy.heldOut(a, 5999));
  // Across the tick's wrap.
  policy.holdOut(b, 2147483000, 2000);
  EXPECT_TRUE(policy.heldOut(b, 1000));
  EXPECT_FALSE(policy.heldOut(b, 1400));

  policy.markRangesRefused(a);
  policy.markBadBytes("/g/f", b);
  EXPECT_TRUE(policy.refusesRanges(a));
  EXPECT_FALSE(policy.refusesRanges(b));
  EXPECT_TRUE(policy.servedBadBytes("/g/f", b));
  EXPECT_FALSE(policy.servedBadBytes("/g/other", b));
  policy.reset();
  EXPECT_FALSE(policy.refusesRanges(a));
  EXPECT_FALSE(policy.servedBadBytes("/g/f", b));
  EXPECT_FALSE(policy.heldOut(a, 2000));
}

}  // namespace
}  // namespace arden::test
