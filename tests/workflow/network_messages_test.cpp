// `arden update` against gates, mirrors and networks that fail the way players meet them: each
// failure reads as the English sentence for its cause, with the technical detail after it and
// never a text id.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "release_fixture.h"
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/test_ca.h"

namespace arden::workflow::test {
namespace {

using arden::test::NginxServer;
using arden::test::readFile;
using arden::test::runCommand;
using arden::test::TempDir;
using arden::test::TestCa;
using arden::test::writeFile;

const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";
constexpr int kCommandTimeoutMs = 120000;

// A loopback socket that takes connections (the kernel completes them) and never answers.
class SilentGate {
 public:
  // Value-initialising the address leaves its port at zero, so bind takes any free loopback port
  // and getsockname reads the chosen one back into port_. Because the socket listens but never
  // accepts, the kernel completes up to the backlog of handshakes and the client then waits with
  // no reply until its own timeout. If any step fails, port_ stays 0, which the test's ASSERT_NE
  // on port() catches.
  SilentGate() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~SilentGate() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Replaces the CA's server certificate with one made by openssl: signed by the CA for san, or
// self-signed; with fakeDate the certificate is made as if it were that day (so it has expired).
bool remakeServerCertificate(const TestCa& ca,
                             const std::string& folder,
                             const std::string& san,
                             bool selfSigned,
                             const std::string& fakeDate) {
  const std::string ext = folder + "/remade.ext";
  const std::string csr = folder + "/remade.csr";
  const std::string log = folder + "/remade.log";
  if (!writeFile(ext, "subjectAltName=" + san + "\n"))
    return false;
  // sign collects the argv for whichever openssl run produces the final certificate; with a
  // fakeDate it starts with faketime and that date, so the certificate's three-day life lies in
  // the past.
  std::vector<std::string> sign;
  if (!fakeDate.empty())
    sign = {"faketime", fakeDate};
  // The self-signed path is a single openssl req -x509 run that writes the key and certificate
  // over the TestCa's own server key and certificate paths. A server started with this TestCa then
  // presents a certificate whose issuer is not the CA the client trusts.
  if (selfSigned) {
    for (const char* a :
         {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-days", "3", "-subj", "/CN=127.0.0.1", "-addext"})
      sign.push_back(a);
    sign.push_back("subjectAltName=" + san);
    for (const std::string& a :
         {std::string("-keyout"), ca.keyPath(), std::string("-out"), ca.certPath()})
      sign.push_back(a);
    return runCommand(sign, 20000, log) == 0;
  }
  // The CA-signed path needs two runs: first a new key and a signing request, then at 757 onward a
  // signing by the CA with the extension file adding the subjectAltName.
  if (runCommand(
          {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", ca.keyPath(), "-out", csr},
          20000, log) != 0)
    return false;
  // The CA key path is derived from the CA certificate path by dropping its last three characters
  // and appending "key", e.g. "cert-expired/ca.crt" becomes "cert-expired/ca.key". This relies on
  // the certificate path ending in a three-letter extension.
  const std::string caKey = ca.caPath().substr(0, ca.caPath().size() - 3) + "key";
  for (const char* a : {"openssl", "x509", "-req", "-in"})
    sign.push_back(a);
  for (const std::string& a :
       {csr, std::string("-CA"), ca.caPath(), std::string("-CAkey"), caKey,
        std::string("-CAcreateserial"), std::string("-days"), std::string("3"),
        std::string("-extfile"), ext, std::string("-out"), ca.certPath()})
    sign.push_back(a);
  return runCommand(sign, 20000, log) == 0;
}

struct Outcome {
  int status = -1;
  std::string out;
};

// Each call rewrites setting.json with a single gate URL and runs arden update into the same
// dir/game and dir/home. Every case therefore shares those folders and follows whatever the
// earlier cases left there. prefix goes before the arden command, which is how faketime wraps it.
Outcome runUpdate(const TempDir& dir,
                  const std::string& gateUrl,
                  const std::string& caPath,
                  const std::vector<std::string>& prefix = {}) {
  const std::string config = dir.sub("setting.json");
  writeFile(config, R"({"GateURLs": [")" + gateUrl + R"("]})");
  std::vector<std::string> argv = prefix;
  for (const std::string& a :
       {kArden, std::string("update"), dir.sub("game"), std::string("--config"), config,
        std::string("--ca"), caPath, std::string("--home"), dir.sub("home")})
    argv.push_back(a);
  Outcome o;
  const std::string log = dir.sub("update.log");
  // The log file captures the command's output; Outcome keeps the exit status and that text for
  // the checks.
  o.status = runCommand(argv, kCommandTimeoutMs, log);
  o.out = readFile(log);
  return o;
}

TEST(NetworkMessagesTest, EachNetworkFailureReadsAsTheSentenceForItsCause) {
  TempDir dir;
  TestCa ca(dir.sub("ca"));
  ASSERT_TRUE(ca.ok()) << ca.error();
  arden::test::TestService gate;
  ASSERT_TRUE(gate.start(ca, dir.sub("gate"))) << gate.error();
  arden::test::TestService portal;  // a network's login page, answering every path
  ASSERT_TRUE(portal.start(ca, dir.sub("portal"))) << portal.error();
  portal.setRoute("*", {R"({"status": 200, "headers": {"Content-Type": "text/html"},
                         "body": "<!DOCTYPE html><html><body>Sign in to Hotel Wi-Fi</body></html>"})"});
  // silent and closed are picked once and kept for the whole test. closed is used as a loopback
  // port with no listener, both as a gate URL and as a redirect target.
  const SilentGate silent;
  ASSERT_NE(silent.port(), 0);
  const int closed = arden::test::freeLoopbackPort();

  // Mirrors whose certificates fail for one reason each; the CA's own one serves the clock case.
  struct Mirror {
    const char* name;
    const char* san;
    bool selfSigned;
    const char* fakeDate;
  };
  // A mirror with an empty san keeps the TestCa's own valid certificate, since the remake at 824
  // is skipped; only the faked clock makes that case fail.
  const Mirror mirrors[] = {
      {"wrong-host", "DNS:elsewhere.example", false, ""},
      {"expired", "IP:127.0.0.1", false, "2021-03-01 12:00:00"},
      {"unknown-issuer", "IP:127.0.0.1", true, ""},
      {"valid", "", false, ""},
  };
  // The maps own every mirror's CA and nginx server until the test ends. The cases table below
  // reads their base URLs and CA paths by name once the loop has filled them.
  std::map<std::string, std::unique_ptr<TestCa>> certs;
  std::map<std::string, std::unique_ptr<NginxServer>> servers;
  // All mirrors serve the same site folder, whose get/urls lists no content mirrors.
  ASSERT_TRUE(writeFile(dir.sub("site") + "/get/urls", R"({"DlcAddr": []})"));
  for (const Mirror& m : mirrors) {
    SCOPED_TRACE(m.name);
    auto owned = std::make_unique<TestCa>(dir.sub(std::string("cert-") + m.name));
    ASSERT_TRUE(owned->ok()) << owned->error();
    if (*m.san) {
      ASSERT_TRUE(remakeServerCertificate(*owned, dir.sub(std::string("cert-") + m.name), m.san,
                                          m.selfSigned, m.fakeDate));
    }
    auto server = std::make_unique<NginxServer>();
    ASSERT_TRUE(server->start(*owned, dir.sub("site"), dir.sub(std::string("nginx-") + m.name)))
        << server->error();
    servers[m.name] = std::move(server);
    certs[m.name] = std::move(owned);
  }

  // A release whose manifest its mirror serves, while its files fail as each case arranges.
  ASSERT_TRUE(publish(makeRelease("10077_1_0", 31), {}, dir.sub("content")));
  NginxServer content;
  ASSERT_TRUE(content.start(ca, dir.sub("content"), dir.sub("nginx-content"))) << content.error();
  arden::test::TestService files;
  ASSERT_TRUE(files.start(ca, dir.sub("files"), content.baseUrl())) << files.error();
  // filesFail returns an arrange step rather than running it, so each case resets the files
  // service just before its own run. The answer is captured by value because the temporary JSON
  // text would not outlive the cases array.
  auto filesFail = [&](const std::string& answer) {
    return [&files, &gate, answer] {
      // The gate is pointed at the files service. That service passes version_map.txt through to
      // the content nginx and answers every other path, the files themselves, with the case's
      // answer.
      gate.setRoute("/get/urls", {R"({"json": {"DlcAddr": [")" + files.baseUrl() + R"("]}})"});
      files.clearRoutes();
      files.setRoute("/version_map.txt", {R"({"action": "pass"})"});
      // No patch for a first install: the files themselves are fetched.
      files.setRoute("/patchs//TORV.exe.patch", {R"({"status": 404})"});
      files.setRoute("*", {answer});
    };
  };
  // Every file sent on to another server, whose failure the file's download meets.
  auto redirectTo = [](const std::string& base) {
    return R"({"status": 302, "headers": {"Location": ")" + base + R"(TORV.exe"}})";
  };

  // faketime's "+400d" moves the wall clock 400 days ahead for the update process.
  // FAKETIME_DONT_FAKE_MONOTONIC=1 leaves the monotonic clock real.
  const std::vector<std::string> wrongClock = {"env", "FAKETIME_DONT_FAKE_MONOTONIC=1", "faketime",
                                               "-f", "+400d"};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string gateUrl;
    std::string caPath;
    std::vector<std::string> prefix;
    const char* sentence;
    std::string detail;
  };
  const std::string loopback = "https://127.0.0.1:";
  // Each case holds: an arrange step run just before its update, the gate URL and CA file passed
  // to arden, a command prefix, the English sentence expected, and the technical detail tag
  // expected after it. Cases with an empty arrange use their own gate URL, so routes left on the
  // shared gate service by an earlier case do not reach them.
  const Case cases[] = {
      {"gate answering a login page",
       [&] {
         gate.setRoute("/get/urls", {R"({"status": 200,
          "headers": {"Content-Type": "text/html"}, "body": "<html><form>Log in</form></html>"})"});
       },
       gate.baseUrl(),
       ca.caPath(),
       {},
       "A network login page answered instead of the game server.",
       "{login-page}"},
      {"manifest answered by a login page",
       [&] {
         gate.setRoute("/get/urls", {R"({"json": {"DlcAddr": [")" + portal.baseUrl() + R"("]}})"});
       },
       gate.baseUrl(),
       ca.caPath(),
       {},
       "A network login page answered instead of the game server.",
       "{login-page}"},
      {"gate failing with 503",
       [&] { gate.setRoute("/get/urls", {R"({"status": 503})"}); },
       gate.baseUrl(),
       ca.caPath(),
       {},
       "The game server reported an error.",
       "{server-error} 503"},
      {"nobody listening",
       [] {},
       loopback + std::to_string(closed) + "/",
       ca.caPath(),
       {},
       "The game servers refused the connection.",
       "{connection-refused}"},
      {"unknown server name",
       [] {},
       "https://ardenvale-gate.invalid/",
       ca.caPath(),
       {},
       "The game servers could not be found.",
       "{server-not-found}"},
      {"silent gate",
       [] {},
       loopback + std::to_string(silent.port()) + "/",
       ca.caPath(),
       {},
       "The game servers cannot be reached: they did not answer.",
       "{timed-out}"},
      {"certificate for another host",
       [] {},
       servers["wrong-host"]->baseUrl(),
       certs["wrong-host"]->caPath(),
       {},
       "The server's security certificate belongs to another address.",
       "{certificate-host}"},
      {"expired certificate",
       [] {},
       servers["expired"]->baseUrl(),
       certs["expired"]->caPath(),
       {},
       "The server's security certificate has expired.",
       "{certificate-expired}"},
      {"certificate of an unknown issuer",
       [] {},
       servers["unknown-issuer"]->baseUrl(),
       certs["unknown-issuer"]->caPath(),
       {},
       "The server's security certificate comes from an unknown issuer.",
       "{certificate-issuer}"},
      {"this computer's clock a year ahead", [] {}, servers["valid"]->baseUrl(),
       certs["valid"]->caPath(), wrongClock, "Your computer's clock is wrong", "{clock-wrong}"},
      {"manifest fine, files failing with 503",
       filesFail(R"({"status": 503})"),
       gate.baseUrl(),
       ca.caPath(),
       {},
       "The game server reported an error.",
       "{server-error} 0,503"},
      {"manifest fine, files on a server whose certificate has an unknown issuer",
       filesFail(redirectTo(servers["unknown-issuer"]->baseUrl())),
       gate.baseUrl(),
       ca.caPath(),
       {},
       "The server's security certificate comes from an unknown issuer.",
       "{certificate-issuer} " + std::to_string(CURLE_PEER_FAILED_VERIFICATION) + ","},
      {"manifest fine, files on a port nobody listens on",
       filesFail(redirectTo(loopback + std::to_string(closed) + "/")),
       gate.baseUrl(),
       ca.caPath(),
       {},
       "The game servers refused the connection.",
       "{connection-refused} " + std::to_string(CURLE_COULDNT_CONNECT) + ","},
  };
  // Every case must end with exit status 1, with no STRING_ text id in the output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const Outcome o = runUpdate(dir, c.gateUrl, c.caPath, c.prefix);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_EQ(o.out.find("STRING_"), std::string::npos) << o.out;
    const size_t sentence = o.out.find(c.sentence);
    ASSERT_NE(sentence, std::string::npos) << o.out;
    // The technical detail follows the sentence, on its own line.
    const size_t detail = o.out.find(c.detail);
    ASSERT_NE(detail, std::string::npos) << o.out;
    // Both texts must be present, the detail after the sentence. The first newline after the
    // sentence must come before the detail, so the two are on separate lines.
    EXPECT_GT(detail, sentence) << o.out;
    EXPECT_NE(o.out.find('\n', sentence), std::string::npos);
    EXPECT_LT(o.out.find('\n', sentence), detail) << o.out;
  }
}

}  // namespace
}  // namespace arden::workflow::test
