// Records delivered through the real transfer engine to the local HTTPS test service.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <sstream>
#include <utility>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_service.h"
#include "telemetry/engine_transport.h"
#include "telemetry/public_address.h"
#include "telemetry/telemetry.h"
#include "telemetry_fakes.h"
#include "transfer/download_manager.h"

namespace arden {
namespace {

using test::drainWorker;
using test::onWorker;
using test::parseRecord;
using test::RecordedRequest;

constexpr char kTrackPath[] = "/track/json_track";
constexpr char kAttributionPath[] = "/v1/adjust";
// Appended to the tracking URL and expected back as the record post's whole query.
constexpr char kToken[] = "0123456789abcdef01234567";

// Settings and notifier given to the engine: no speed limit, no gate or content addresses, the
// tracking, attribution, CA and trace paths filled in by the fixture, and window notifications
// dropped.
class ServiceSettings : public TransferSettings, public TransferNotifier {
 public:
  int64_t speedLimitKiB(int) const override { return 0; }
  bool useWebExtraParam() const override { return false; }
  std::string traceLogPath() const override { return trace; }
  std::string extraCaBundle() const override { return ca; }
  std::vector<std::string> gateAddresses() const override { return {}; }
  std::vector<std::string> configuredContentAddresses() const override { return {}; }
  std::string trackingUrl() const override { return tracking; }
  std::string attributionUrl() const override { return attribution; }
  void postToMainWindow(int, int64_t, int64_t) override {}

  std::string trace, ca, tracking, attribution;
};

// Splits a query at "&" and "=" and decodes %XX, as a server does.
std::vector<std::pair<std::string, std::string>> decodeQuery(const std::string& query) {
  // "%XX" is decoded only when two hex digits follow; any other "%" and every "+" stay as they
  // are, so "%20" becomes a space while a trailing "%2" stays literal.
  auto decode = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> fields;
  std::stringstream in(query);
  std::string part;
  // One part per "&"; a trailing "&" adds no empty part.
  while (std::getline(in, part, '&')) {
    const size_t eq = part.find('=');
    // A part without "=" fails the test.
    EXPECT_NE(eq, std::string::npos) << part;
    fields.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
  }
  return fields;
}

// Fixture: a real DownloadManager initialised on the worker with ServiceSettings, and a Telemetry
// that sends through an EngineTransport over that engine, with a FakeTelemetryHost supplying every
// fact.
class TelemetryDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca.ok()) << ca.error();
    ASSERT_TRUE(service.start(ca, dir.sub("service"))) << service.error();
    service.setRoute(kTrackPath, {R"({"status": 200, "body": "ok"})"});
    service.setRoute(kAttributionPath, {R"({"status": 200, "body": "ok"})"});
    settings.trace = dir.sub("dltrace.log");
    settings.ca = ca.caPath();
    // The token travels inside the configured tracking URL, so the engine sends it as the query.
    settings.tracking = service.baseUrl() + "track/json_track?token=" + kToken;
    settings.attribution = service.baseUrl() + "v1/adjust";
    ASSERT_TRUE(worker.start());
    // The telemetry object is handed to the engine as its third argument.
    onWorker([&] { engine.initialise(&settings, &settings, &telemetry); });
  }
  void TearDown() override {
    onWorker([&] { engine.shutdown(); });
    worker.stop();
  }

  // Drains the worker first, so every record already handed to it has reached the service.
  std::vector<RecordedRequest> tracked() {
    drainWorker();
    return service.requestsTo(kTrackPath);
  }

  test::TempDir dir;
  test::TestCa ca{dir.sub("ca")};
  test::TestService service;
  ServiceSettings settings;
  nbase::FrameworkThread worker{"worker", nbase::kThreadWorker};
  DownloadManager engine;
  // Declared after the engine it wraps and before the Telemetry that uses it, so each is built
  // after and destroyed before what it depends on.
  EngineTransport transport{engine};
  test::FakeTelemetryHost host;
  Telemetry telemetry{host, transport};
};

TEST_F(TelemetryDeliveryTest, RecordSentAtOnceIsPostedAsCompactUtf8Json) {
  // Non-ASCII characters and a space in the path test the body's encoding.
  host.context.gamePath = "/home/玩家/Ardenvale Game";
  telemetry.TrackLauncherStep("", "", "", "exception", "", true);
  const auto requests = tracked();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.query, std::string("token=") + kToken);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=UTF-8");
  // The path appears as raw UTF-8, not as escapes.
  EXPECT_NE(r.body.find(R"("install_game_path":"/home/玩家/Ardenvale Game")"), std::string::npos)
      << r.body;
  // Compact JSON: no line breaks anywhere in the body.
  EXPECT_EQ(r.body.find('\n'), std::string::npos);
  const Json::Value record = parseRecord(r.body);
  EXPECT_EQ(record["log_type"].asString(), kLogTypeStep);
  EXPECT_EQ(record["action_type"].asString(), "exception");
  // A step triggers no attribution call.
  EXPECT_TRUE(service.requestsTo(kAttributionPath).empty());
}

TEST_F(TelemetryDeliveryTest, AttributionIsAGetWhoseQueryTheServiceDecodesIntact) {
  host.system.processorName = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  // "&", "=", "%" and a space would split or change the query unless encoded; the decoded value
  // must come back exactly.
  host.context.installPackageType = "full&lite=1 %20";
  telemetry.TrackAttribution("download_game_finish", "1.500", "0.250", "12");
  drainWorker();
  const auto requests = service.requestsTo(kAttributionPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
  // The GET still carries the JSON content type.
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=UTF-8");
  const auto fields = decodeQuery(requests[0].query);
  const std::vector<std::string> names = {"activity_kind", "install_package_type",
                                          "uuid",          "gid",
                                          "app_version",   "app_id",
                                          "app_name",      "package_name",
                                          "created_at",    "store",
                                          "game_id",       "ip_address",
                                          "language",      "os_version",
                                          "event_name",    "event_value1",
                                          "event_value2",  "event_value3",
                                          "cpu_type"};
  // Exactly nineteen fields, in this order, when the event carries three values.
  ASSERT_EQ(fields.size(), names.size()) << requests[0].query;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(fields[i].first, names[i]);
  }
  EXPECT_EQ(fields[18].second, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(fields[1].second, "full&lite=1 %20");
  EXPECT_EQ(fields[11].second, "");  // the public address is not known yet
  EXPECT_EQ(fields[14].second, "download_game_finish");
  EXPECT_EQ(fields[15].second, "1.500");
  EXPECT_TRUE(service.requestsTo(kTrackPath).empty());
}

TEST_F(TelemetryDeliveryTest, QueuedRecordsLeaveOnePerFlush) {
  telemetry.TrackUiClick("click_button", "Install");
  // The last argument false queues this step like the other two reports.
  telemetry.TrackLauncherStep("", "", "", "", "install", false);
  telemetry.TrackSettingsChange("1", "", 0, 0);
  EXPECT_TRUE(tracked().empty());
  // All three wait in the engine's queue.
  EXPECT_EQ(engine.deferredPostCount(), 3u);

  const char* expected[] = {kLogTypeUiClick, kLogTypeStep, kLogTypeSettings};
  // Each flush sends exactly one record, oldest first.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    onWorker([&] { engine.flushOnePost(); });
    const auto requests = service.requestsTo(kTrackPath);
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(parseRecord(requests[i].body)["log_type"].asString(), expected[i]);
  }
  // A fourth flush with the queue empty sends nothing more.
  onWorker([&] { engine.flushOnePost(); });
  EXPECT_EQ(service.requestsTo(kTrackPath).size(), 3u);
}

// A port on loopback with nothing listening: connections are refused at once.
int closedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back;
  // closing the socket then leaves nothing listening there. Returns 0 when bind or getsockname
  // fails.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(TelemetryDeliveryTest, FailedDeliveriesAreDroppedWithoutRetry) {
  // The route gives these three answers in turn; had either record been sent again, the third,
  // successful answer would have been used and the count would be three.
  service.setRoute(kTrackPath, {R"({"status": 500})", R"({"action": "close"})",
                                R"({"status": 200, "body": "ok"})"});
  telemetry.TrackLauncherDetail("20", "", "", "");  // 500
  telemetry.TrackLauncherDetail("21", "", "", "");  // connection dropped
  EXPECT_EQ(tracked().size(), 2u);                  // each tried once, nothing resent

  const int port = closedPort();
  ASSERT_NE(port, 0);
  onWorker([&] {
    // Set on the worker, the thread the engine runs on.
    engine.setTrackingUrl("https://127.0.0.1:" + std::to_string(port) + "/track/json_track");
  });
  telemetry.TrackLauncherDetail("14", "", "", "");
  telemetry.TrackAttribution("click_launch_download_game", "", "", "");
  drainWorker();
  // The worker went on: the attribution call behind the lost record arrived.
  EXPECT_EQ(service.requestsTo(kAttributionPath).size(), 1u);
  // The record sent to the closed port never arrives, so the count stays at two.
  EXPECT_EQ(service.requestsTo(kTrackPath).size(), 2u);
}

TEST_F(TelemetryDeliveryTest, UnansweringEndpointCostsOnlyTheTimeout) {
  // A listener that never accepts: the connection is queued by the kernel but TLS never starts.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a backlog of 4 the kernel completes the TCP handshake, but accept is never called.
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  onWorker([&] {
    engine.setTrackingUrl("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                          "/track/json_track");
  });
  telemetry.TrackLauncherDetail("14", "", "", "");
  telemetry.TrackAttribution("click_launch_download_game", "", "", "");
  // drainWorker allows 30 seconds, so the stalled post must give up within that for this to
  // return.
  drainWorker();
  close(fd);
  // The attribution call queued behind the stalled record still arrived.
  EXPECT_EQ(service.requestsTo(kAttributionPath).size(), 1u);
}

TEST_F(TelemetryDeliveryTest, PublicAddressFromTheEchoServiceThenTheStartReports) {
  struct Case {
    const char* name;
    const char* response;
    bool echoed;  // false: the local host's address
  };
  const Case cases[] = {
      {"plain answer with a line feed", R"({"status": 200, "body": " 198.51.100.7\n"})", true},
      {"server error", R"({"status": 503, "body": "198.51.100.7"})", false},
      {"empty answer", R"({"status": 200, "body": ""})", false},
      {"an error page", R"({"status": 200, "body": "<html>blocked</html>"})", false},
      {"dropped connection", R"({"action": "close"})", false},
  };
  // The echo URL is the service root, whose "/" route each case sets.
  host.echoUrl = service.baseUrl();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.setRoute("/", {c.response});
    // Requests and the stored address are cleared so each case is judged on its own.
    service.clearRequests();
    host.context.publicIp.clear();
    onWorker([&] { telemetry.discoverPublicAddress(); });
    drainWorker();
    // Any answer but a plain address falls back to localIpv4Address.
    const std::string expected = c.echoed ? "198.51.100.7" : localIpv4Address();
    EXPECT_EQ(host.context.publicIp, expected);
    // One echo request per case, never repeated.
    EXPECT_EQ(service.requestsTo("/").size(), 1u);
    const auto details = service.requestsTo(kTrackPath);
    ASSERT_EQ(details.size(), 1u);
    const Json::Value detail = parseRecord(details[0].body);
    EXPECT_EQ(detail["action_id"].asString(), "13");
    EXPECT_EQ(detail["ip"].asString(), expected);
    const auto calls = service.requestsTo(kAttributionPath);
    ASSERT_EQ(calls.size(), 1u);
    const auto fields = decodeQuery(calls[0].query);
    // 16 fields, not 19: the start event carries no event values.
    ASSERT_EQ(fields.size(), 16u);  // no event values for the start event
    EXPECT_EQ(fields[11], std::make_pair(std::string("ip_address"), expected));
    EXPECT_EQ(fields[14],
              std::make_pair(std::string("event_name"), std::string("click_launch_start_open")));
  }
}

}  // namespace
}  // namespace arden
