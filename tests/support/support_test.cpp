// Checks the shared fixtures against the curl command-line client: nginx mirrors speak TLS with
// the test CA, HTTP/2 and byte ranges; the test service answers routes, records requests and
// injects faults in front of nginx.

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_service.h"

namespace arden::test {
namespace {

// dir is declared before ca, so the CA files are made in an existing folder; SetUp stops each test
// when they could not be made.
class SupportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ca.ok()) << ca.error(); }

  // Runs curl and returns its exit code; the body lands in out.
  int curl(const std::vector<std::string>& extra, std::string& out) {
    // The body goes to a file, and runCommand sends curl's own output, including what -w prints,
    // to curl.log; curl's --max-time of 20 s ends it before runCommand's 30 s limit.
    std::vector<std::string> argv = {"curl", "-sS",           "--cacert",   ca.caPath(),
                                     "-o",   dir.sub("body"), "--max-time", "20"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    int rc = runCommand(argv, 30000, dir.sub("curl.log"));
    out = readFile(dir.sub("body"));
    return rc;
  }

  TempDir dir;
  TestCa ca{dir.path()};
};

TEST_F(SupportTest, NginxServesRangesOverHttp2WithTheTestCa) {
  const std::string data = randomBytes(100000, 7);
  ASSERT_TRUE(writeFile(dir.sub("root/a/file.bin"), data));
  NginxServer nginx;
  ASSERT_TRUE(nginx.start(ca, dir.sub("root"), dir.sub("nginx"))) << nginx.error();
  std::string body;
  // The range 1000-1999 is inclusive, so the 1000 bytes from offset 1000 are expected.
  ASSERT_EQ(0, curl({"--http2", "-r", "1000-1999", "-w", "%{http_version} %{http_code}",
                     nginx.baseUrl() + "a/file.bin"},
                    body));
  EXPECT_EQ(data.substr(1000, 1000), body);
  // "2 206" is the -w output: HTTP/2 and a partial-content status.
  EXPECT_EQ("2 206", readFile(dir.sub("curl.log")));
  // Without the CA the certificate is refused.
  std::vector<std::string> argv = {"curl", "-sS", "-o", "/dev/null",
                                   nginx.baseUrl() + "a/file.bin"};
  EXPECT_NE(0, runCommand(argv, 30000));
  nginx.stop();
  // After stop() nothing accepts on the port any more.
  EXPECT_FALSE(waitForPort(nginx.port(), 200));
}

TEST_F(SupportTest, ServiceAnswersRoutesInOrderAndRecordsRequests) {
  TestService svc;
  ASSERT_TRUE(svc.start(ca, dir.sub("svc"))) << svc.error();
  svc.setRoute("/doc", {R"({"status": 500})", R"({"json": {"a": 1}})"});
  std::string body;
  // With -f curl exits 22 on an error status: the first /doc request gets the 500, the second the
  // JSON, and /missing has no route.
  EXPECT_EQ(22, curl({"-f", svc.baseUrl() + "doc?x=1"}, body));
  EXPECT_EQ(0, curl({"-f", "-H", "X-Test: yes", "-d", "payload", svc.baseUrl() + "doc?y=2"}, body));
  EXPECT_EQ(R"({"a":1})", body);
  EXPECT_EQ(22, curl({"-f", svc.baseUrl() + "missing"}, body));
  auto reqs = svc.requestsTo("/doc");
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("GET", reqs[0].method);
  // The query is recorded without its "?", and the header lookup below ignores case.
  EXPECT_EQ("x=1", reqs[0].query);
  EXPECT_EQ("POST", reqs[1].method);
  EXPECT_EQ("payload", reqs[1].body);
  EXPECT_EQ("yes", reqs[1].header("x-test"));
}

TEST_F(SupportTest, FaultProxyCutsCorruptsAndPassesThrough) {
  const std::string data = randomBytes(200000, 9);
  ASSERT_TRUE(writeFile(dir.sub("root/f.bin"), data));
  NginxServer nginx;
  ASSERT_TRUE(nginx.start(ca, dir.sub("root"), dir.sub("nginx"))) << nginx.error();
  TestService proxy;
  ASSERT_TRUE(proxy.start(ca, dir.sub("proxy"), nginx.baseUrl())) << proxy.error();
  // Four responses in order for every path: cut after 5000 bytes, wrong bytes, a 500, then passing
  // through to nginx, which repeats from then on.
  proxy.setRoute("*", {R"({"action": "cut", "cutAfter": 5000})", R"({"action": "wrong"})",
                       R"({"status": 500, "body": "x"})", R"({"action": "pass"})"});
  std::string body;
  EXPECT_NE(0, curl({proxy.baseUrl() + "f.bin"}, body));
  EXPECT_EQ(5000u, body.size());
  EXPECT_EQ(0, curl({"-r", "0-99", proxy.baseUrl() + "f.bin"}, body));
  ASSERT_EQ(100u, body.size());
  // "wrong" keeps the length of the range but not its bytes.
  EXPECT_NE(data.substr(0, 100), body);
  EXPECT_EQ(22, curl({"-f", proxy.baseUrl() + "f.bin"}, body));
  EXPECT_EQ(0, curl({"-r", "100-199", proxy.baseUrl() + "f.bin"}, body));
  EXPECT_EQ(data.substr(100, 100), body);
  // Each of the four curl runs is recorded under /f.bin.
  EXPECT_EQ(4u, proxy.requestsTo("/f.bin").size());
}

}  // namespace
}  // namespace arden::test
