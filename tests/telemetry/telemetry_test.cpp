/*
 * Drives Telemetry end to end with a fake host and a transport that records every delivery. Each
 * Track call, made from any thread, has its record built and handed over on the worker thread, and
 * the facts are read when the record is built, not when it is requested. Missing endpoints or a
 * stopped worker drop records quietly. Transfer milestones turn figures into seconds, size and
 * speed, update the host's log and send a detail record plus an attribution query. Public-address
 * discovery accepts only a clean IPv4 echo answer, falls back to the local address, and then
 * reports it. A further test covers the free functions, which route through an installed instance.
 */
#include "telemetry/telemetry.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <thread>

#include "manifest/file_util.h"
#include "telemetry/public_address.h"
#include "telemetry_fakes.h"

namespace arden {
namespace {

using test::drainWorker;
using test::FakeTelemetryHost;
using test::onWorker;
using test::parseRecord;

// Records what would go on the wire, with the thread that handed it over.
class RecordingTransport : public TelemetryTransport {
 public:
  // One delivery: now is true for postJson and otherwise the flag the caller gave, and thread is
  // the framework id of the thread that handed it over.
  struct Sent {
    std::string body;
    std::string url;
    bool now;
    int thread;
  };
  // Recorded as an immediate queued post, so both delivery paths land in one ordered list.
  void postJson(const std::string& body, const std::string& url) override {
    queuePost(body, url, true);
  }
  void queuePost(const std::string& body, const std::string& url, bool now) override {
    std::lock_guard lock(mutex);
    sent.push_back({body, url, now, nbase::FrameworkThread::currentThreadId()});
  }
  std::string trackingUrl() override { return tracking; }
  std::string attributionEndpoint() override { return attribution; }
  // Logs each requested URL and answers with the configured echo body and success flag.
  bool fetchUrl(const std::string& url, std::string& body) override {
    std::lock_guard lock(mutex);
    fetched.push_back(url);
    body = echoBody;
    return echoOk;
  }

  // Guards sent and fetched, which the worker writes and the test thread reads.
  std::mutex mutex;
  std::vector<Sent> sent;
  std::vector<std::string> fetched;
  std::string tracking = "https://track.test/track/json_track?token=t";
  std::string attribution = "https://attr.test/v1/adjust";
  std::string echoBody;
  bool echoOk = false;
};

// Starts the worker before each test and stops it after; telemetry is declared last, so it is
// built after the host and transport it takes and destroyed before them.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(worker.start()); }
  void TearDown() override { worker.stop(); }

  // Waits until the worker has run everything posted so far, then copies the deliveries under the
  // lock.
  std::vector<RecordingTransport::Sent> sent() {
    drainWorker();
    std::lock_guard lock(transport.mutex);
    return transport.sent;
  }

  nbase::FrameworkThread worker{"worker", nbase::kThreadWorker};
  FakeTelemetryHost host;
  RecordingTransport transport;
  Telemetry telemetry{host, transport};
};

// Detail, attribution and the step passed true go out immediately, while the UI click, the other
// step and the settings change are queued. Every build happens on the worker even when the call
// came from another thread, and six reports still read the host's system facts only once.
TEST_F(TelemetryTest, OperationsFromAnyThreadBuildAndDeliverOnTheWorker) {
  std::thread other([&] { telemetry.TrackUiClick("click_button", "Play"); });
  other.join();
  telemetry.TrackLauncherDetail("18", "", "", "");
  telemetry.TrackAttribution("click_launch_play_game", "", "", "");
  telemetry.TrackLauncherStep("", "", "", "", "play", false);
  telemetry.TrackLauncherStep("boom", "", "", "exception", "", true);
  telemetry.TrackSettingsChange("", "1", 0, 512);

  const auto records = sent();
  ASSERT_EQ(records.size(), 6u);
  struct Expect {
    const char* logType;  // nullptr for the attribution call
    bool now;
  };
  const Expect expected[] = {{kLogTypeUiClick, false}, {kLogTypeDetail, true},
                             {nullptr, true},          {kLogTypeStep, false},
                             {kLogTypeStep, true},     {kLogTypeSettings, false}};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].thread, nbase::kThreadWorker);
    EXPECT_EQ(records[i].now, expected[i].now);
    if (expected[i].logType == nullptr) {
      EXPECT_EQ(records[i].url, transport.attribution);
      EXPECT_NE(records[i].body.find("&event_name=click_launch_play_game&cpu_type="),
                std::string::npos);
    } else {
      EXPECT_EQ(records[i].url, transport.tracking);
      const Json::Value record = parseRecord(records[i].body);
      EXPECT_EQ(record["log_type"].asString(), expected[i].logType);
      EXPECT_EQ(record["install_package_type"].asString(), "");
    }
  }
  EXPECT_EQ(parseRecord(records[0].body)["action"].asString(), "play");
  EXPECT_EQ(parseRecord(records[0].body)["pc_id"].asString(), "ARDEN-PC2701234660");
  EXPECT_EQ(parseRecord(records[4].body)["print_info"].asString(), "boom");
  EXPECT_TRUE(host.onWorkerOnly);
  // The machine identifier is computed once per process.
  EXPECT_EQ(host.systemReads, 1);
}

// A task that waits on a promise holds the worker, so the game version changes after the request
// but before the build; the record must show the new value.
TEST_F(TelemetryTest, FactsAreReadWhenTheRecordIsBuiltNotWhenItIsRequested) {
  // Block the worker so the facts change between the call and the build.
  std::promise<void> release;
  ASSERT_TRUE(nbase::FrameworkThread::postTask(nbase::kThreadWorker,
                                               [f = release.get_future().share()] { f.wait(); }));
  telemetry.TrackLauncherDetail("14", "", "", "");
  {
    std::lock_guard lock(host.mutex);
    host.context.gameVersion = "1_2_9";
  }
  release.set_value();
  const auto records = sent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(parseRecord(records[0].body)["game_version"].asString(), "1_2_9");
}

// Empty endpoints make the records vanish without a delivery, and a request made while the worker
// is stopped is dropped rather than queued for the restarted worker.
TEST_F(TelemetryTest, MissingEndpointsOrWorkerDropTheRecordQuietly) {
  transport.tracking.clear();
  transport.attribution.clear();
  telemetry.TrackUiClick("click_button", "install");
  telemetry.TrackAttribution("click_launch_download_game", "", "", "");
  EXPECT_TRUE(sent().empty());

  worker.stop();
  telemetry.TrackLauncherDetail("14", "", "", "");  // no worker: dropped, no crash
  ASSERT_TRUE(worker.start());
  EXPECT_TRUE(sent().empty());
}

// Seconds are whole elapsed seconds (10999 ms gives 10) and size is the snapshot minus the logged
// bytes, never below zero (50000000 - 10000000 = 40000000). Speed is size over seconds (4000000)
// from one second up; under a second it is the current estimate (777), which also covers a
// negative elapsed time.
TEST(TransferReport, SecondsSizeAndSpeedSinceTheLastMilestone) {
  struct Case {
    const char* name;
    int64_t elapsedMs, snapshot, logged, speed;
    int64_t seconds, size, reportSpeed;
  };
  const Case cases[] = {
      {"average over whole seconds", 10999, 50000000, 10000000, 123, 10, 40000000, 4000000},
      {"under a second uses the last estimate", 999, 4000000, 0, 777, 0, 4000000, 777},
      {"nothing since the last milestone", 5000, 300, 300, 9, 5, 0, 0},
      {"a new download set never reports negative bytes", 4000, 100, 5000, 9, 4, 0, 0},
      {"a tick wrap never reports negative seconds", -20, 100, 0, 50, 0, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferFigures f;
    f.elapsedMs = c.elapsedMs;
    f.snapshotBytes = c.snapshot;
    f.speed = c.speed;
    const TransferReport r = computeTransferReport(f, c.logged);
    EXPECT_EQ(r.seconds, c.seconds);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.speed, c.reportSpeed);
  }
}

// The log starts as 1048576 bytes, speed 5 and 100 seconds. 10500 ms gives 10 s and 20971520 new
// bytes, so the speed is 2097152 bytes/s, shown as 2.000 MB, and the size shows as 0.020 GB; the
// given estimate of 2000000 is ignored.
TEST_F(TelemetryTest, MilestoneStoresItsFiguresAndSendsDetailWithAttribution) {
  host.log = {1048576, 5, 100};
  host.figures.minSpeed = 524288;
  host.figures.maxSpeed = 3145728;
  host.figures.minSpeedFile = "TORV_Data/level0";
  TransferFigures f;
  f.speed = 2000000;
  f.snapshotBytes = 1048576 + 20971520;  // 20 MiB since the last milestone
  f.elapsedMs = 10500;
  onWorker([&] { telemetry.trackTransferMilestone("17", "download_game_finish", true, f); });

  const auto records = sent();
  ASSERT_EQ(records.size(), 2u);
  const Json::Value detail = parseRecord(records[0].body);
  EXPECT_EQ(detail["action_id"].asString(), "17");
  EXPECT_EQ(detail["speed"].asString(), "2.000");  // 20 MiB over 10 s
  EXPECT_EQ(detail["size"].asString(), "0.020");
  EXPECT_EQ(detail["download_time"].asString(), "10");
  EXPECT_EQ(detail["lowest_speed"].asString(), "0.500");
  EXPECT_EQ(detail["highest_speed"].asString(), "3.000");
  EXPECT_EQ(detail["lowest_speed_location"].asString(), "TORV_Data/level0");
  EXPECT_NE(
      records[1].body.find("&event_name=download_game_finish&event_value1=2.000&event_value2=0.020"
                           "&event_value3=10&cpu_type="),
      std::string::npos)
      << records[1].body;
  // The milestone replaces the logged size and speed and adds its 10 seconds to the 100 already
  // logged.
  EXPECT_EQ(host.log.downloadSize, f.snapshotBytes);
  EXPECT_EQ(host.log.downloadSpeed, 2097152);
  EXPECT_EQ(host.log.downloadTime, 110);
}

// With speed 0 the step and the milestone passed true send nothing; the one passed false, action
// 23, still sends a detail record without figures and an attribution query without event values.
TEST_F(TelemetryTest, StandingTransferSendsOnlyWhatIsAlwaysSent) {
  TransferFigures still;  // speed 0: nothing is moving
  still.snapshotBytes = 4096;
  still.elapsedMs = 3000;
  onWorker([&] {
    telemetry.trackTransferStep("pause", still);
    telemetry.trackTransferMilestone("15", "click_launch_pause_game", true, still);
    telemetry.trackTransferMilestone("23", "apply_update_game_success", false, still);
  });
  const auto records = sent();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(parseRecord(records[0].body)["action_id"].asString(), "23");
  EXPECT_FALSE(parseRecord(records[0].body).isMember("speed"));
  EXPECT_EQ(records[1].body.find("event_value"), std::string::npos);
  EXPECT_NE(records[1].body.find("event_name=apply_update_game_success"), std::string::npos);
  // The 3000 ms of the always-sent milestone add 3 seconds to the log.
  EXPECT_EQ(host.log.downloadTime, 3);  // the always-sent milestone still counts its seconds
}

// The step lowers "Done" into action_type and leaves step empty. With nothing logged, 3145728
// bytes over 2 s gives 1572864 bytes/s, shown as 1.500 MB, rather than the 1048576 estimate.
// Resuming sends detail 16 and the continue-download attribution.
TEST_F(TelemetryTest, TransferStepAndResumeReports) {
  TransferFigures moving;
  moving.speed = 1048576;
  moving.snapshotBytes = 3145728;
  moving.elapsedMs = 2000;
  onWorker([&] {
    telemetry.trackTransferStep("Done", moving);
    telemetry.trackTransferResumed();
  });
  const auto records = sent();
  ASSERT_EQ(records.size(), 3u);
  const Json::Value step = parseRecord(records[0].body);
  EXPECT_TRUE(records[0].now);
  EXPECT_EQ(step["action_type"].asString(), "done");
  EXPECT_EQ(step["step"].asString(), "");
  EXPECT_EQ(step["speed"].asString(), "1.500");
  EXPECT_EQ(step["size"].asString(), "0.003");
  EXPECT_EQ(host.log.downloadSize, 0);  // a step report leaves the log alone
  EXPECT_EQ(parseRecord(records[1].body)["action_id"].asString(), "16");
  EXPECT_NE(records[2].body.find("event_name=click_launch_continue_download_game&cpu_type="),
            std::string::npos);
}

// An echo answer counts only if, with all white space removed, it is a dotted IPv4 address with
// octets up to 255 and nothing else; any other answer, or a failed request, falls back to
// localIpv4Address. Each discovery then sends detail 13 and the start-open attribution, both
// carrying the address found.
TEST_F(TelemetryTest, PublicAddressFromTheEchoServiceOrTheLocalHost) {
  struct Case {
    const char* name;
    bool ok;
    std::string body;
    const char* expected;  // nullptr: the local host's address
  };
  const Case cases[] = {
      {"plain answer", true, "198.51.100.7", "198.51.100.7"},
      {"white space anywhere is removed", true, " 198.51.\t100.7\r\n", "198.51.100.7"},
      {"failed request", false, "198.51.100.7", nullptr},
      {"empty answer", true, "", nullptr},
      {"an error page is not an address", true, "<html>502 Bad Gateway</html>", nullptr},
      {"an IPv6 answer is not an IPv4 address", true, "2001:db8::1", nullptr},
      {"out of range octet", true, "198.51.100.256", nullptr},
      {"trailing junk", true, "198.51.100.7;rm", nullptr},
      {"embedded NUL", true, std::string("1.2.3.4\0", 8), nullptr},
  };
  host.echoUrl = "https://echo.test/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(host.mutex);
      host.context.publicIp.clear();
    }
    {
      std::lock_guard lock(transport.mutex);
      transport.sent.clear();
      transport.echoOk = c.ok;
      transport.echoBody = c.body;
    }
    onWorker([&] { telemetry.discoverPublicAddress(); });
    const std::string expected = c.expected ? c.expected : localIpv4Address();
    EXPECT_EQ(host.context.publicIp, expected);
    const auto records = sent();
    ASSERT_EQ(records.size(), 2u);
    const Json::Value detail = parseRecord(records[0].body);
    EXPECT_EQ(detail["action_id"].asString(), "13");
    EXPECT_EQ(detail["ip"].asString(), expected);
    EXPECT_NE(records[1].body.find("&ip_address=" + expected + "&"), std::string::npos);
    EXPECT_NE(records[1].body.find("event_name=click_launch_start_open&cpu_type="),
              std::string::npos);
  }
  // Known already: no request and no report.
  const size_t fetches = transport.fetched.size();
  transport.sent.clear();
  onWorker([&] { telemetry.discoverPublicAddress(); });
  EXPECT_EQ(transport.fetched.size(), fetches);
  EXPECT_TRUE(sent().empty());
}

// The same parser on stored answers; a leading zero in an octet also makes the answer invalid.
TEST(PublicAddress, EchoAnswerFixtures) {
  struct Case {
    const char* file;
    const char* address;
  };
  const Case cases[] = {
      {"plain.txt", "198.51.100.7"}, {"padded.txt", "198.51.100.7"},
      {"error_page.txt", ""},        {"ipv6.txt", ""},
      {"embedded_nul.txt", ""},      {"out_of_range.txt", ""},
      {"leading_zeros.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string body;
    ASSERT_TRUE(
        readWholeFile(std::string(ARDEN_TEST_DATA) + "/telemetry/echo_answers/" + c.file, body));
    EXPECT_EQ(parseEchoAnswer(body), c.address);
  }
}

// The local fallback, when there is one, passes the same check as an echo answer.
TEST(PublicAddress, LocalFallbackIsAnIpv4AddressOrEmpty) {
  const std::string local = localIpv4Address();
  if (!local.empty()) {
    EXPECT_EQ(parseEchoAnswer(local), local);
  }
}

// Free functions drop their reports while no instance is installed. setTelemetry installs one,
// draining inside the scope lets its queued build run while the instance still exists, and its
// destructor uninstalls it, so the final click is dropped too.
TEST(TelemetryGlobal, FreeFunctionsReportThroughTheInstalledInstance) {
  nbase::FrameworkThread worker{"worker", nbase::kThreadWorker};
  ASSERT_TRUE(worker.start());
  FakeTelemetryHost host;
  RecordingTransport transport;
  TrackUiClick("click_button", "install");  // nothing installed: dropped
  {
    Telemetry t(host, transport);
    setTelemetry(&t);
    TrackUiClick("community", "qq");
    drainWorker();
  }
  EXPECT_EQ(telemetry(), nullptr);  // cleared by the instance's destructor
  TrackUiClick("click_button", "play");
  worker.stop();
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(parseRecord(transport.sent[0].body)["uitype"].asString(), "community");
}

}  // namespace
}  // namespace arden
