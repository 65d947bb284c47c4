// The blocking requests against the local test service, which records what arrived.

#include "transfer_fixture.h"

namespace arden::test {
namespace {

struct DataResult {
  int calls = 0;
  int code = 99;
  std::string label, data, message;
};

class SimpleRequestsTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    ASSERT_TRUE(svc.start(ca, dir.sub("svc"))) << svc.error();
    ASSERT_TRUE(other.start(ca, dir.sub("other"))) << other.error();
    settings.attribution = other.baseUrl() + "v1/adjust";
    settings.tracking = svc.baseUrl() + "track/json_track";
  }

  DownloadManager::DataCallback capture(DataResult& r) {
    return [&r](int, int code, std::string label, const char* data, size_t length,
                std::string message) {
      ++r.calls;
      r.code = code;
      r.label = label;
      r.data.assign(data ? data : "", length);
      r.message = message;
    };
  }

  TestService svc, other;
};

TEST_F(SimpleRequestsTest, DownloadMemoryReportsDocumentsAndInvalidDocumentsWithoutRetry) {
  svc.setRoute("/doc.json", {R"({"json": {"GateURLs": ["a"]}})"});
  svc.setRoute("/hello", {R"({"body": "hello"})"});
  DownloadManager& m = engine();
  DataResult r;
  EXPECT_FALSE(m.downloadMemory("doc.json", "", capture(r), 1));
  EXPECT_EQ(-1, r.code);
  EXPECT_EQ("DownloadMemory URL is empty", r.message);

  m.setActiveAddresses({svc.baseUrl(), other.baseUrl()});
  r = {};
  EXPECT_TRUE(m.downloadMemory("doc.json", "", capture(r), 1));
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("", r.message);
  EXPECT_EQ(R"({"GateURLs":["a"]})", r.data);
  EXPECT_EQ("doc.json/", r.label);

  r = {};
  EXPECT_TRUE(m.downloadMemory("hello", "", capture(r), 1));
  EXPECT_EQ(1, r.calls);
  EXPECT_EQ(0, r.code);
  EXPECT_NE("", r.message);
  EXPECT_EQ("hello", r.data);
  EXPECT_EQ(1u, svc.requestsTo("/hello").size());
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(SimpleRequestsTest, DownloadMemoryMovesToTheNextAddressAfterThreeFailures) {
  svc.setRoute("/doc.json", {R"({"status": 500})"});
  other.setRoute("/doc.json", {R"({"json": {"from": "second"}})"});
  DownloadManager& m = engine();
  m.setActiveAddresses({svc.baseUrl(), other.baseUrl()});
  DataResult r;
  m.downloadMemory("doc.json", "key=1", capture(r), 3);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(R"({"from":"second"})", r.data);
  EXPECT_EQ("doc.json/key=1", r.label);
  ASSERT_EQ(3u, svc.requestsTo("/doc.json").size());
  EXPECT_EQ("POST", svc.requestsTo("/doc.json")[0].method);
  EXPECT_EQ("key=1", svc.requestsTo("/doc.json")[0].body);
  EXPECT_EQ("libcurl-agent/1.0", svc.requestsTo("/doc.json")[0].header("User-Agent"));
  EXPECT_EQ(1u, other.requestsTo("/doc.json").size());

  // Every address failing: six attempts, the last failure reported.
  other.setRoute("/doc.json", {R"({"status": 503})"});
  r = {};
  m.downloadMemory("doc.json", "", capture(r), 3);
  EXPECT_EQ(-2, r.code);
  EXPECT_EQ("{server-error} 503", r.message);
  EXPECT_EQ(6u, svc.requestsTo("/doc.json").size());
}

TEST_F(SimpleRequestsTest, ProbeFileTellsPresentMissingAndFailed) {
  svc.setRoute("/there.bin", {R"({"status": 206, "body": "x"})"});
  svc.setRoute("/gone.bin", {R"({"status": 404})"});
  svc.setRoute("/broken.bin", {R"({"status": 500})"});
  DownloadManager& m = engine();
  bool called = false;
  EXPECT_FALSE(m.probeFile(
      "there.bin", "", [&](int, int, std::string, bool, std::string) { called = true; }, 0));
  EXPECT_FALSE(called);
  m.setActiveAddresses({svc.baseUrl()});
  struct Case {
    const char* path;
    int code;
    bool present;
    const char* message;
    size_t requests;
  };
  const Case cases[] = {{"there.bin", 0, true, "", 1},
                        {"gone.bin", 0, false, "", 1},
                        {"broken.bin", -2, false, "{server-error} 500", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int code = 99;
    bool present = !c.present;
    std::string message = "unset";
    EXPECT_TRUE(m.probeFile(
        c.path, "",
        [&](int, int cd, std::string, bool p, std::string msg) {
          code = cd, present = p, message = msg;
        },
        0));
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.present, present);
    EXPECT_EQ(c.message, message);
    auto reqs = svc.requestsTo(std::string("/") + c.path);
    ASSERT_EQ(c.requests, reqs.size());
    EXPECT_EQ("bytes=0-0", reqs[0].header("Range"));
  }
}

TEST_F(SimpleRequestsTest, FetchUrlMakesOneAttempt) {
  svc.setRoute("/ip", {R"({"body": "203.0.113.9"})"});
  svc.setRoute("/down", {R"({"status": 500, "body": "oops"})"});
  DownloadManager& m = engine();
  DataResult r;
  EXPECT_TRUE(m.fetchUrl(svc.baseUrl() + "ip", "", capture(r), 0));
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("203.0.113.9", r.data);
  r = {};
  EXPECT_TRUE(m.fetchUrl(svc.baseUrl() + "down", "", capture(r), 0));
  EXPECT_EQ(-2, r.code);
  EXPECT_EQ("{server-error} 500", r.message);
  EXPECT_EQ("oops", r.data);
  EXPECT_EQ(1u, svc.requestsTo("/down").size());
}

TEST_F(SimpleRequestsTest, OnlyIdentityIsAskedForAndAnEncodedAnswerIsRefused) {
  const std::string gzipped = R"({"json": {"from": "first"}, "gzip": true})";
  const std::string plain = R"({"json": {"from": "second"}})";
  struct Case {
    const char* name;
    std::string firstAnswer;  // of the first address
    bool fetchUrl;            // else downloadMemory over both addresses
    int code;                 // of the answer handed on
    const char* data;         // what is handed on
    const char* message;      // part of the message
    size_t firstRequests;
    size_t otherRequests;
  };
  const Case cases[] = {
      {"one address: refused, nothing of it handed on", gzipped, true, -2, "",
       "{server-error} 200, the server sent the answer encoded as gzip", 1, 0},
      // An encoded answer is that address's fault: it is not asked again.
      {"the next address sends the document itself", gzipped, false, 0, R"({"from":"second"})", "",
       1, 1},
      // An error page stays the server's error, whatever its encoding: asked as often as ever.
      {"an encoded error page", R"({"status": 503, "body": "busy", "gzip": true})", false, 0,
       R"({"from":"second"})", "", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc.clearRequests();
    other.clearRequests();
    svc.setRoute("/doc.json", {c.firstAnswer});
    other.setRoute("/doc.json", {plain});
    DownloadManager& m = engine();
    m.setActiveAddresses({svc.baseUrl(), other.baseUrl()});
    DataResult r;
    if (c.fetchUrl)
      EXPECT_TRUE(m.fetchUrl(svc.baseUrl() + "doc.json", "", capture(r), 0));
    else
      EXPECT_TRUE(m.downloadMemory("doc.json", "", capture(r), 0));
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(c.code, r.code) << r.message;
    EXPECT_EQ(c.data, r.data);
    EXPECT_NE(std::string::npos, r.message.find(c.message)) << r.message;
    const auto asked = svc.requestsTo("/doc.json");
    ASSERT_EQ(c.firstRequests, asked.size());
    EXPECT_EQ("identity", asked[0].header("Accept-Encoding"));
    EXPECT_EQ(c.otherRequests, other.requestsTo("/doc.json").size());
  }
}

TEST_F(SimpleRequestsTest, AConfiguredProxyCarriesTheRequests) {
  svc.setRoute("/ip", {R"({"body": "203.0.113.9"})"});
  ForwardProxy forward;
  ASSERT_TRUE(forward.start(dir.sub("forward")));
  const std::string target = "127.0.0.1:" + std::to_string(svc.port());
  struct Case {
    const char* name;
    std::string proxy;
    std::string tunnel;
  };
  const Case cases[] = {
      {"http", "http://127.0.0.1:" + std::to_string(forward.port()), "CONNECT " + target},
      {"socks5h", "socks5h://127.0.0.1:" + std::to_string(forward.port()), "SOCKS5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forward.clear();
    settings.proxyUri = c.proxy;
    DownloadManager& m = engine();
    DataResult r;
    EXPECT_TRUE(m.fetchUrl(svc.baseUrl() + "ip", "", capture(r), 0));
    EXPECT_EQ(0, r.code) << r.message;
    EXPECT_EQ("203.0.113.9", r.data);
    const std::string tunnels = forward.tunnels();
    EXPECT_NE(std::string::npos, tunnels.find(c.tunnel)) << tunnels;
    EXPECT_NE(std::string::npos, tunnels.find(target)) << tunnels;
  }
}

TEST_F(SimpleRequestsTest, AnswersPastTheBodyLimitFailCleanlyWithoutRetry) {
  settings.tune.maxRequestBodyBytes = 1000;
  svc.setRoute("/big", {R"({"body": ")" + std::string(5000, 'x') + R"("})"});
  svc.setRoute("/fits", {R"({"body": ")" + std::string(1000, 'y') + R"("})"});
  DownloadManager& m = engine();
  m.setActiveAddresses({svc.baseUrl(), other.baseUrl()});
  struct Case {
    const char* name;
    bool memory;  // downloadMemory, else fetchUrl
    const char* path;
    int code;
    std::string data, message;
  } cases[] = {
      {"memory, too large", true, "big", -2, "", "answer larger than 1000 bytes"},
      {"url, too large", false, "big", -2, "", "answer larger than 1000 bytes"},
      {"url, at the limit", false, "fits", 0, std::string(1000, 'y'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc.clearRequests();
    DataResult r;
    if (c.memory)
      m.downloadMemory(c.path, "", capture(r), 0);
    else
      m.fetchUrl(svc.baseUrl() + c.path, "", capture(r), 0);
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.message, r.message);
    EXPECT_EQ(c.data, r.data);
    EXPECT_EQ(1u, svc.requests().size());
  }
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(SimpleRequestsTest, PostJsonPostsWithTheJsonHeaderOrGetsTheAttributionAddress) {
  DownloadManager& m = engine();
  m.postJson(R"({"event":"a"})", m.trackingUrl());
  m.postJson("event=b&value=1", m.attributionEndpoint());
  auto posts = svc.requestsTo("/track/json_track");
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ("POST", posts[0].method);
  EXPECT_EQ(R"({"event":"a"})", posts[0].body);
  EXPECT_EQ("application/json; charset=UTF-8", posts[0].header("Content-Type"));
  auto gets = other.requestsTo("/v1/adjust");
  ASSERT_EQ(1u, gets.size());
  EXPECT_EQ("GET", gets[0].method);
  EXPECT_EQ("event=b&value=1", gets[0].query);
  EXPECT_EQ("", gets[0].body);
}

TEST_F(SimpleRequestsTest, DeferredPostsLeaveOnePerFlushFromTheFirstUrl) {
  DownloadManager& m = engine();
  const std::string a = svc.baseUrl() + "a/track";
  const std::string b = svc.baseUrl() + "b/track";
  m.queuePost("1", b, false);
  m.queuePost("2", a, false);
  m.queuePost("3", b, false);
  EXPECT_EQ(3u, m.deferredPostCount());
  EXPECT_TRUE(svc.requests().empty());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/a/track", "2"}, {"/b/track", "1"}, {"/b/track", "3"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    m.flushOnePost();
    auto reqs = svc.requests();
    ASSERT_EQ(i + 1, reqs.size());
    EXPECT_EQ(expected[i].first, reqs[i].path);
    EXPECT_EQ(expected[i].second, reqs[i].body);
    EXPECT_EQ("POST", reqs[i].method);
  }
  EXPECT_EQ(0u, m.deferredPostCount());
  m.flushOnePost();  // nothing left: no request
  EXPECT_EQ(3u, svc.requests().size());
  m.queuePost("now", b, true);
  EXPECT_EQ(4u, svc.requests().size());
}

TEST_F(SimpleRequestsTest, DeferredPostsPerUrlAreBoundedByDroppingTheOldest) {
  DownloadManager& m = engine();
  const std::string a = svc.baseUrl() + "a/track";
  const std::string b = svc.baseUrl() + "b/track";
  const size_t cap = DownloadManager::kMaxDeferredPostsPerUrl;
  m.queuePost("b0", b, false);
  for (size_t i = 0; i < cap + 5; ++i)
    m.queuePost("a" + std::to_string(i), a, false);
  EXPECT_EQ(cap + 1, m.deferredPostCount());
  m.flushOnePost();
  auto reqs = svc.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("/a/track", reqs[0].path);
  EXPECT_EQ("a5", reqs[0].body);
  EXPECT_EQ(cap, m.deferredPostCount());
}

}  // namespace
}  // namespace arden::test
