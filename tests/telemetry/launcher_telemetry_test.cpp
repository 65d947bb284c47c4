// Telemetry wired into a real launcher context and transfer engine, with the endpoints taken from
// the launcher's configuration file and delivered to the local HTTPS test service.

#include "telemetry/launcher_telemetry.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_service.h"
#include "telemetry_fakes.h"
#include "transfer/download_manager.h"

namespace arden {
namespace {

using test::drainWorker;
using test::onWorker;
using test::parseRecord;

// Tracking token written into the launcher configuration; every record post must carry exactly
// "token=" followed by it as its whole query.
constexpr char kToken[] = "a1b2c3d4e5f6a7b8c9d0e1f2";
// Content of the machine-id file that SetUp writes; no report body or attribution query may
// contain it, only an ID derived from it.
constexpr char kRawMachineId[] = "5f3a0c2e9b8d4e17a6c1f0e2d3b4a596";

// The value of one parameter of a query string ("" when absent).
std::string queryValue(const std::string& query, const std::string& name) {
  // Matching "name=" only where a parameter begins keeps, say, "xgid=" from answering for "gid".
  const std::string key = name + "=";
  // Each pass looks at one "&"-separated parameter, and after the last one at becomes size() + 1
  // and the loop ends. For "a=1&gid=x" and "gid": at 0 the parameter "a=1" fails, then at 4 end is
  // 9 and substr(8, 9 - 4 - 4) yields "x".
  for (size_t at = 0; at <= query.size();) {
    const size_t end = std::min(query.find('&', at), query.size());
    if (query.compare(at, key.size(), key) == 0)
      return query.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  // Reached when no parameter starts with the key, an empty query included.
  return {};
}

// Fixture: a real LauncherContext built from files in a temporary launcher folder, its
// configuration pointing every endpoint at the local HTTPS service, plus a real DownloadManager
// and the LauncherTelemetry reporter bound to both and installed on the worker thread.
class LauncherTelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca.ok()) << ca.error();
    ASSERT_TRUE(service.start(ca, dir.sub("service"))) << service.error();
    // Every route answers 200; the echo body ends in a line feed, which the stored public address
    // must not keep.
    service.setRoute("/track/json_track", {R"({"status": 200})"});
    service.setRoute("/v1/adjust", {R"({"status": 200})"});
    service.setRoute("/echo", {R"({"status": 200, "body": "203.0.113.77\n"})"});

    const std::string root = dir.sub("launcher");
    std::filesystem::create_directories(root + "/run");
    // The old working folder is kept for TearDown, then the launcher folder becomes current, which
    // is why the step record's launcher path reads ".".
    previous = std::filesystem::current_path();
    std::filesystem::current_path(root);
    // The service's base URL ends in "/", so it is cut off here to join cleanly with "/echo" and
    // with the paths the launcher appends.
    const std::string base = service.baseUrl().substr(0, service.baseUrl().size() - 1);
    Json::Value config;
    config["tracking_base"] = base;
    config["tracking_token"] = kToken;
    config["attribution_base"] = base;
    config["ip_echo_url"] = base + "/echo";
    config["extra_ca_bundle"] = ca.caPath();
    // The tracking and attribution bases, the echo URL and the test CA reach the launcher only
    // through this file, so each delivered report also shows the configuration was read.
    ASSERT_TRUE(writeWholeFile(root + "/launcher_config.json", compactJsonText(config)));
    ASSERT_TRUE(createFolderChain(root + "/save"));
    // gidText is read here, after construction, so a subclass constructor that changes it decides
    // what save/gid.txt holds.
    ASSERT_TRUE(writeWholeFile(root + "/save/gid.txt", gidText));
    // The raw machine ID, with a line feed, that every test checks the reports never carry.
    ASSERT_TRUE(writeWholeFile(root + "/machine-id", std::string(kRawMachineId) + "\n"));
    ASSERT_TRUE(
        writeWholeFile(root + "/save/extra_config.txt", R"({"install_package_type": "full"})"));

    ContextOptions options;
    options.executablePath = root + "/launcher.exe";
    options.launcherConfigPath = root + "/launcher_config.json";
    options.autostartFolder = root + "/autostart";
    options.userProfile = root + "/home";
    // The expected "country" of "JP" comes from this locale, while the report language stays
    // "zh_CN".
    options.localeName = "ja_JP.UTF-8";
    options.runtimeFolder = root + "/run";
    options.machineIdPath = root + "/machine-id";
    context = std::make_unique<LauncherContext>(options);
    // initialise reads the files written above, so it has to come after all of them.
    context->initialise();
    // The reporter keeps references to the context and the engine, so both must outlive it;
    // TearDown destroys it before the context.
    reporter = std::make_unique<LauncherTelemetry>(*context, engine);
    // The worker has to run before onWorker, whose postTask would otherwise fail its assertion.
    ASSERT_TRUE(worker.start());
    // Engine initialisation and install run on the worker, the thread the telemetry work runs on,
    // and onWorker waits until both are done.
    onWorker([&] {
      engine.initialise(context.get(), context.get(), nullptr);
      reporter->install();
    });
  }
  void TearDown() override {
    // Undone in reverse on the worker: the reporter is uninstalled before the engine it sends
    // through shuts down.
    onWorker([&] {
      reporter->uninstall();
      engine.shutdown();
    });
    // Stopping the worker first means no posted task can still reach the reporter or context when
    // they are destroyed below.
    worker.stop();
    reporter.reset();
    context.reset();
    // Restored last so later tests start from the folder they ran in before.
    std::filesystem::current_path(previous);
  }

  // Declared first and initialised before SetUp runs; LauncherTelemetryLongGidTest replaces it in
  // its constructor.
  std::string gidText = "store_7";
  test::TempDir dir;
  // dir is declared before ca and service, so its folders exist when they are built, and it is
  // destroyed after them.
  test::TestCa ca{dir.sub("ca")};
  test::TestService service;
  std::filesystem::path previous;
  std::unique_ptr<LauncherContext> context;
  // The worker that test::onWorker and test::drainWorker post to.
  nbase::FrameworkThread worker{"MiscThread", nbase::kThreadWorker};
  DownloadManager engine;
  std::unique_ptr<LauncherTelemetry> reporter;
};

TEST_F(LauncherTelemetryTest, StartOfRunReportsCarryTheContextsFacts) {
  context->gameVersion.set("1_2_3");
  context->targetGameVersion.set("1_2_4");
  // Discovering the public address is what triggers the start-of-run detail record and attribution
  // call; drainWorker then waits until both have been delivered.
  onWorker([&] { reporter->telemetry().discoverPublicAddress(); });
  drainWorker();
  // The echoed address, stored without its line feed.
  EXPECT_EQ(context->publicIp.get(), "203.0.113.77");

  const auto details = service.requestsTo("/track/json_track");
  ASSERT_EQ(details.size(), 1u);
  // The token from the configuration file forms the whole query of the record post.
  EXPECT_EQ(details[0].query, std::string("token=") + kToken);
  const Json::Value d = parseRecord(details[0].body);
  EXPECT_EQ(d["action_id"].asString(), "13");
  EXPECT_EQ(d["ip"].asString(), "203.0.113.77");
  EXPECT_EQ(d["channel"].asString(), "store_7");
  EXPECT_EQ(d["install_package_type"].asString(), "full");
  EXPECT_EQ(d["language"].asString(), "zh_CN");
  EXPECT_EQ(d["game_version"].asString(), "1_2_3");
  EXPECT_EQ(d["download_game_version"].asString(), "1_2_4");
  EXPECT_EQ(d["country"].asString(), "JP");
  EXPECT_EQ(d["machine_guid"].asString(), context->machineGuid());
  EXPECT_EQ(d["cpu"].asString(), context->processorName());
  EXPECT_EQ(d["system_ver"].asString(), context->osVersion());

  const auto calls = service.requestsTo("/v1/adjust");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GET");
  // The "&" on both sides pin the order of the neighbouring fields as well as their values.
  EXPECT_NE(calls[0].query.find("&gid=store_7&app_version=1_2_3&"), std::string::npos);
  EXPECT_NE(calls[0].query.find("&ip_address=203.0.113.77&language=zh_CN&"), std::string::npos);
}

// A step reported with a last argument of false is queued instead of sent; only the engine's idle
// flush delivers it.
TEST_F(LauncherTelemetryTest, QueuedStepRecordLeavesOnTheIdleFlush) {
  UserSettings settings = context->userSettings();
  settings.downloadSpeed = 2048;
  context->setUserSettings(settings);
  context->fetchedManifestVersion.set("1_2_5");
  TrackLauncherStep("", "", "", "", "install", false);
  drainWorker();
  // After draining, the step still waits in the engine's queue and nothing has reached the
  // service.
  EXPECT_TRUE(service.requestsTo("/track/json_track").empty());
  onWorker([&] { engine.flushOnePost(); });
  const auto records = service.requestsTo("/track/json_track");
  ASSERT_EQ(records.size(), 1u);
  const Json::Value step = parseRecord(records[0].body);
  EXPECT_EQ(step["log_type"].asString(), kLogTypeStep);
  EXPECT_EQ(step["step"].asString(), "install");
  EXPECT_EQ(step["pc_id"].asString(), context->machineId());
  EXPECT_EQ(step["install_game_path"].asString(), context->gamePath());
  // "." because SetUp made the launcher folder the working folder.
  EXPECT_EQ(step["install_launcher_path"].asString(), ".");
  // The user setting saved above, written as text.
  EXPECT_EQ(step["limit_speed"].asString(), "2048");
  // Taken from fetchedManifestVersion, not from targetGameVersion, which this test leaves unset.
  EXPECT_EQ(step["download_game_version"].asString(), "1_2_5");
  EXPECT_EQ(step["system_language"].asString(), "zh_CN");
  EXPECT_EQ(step["system"].asString(), context->productName());
  EXPECT_EQ(step["lowest_speed"].asString(), "95367.430");  // no transfer has run
  // The game folder does not exist yet; its filesystem is the one of the nearest parent.
  EXPECT_TRUE(std::regex_match(step["left_capacity"].asString(), std::regex("[0-9]+\\.[0-9]{3}")));
  // A non-zero figure shows that space was measured on an existing parent folder.
  EXPECT_NE(step["left_capacity"].asString(), "0.000");
}

TEST_F(LauncherTelemetryTest, EngineMilestoneWritesTheDownloadLog) {
  // Figures a milestone should replace; the checks below show which of them it keeps.
  context->updateDownloadLog([](DownloadLog& log) {
    log.downloadSize = 500;
    log.downloadSpeed = 7;
    log.downloadTime = 9;
  });
  // The last argument false asks for immediate delivery, and this run has moved no data.
  onWorker([&] { engine.trackTransferMilestone("23", "apply_update_game_success", false); });
  drainWorker();
  const DownloadLog log = context->downloadLog();
  EXPECT_EQ(log.downloadSize, 0);  // the engine's snapshot of this (empty) run
  EXPECT_EQ(log.downloadSpeed, 0);
  // The time is not reset: it stays at least the 9 set above.
  EXPECT_GE(log.downloadTime, 9);
  const auto details = service.requestsTo("/track/json_track");
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(parseRecord(details[0].body)["action_id"].asString(), "23");
  const auto calls = service.requestsTo("/v1/adjust");
  ASSERT_EQ(calls.size(), 1u);
  // This milestone's attribution call carries no event_value fields.
  EXPECT_EQ(calls[0].query.find("event_value"), std::string::npos);

  // A pause milestone while nothing moves sends nothing.
  onWorker([&] { engine.trackTransferMilestone("15", "click_launch_pause_game", true); });
  drainWorker();
  // Still the single record from the success milestone.
  EXPECT_EQ(service.requestsTo("/track/json_track").size(), 1u);
}

// machine-id(5): the machine-id itself never leaves the machine; "idfa", "machine_guid" and the
// attribution "uuid" carry one ID derived from it, the same in every report.
TEST_F(LauncherTelemetryTest, ReportsCarryADerivedMachineIdNeverTheRawOne) {
  // Three records follow: the start detail from discovery, the step sent at once because its last
  // argument is true, and the queued settings change, which the one flush below delivers.
  onWorker([&] { reporter->telemetry().discoverPublicAddress(); });
  TrackLauncherStep("", "", "", "", "install", true);
  TrackSettingsChange("1", "", 0, 0);
  drainWorker();
  onWorker([&] { engine.flushOnePost(); });

  const auto records = service.requestsTo("/track/json_track");
  ASSERT_EQ(records.size(), 3u);
  const auto calls = service.requestsTo("/v1/adjust");
  ASSERT_EQ(calls.size(), 1u);
  // records[0] is the start detail, sent first because discovery finished before the other reports
  // were made.
  const std::string id = parseRecord(records[0].body)["idfa"].asString();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_NE(id, kRawMachineId);
  // The same ID the context exposes as machineGuid.
  EXPECT_EQ(id, context->machineGuid());
  for (const auto& r : records) {
    EXPECT_EQ(parseRecord(r.body)["machine_guid"].asString(), id) << r.body;
    EXPECT_EQ(r.body.find(kRawMachineId), std::string::npos) << r.body;
  }
  // The attribution "uuid" carries that same ID.
  EXPECT_EQ(queryValue(calls[0].query, "uuid"), id);
  EXPECT_EQ(calls[0].query.find(kRawMachineId), std::string::npos);
}

class LauncherTelemetryLongGidTest : public LauncherTelemetryTest {
 protected:
  // 4 << 20 is 4,194,304 characters, which SetUp writes into save/gid.txt.
  LauncherTelemetryLongGidTest() { gidText = std::string(4 << 20, 'g'); }
};

// A "gid.txt" of megabytes would go into every record and every attribution address.
TEST_F(LauncherTelemetryLongGidTest, OverlongGidIsCutInRecordsAndAddresses) {
  onWorker([&] { reporter->telemetry().discoverPublicAddress(); });
  drainWorker();
  const auto records = service.requestsTo("/track/json_track");
  ASSERT_EQ(records.size(), 1u);
  const std::string channel = parseRecord(records[0].body)["channel"].asString();
  // Cut to its first 128 characters, keeping the whole record under 4096 bytes.
  EXPECT_EQ(channel, std::string(128, 'g'));
  EXPECT_LT(records[0].body.size(), 4096u);
  const auto calls = service.requestsTo("/v1/adjust");
  ASSERT_EQ(calls.size(), 1u);
  // The attribution gid is cut to exactly the same 128 characters.
  EXPECT_EQ(queryValue(calls[0].query, "gid"), channel);
}

// Probing the game's lock is a lock query on the game's file; a record asks only when its
// "if_install_play" depends on the answer. Opens of the lock file are watched with inotify.
TEST_F(LauncherTelemetryTest, OnlyAnInstallPlayValueProbesTheGameLock) {
  const std::string run = std::filesystem::current_path().string() + "/run";
  // Non-blocking, so a read with no pending event returns at once instead of waiting.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, run.c_str(), IN_OPEN), 0);
  // Reads every pending event and counts the opens of the lock file; calling it before each case
  // discards events left from earlier work.
  auto lockOpens = [&] {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    // Ends when read returns -1 on the empty non-blocking queue.
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name) == "_Torv_Instance_.lock")
          ++opens;
        // Events vary in length: each is a fixed header followed by len bytes of name, so the
        // offset grows by both.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  };
  // Equal installed and target versions leave the pre-download version, set per case, as the one
  // fact that changes.
  context->gameVersion.set("1_2_3");
  context->targetGameVersion.set("1_2_3");
  struct Case {
    const char* name;
    const char* preDownloadVersion;
    std::function<void()> report;
    bool probes;
  };
  // Only the last case, a pre_install step with a pre-download newer than the game and no
  // "rungame" in its first argument, expects a probe.
  const Case cases[] = {
      {"ui click", "1_2_4", [] { TrackUiClick("click_button", "play"); }, false},
      {"detail and attribution", "1_2_4",
       [] {
         TrackLauncherDetail("18", "", "", "");
         TrackAttribution("click_launch_play_game", "", "", "");
       },
       false},
      {"settings", "1_2_4", [] { TrackSettingsChange("", "1", 0, 0); }, false},
      {"another step", "1_2_4", [] { TrackLauncherStep("", "", "", "", "play", true); }, false},
      {"pre_install without a pre-download", "",
       [] { TrackLauncherStep("", "", "", "", "pre_install", true); }, false},
      {"pre_install right after starting the game", "1_2_4",
       [] { TrackLauncherStep("rungame", "", "", "", "pre_install", true); }, false},
      {"pre_install with a newer pre-download", "1_2_4",
       [] { TrackLauncherStep("", "", "", "", "pre_install", true); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty version stands for no pre-download at all.
    context->preDownloadVersion.set(c.preDownloadVersion);
    // Discards any opens that happened before this case.
    lockOpens();
    c.report();
    drainWorker();
    EXPECT_EQ(lockOpens() > 0, c.probes);
  }
  close(watch);
}

// The names that would tell who and which machine: neither the host name nor the home folder (so
// neither the user name) is in any report. The host name cannot be chosen here, so it is looked
// for in every value except the system descriptions the launcher reads from the OS, which may
// happen to contain a short host name.
TEST_F(LauncherTelemetryTest, ReportsCarryNeitherTheHostNameNorTheHomeFolder) {
  const std::string home = context->homeFolder();
  ASSERT_EQ(home, dir.sub("launcher") + "/home");
  UserSettings settings = context->userSettings();
  // A game path inside the home folder, so a leaked path would expose it.
  settings.gamePath = home + "/Games/Ardenvale";
  context->setUserSettings(settings);
  onWorker([&] { reporter->telemetry().discoverPublicAddress(); });
  TrackLauncherStep("", "", "", "", "install", true);
  // An error text naming a file under home must also arrive without the home folder.
  TrackLauncherStep("cannot write " + home + "/Games/Ardenvale/TORV.exe", "", "", "exception", "",
                    true);
  TrackSettingsChange("1", "2", 100, 0);
  TrackUiClick("setting_button", "game_path");
  drainWorker();
  // Two flushes for the two queued reports, the settings change and the UI click; the detail and
  // both steps went at once, five records in all.
  onWorker([&] { engine.flushOnePost(); });
  onWorker([&] { engine.flushOnePost(); });

  char host[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even if the name is cut.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  ASSERT_NE(host[0], '\0');
  // The only values allowed to contain the host name: descriptions read from the OS and the
  // log_type names.
  const std::set<std::string> systemTexts = {
      context->processorName(), context->productName(), context->osVersion(),
      kLogTypeDetail,           kLogTypeStep,           kLogTypeSettings,
      kLogTypeUiClick};
  const auto records = service.requestsTo("/track/json_track");
  ASSERT_EQ(records.size(), 5u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(r.body.find(home), std::string::npos);
    const Json::Value record = parseRecord(r.body);
    for (const std::string& name : record.getMemberNames()) {
      const std::string value = record[name].asString();
      // The derived identifiers are held to 32 hex digits below instead.
      const bool derivedId = name == "pc_id" || name == "machine_guid" || name == "idfa";
      // Only a value that matches one of the allowed texts exactly may contain the host name.
      if (!derivedId && value.find(host) != std::string::npos) {
        EXPECT_EQ(systemTexts.count(value), 1u) << name << "=" << value;
      }
    }
    if (record.isMember("pc_id")) {
      const std::string id = record["pc_id"].asString();
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
      // pc_id is the context's machineId, a derived ID different from machineGuid.
      EXPECT_EQ(id, context->machineId());
      EXPECT_NE(id, context->machineGuid());
    }
    if (record.isMember("install_game_path")) {
      // The home folder is written as "~".
      EXPECT_EQ(record["install_game_path"].asString(), "~/Games/Ardenvale");
    }
  }
  const auto calls = service.requestsTo("/v1/adjust");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query.find(home), std::string::npos);
  // Only these parameters are checked for the host name.
  for (const char* name : {"gid", "ip_address", "app_version", "install_package_type"})
    EXPECT_EQ(queryValue(calls[0].query, name).find(host), std::string::npos) << name;
}

}  // namespace
}  // namespace arden
