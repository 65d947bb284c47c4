/*
 * Checks the builders that turn a RecordFacts snapshot into telemetry text: compact JSON records
 * with sorted keys and unescaped UTF-8, and the attribution query string with its fixed field
 * order. Every case starts from the same baseFacts, optionally adjusts it, and build picks the
 * builder by Kind, so expected strings can be compared byte for byte. Further tests pin the helper
 * rules the builders rely on: jump-link action names, hiding the home folder in paths and
 * messages, which detail action ids carry transfer figures, and when if_install_play is set and
 * the running-game probe is called.
 */
#include "telemetry/telemetry_records.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <set>
#include <sstream>

namespace arden {
namespace {

RecordFacts baseFacts() {
  RecordFacts f;
  f.now = utcTimeFromEpoch(1700000000);  // 2023-11-14 22:13:20 UTC
  f.system.machineId = "ARDEN-PC2701234";
  f.system.machineGuid = "0f1e2d3c";
  f.system.processorName = "Intel(R) Core(TM) i7 CPU @ 2.80GHz";
  f.system.osVersion = "6.1.0";
  f.system.productName = "Debian GNU/Linux 12 (bookworm)";
  f.system.country = "CN";
  f.context.installPackageType = "full";
  f.context.gid = "store_7";
  f.context.gameVersion = "1_2_3";
  f.context.targetGameVersion = "1_2_4";
  f.context.fetchedManifestVersion = "1_2_4";
  f.context.language = "zh_CN";
  f.context.systemLanguage = "zh_CN";
  f.context.gamePath = "/home/玩家/Ardenvale Game";
  f.context.launcherPath = "/opt/ardenvale/";
  f.context.limitSpeed = 2048;
  f.context.publicIp = "203.0.113.9";
  f.context.freeBytes = 53687091200;
  return f;
}

// Chooses which builder build calls for a case.
enum class Kind { UiClick, Detail, Step, Settings };

// One table row: adjust may be null, and args must hold as many texts as the chosen builder takes
// (2 for UiClick and Settings, 4 for Detail, 5 for Step) because build indexes them unchecked.
struct Case {
  const char* name;
  Kind kind;
  std::function<void(RecordFacts&)> adjust;
  std::vector<std::string> args;  // texts in the operation's order
  std::vector<int64_t> numbers;   // the settings record's two limits
  const char* expected;
};

// Copies the base facts, applies the case's adjustment, then passes the texts in order; only
// Settings reads numbers, as its two speed limits.
std::string build(const Case& c) {
  RecordFacts facts = baseFacts();
  if (c.adjust) {
    c.adjust(facts);
  }
  const auto& a = c.args;
  switch (c.kind) {
    case Kind::UiClick:
      return buildUiClickRecord(facts, a[0], a[1]);
    case Kind::Detail:
      return buildLauncherDetailRecord(facts, a[0], a[1], a[2], a[3]);
    case Kind::Step:
      return buildLauncherStepRecord(facts, a[0], a[1], a[2], a[3], a[4]);
    case Kind::Settings:
      return buildSettingsRecord(facts, a[0], a[1], c.numbers[0], c.numbers[1]);
  }
  // Reached only for a Kind value outside the enum; the empty string would fail the comparison.
  return {};
}

// Equality is exact, so key order, the lack of spaces and raw UTF-8 are all checked. Facts left
// unadjusted give lowest_speed "95367.430" and highest_speed "0.000", the formatted reset
// statistics, while a detail for action 14 carries no figures at all and an absent country drops
// the country key. In the step case "Click" and "Pre_Install" are lowered, and a newer
// pre-download plus a print_info of exactly "rungame" give if_install_play "1" and empty the
// printed text.
TEST(TelemetryRecords, BuildsEachKindCompactWithSortedKeysAndRawUtf8) {
  const Case cases[] = {
      {"ui click lowers the action, keeps the uitype",
       Kind::UiClick,
       nullptr,
       {"click_Button", "Install"},
       {},
       R"j({"action":"install","event_date":"2023-11-14","event_time":"2023-11-14 22:13:20",)j"
       R"j("game_id":"10043","install_package_type":"full","log_type":"vmrolepcstarteruiclick",)j"
       R"j("pc_id":"ARDEN-PC2701234","uitype":"click_Button"})j"},
      {"detail without transfer figures",
       Kind::Detail,
       nullptr,
       {"14", "", "", ""},
       {},
       R"j({"action_id":"14","channel":"store_7","country":"CN",)j"
       R"j("cpu":"Intel(R) Core(TM) i7 CPU @ 2.80GHz","download_game_version":"1_2_4",)j"
       R"j("event_date":"2023-11-14","event_time":"2023-11-14 22:13:20","game_id":"10043",)j"
       R"j("game_version":"1_2_3","idfa":"0f1e2d3c","install_package_type":"full",)j"
       R"j("ip":"203.0.113.9","language":"zh_CN","log_type":"vmrolepclauncherdetail",)j"
       R"j("machine_guid":"0f1e2d3c","pkg":"com.velmorgames.qev.pc.cn","system_type":"win",)j"
       R"j("system_ver":"6.1.0"})j"},
      {"pause detail carries figures and reset statistics; no country",
       Kind::Detail,
       [](RecordFacts& f) { f.system.country.reset(); },
       {"15", "1.500", "0.250", "12"},
       {},
       R"j({"action_id":"15","channel":"store_7","cpu":"Intel(R) Core(TM) i7 CPU @ 2.80GHz",)j"
       R"j("download_game_version":"1_2_4","download_time":"12","event_date":"2023-11-14",)j"
       R"j("event_time":"2023-11-14 22:13:20","game_id":"10043","game_version":"1_2_3",)j"
       R"j("highest_speed":"0.000","idfa":"0f1e2d3c","install_package_type":"full",)j"
       R"j("ip":"203.0.113.9","language":"zh_CN","log_type":"vmrolepclauncherdetail",)j"
       R"j("lowest_speed":"95367.430","lowest_speed_location":"","machine_guid":"0f1e2d3c",)j"
       R"j("pkg":"com.velmorgames.qev.pc.cn","size":"0.250","speed":"1.500","system_type":"win",)j"
       R"j("system_ver":"6.1.0"})j"},
      {"pre_install step of a started game with a newer pre-download",
       Kind::Step,
       [](RecordFacts& f) { f.context.preDownloadVersion = "1_2_4"; },
       {"rungame", "", "", "Click", "Pre_Install"},
       {},
       R"j({"action_type":"click","download_game_version":"1_2_4","event_date":"2023-11-14",)j"
       R"j("event_time":"2023-11-14 22:13:20","game_id":"10043","game_version":"1_2_3",)j"
       R"j("highest_speed":"0.000","if_install_play":"1",)j"
       R"j("install_game_path":"/home/玩家/Ardenvale Game",)j"
       R"j("install_launcher_path":"/opt/ardenvale/","install_package_type":"full",)j"
       R"j("ip":"203.0.113.9","language":"zh_CN","left_capacity":"50.000","limit_speed":"2048",)j"
       R"j("log_type":"vmrolepclauncher","lowest_speed":"95367.430","lowest_speed_location":"",)j"
       R"j("machine_guid":"0f1e2d3c","pc_id":"ARDEN-PC2701234","print_info":"","size":"",)j"
       R"j("speed":"","step":"pre_install","system":"Debian GNU/Linux 12 (bookworm)",)j"
       R"j("system_language":"zh_CN"})j"},
      {"transfer step with statistics and an unknown free space",
       Kind::Step,
       [](RecordFacts& f) {
         // A free space of -1 is shown as left_capacity "0.000"; 524288 and 3145728 bytes per
         // second read 0.500 and 3.000 MB, and an empty public address still writes "ip":"".
         f.context.freeBytes = -1;
         f.minSpeed = 524288;
         f.maxSpeed = 3145728;
         f.minSpeedFile = "TORV_Data/level0";
         f.context.publicIp.clear();
       },
       {"", "1.500", "0.250", "pause", ""},
       {},
       R"j({"action_type":"pause","download_game_version":"1_2_4","event_date":"2023-11-14",)j"
       R"j("event_time":"2023-11-14 22:13:20","game_id":"10043","game_version":"1_2_3",)j"
       R"j("highest_speed":"3.000","install_game_path":"/home/玩家/Ardenvale Game",)j"
       R"j("install_launcher_path":"/opt/ardenvale/","install_package_type":"full","ip":"",)j"
       R"j("language":"zh_CN","left_capacity":"0.000","limit_speed":"2048",)j"
       R"j("log_type":"vmrolepclauncher","lowest_speed":"0.500",)j"
       R"j("lowest_speed_location":"TORV_Data/level0","machine_guid":"0f1e2d3c",)j"
       R"j("pc_id":"ARDEN-PC2701234","print_info":"","size":"0.250","speed":"1.500","step":"",)j"
       R"j("system":"Debian GNU/Linux 12 (bookworm)","system_language":"zh_CN"})j"},
      {"settings change with both choices",
       Kind::Settings,
       nullptr,
       {"1", "2"},
       {4096, 0},
       R"j({"close_set":"2","event_date":"2023-11-14","event_time":"2023-11-14 22:13:20",)j"
       R"j("game_id":"10043","if_autostart":"1","install_package_type":"full",)j"
       R"j("install_speed_limit":"4096","language":"zh_CN","log_type":"vmrolepcstartersetting",)j"
       R"j("machine_guid":"0f1e2d3c","pc_id":"ARDEN-PC2701234","pre_install_speed_limit":"0"})j"},
      {"settings change of the limits only; empty package type",
       Kind::Settings,
       [](RecordFacts& f) { f.context.installPackageType.clear(); },
       {"", ""},
       {2048, 1024},
       R"j({"event_date":"2023-11-14","event_time":"2023-11-14 22:13:20","game_id":"10043",)j"
       R"j("install_package_type":"","install_speed_limit":"2048","language":"zh_CN",)j"
       R"j("log_type":"vmrolepcstartersetting","machine_guid":"0f1e2d3c",)j"
       R"j("pc_id":"ARDEN-PC2701234","pre_install_speed_limit":"1024"})j"},
  };
  // Settings records drop close_set and if_autostart when those choices are empty, but always
  // write both limits and install_package_type, even when that is empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c), c.expected);
  }
}

// Parses a record and returns its key set, also failing the test for any value that is not a JSON
// string; on a parse failure the returned set is empty, so the caller's key checks fail too.
std::set<std::string> keysOf(const std::string& json) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &root, &errors)) << errors;
  std::set<std::string> keys;
  for (const std::string& k : root.getMemberNames()) {
    EXPECT_TRUE(root[k].isString()) << k;
    keys.insert(k);
  }
  return keys;
}

// Only a leading "Forum_" with that exact case is removed before lower-casing: "Forum_" alone
// gives an empty action, while "forum_QQ" and "MyForum_X" keep every letter.
TEST(TelemetryRecords, JumpLinksReportTheirKeyWithoutTheForumPrefixLowerCased) {
  struct Case {
    const char* key;
    const char* action;
  };
  const Case cases[] = {{"Forum_Discord", "discord"},
                        {"FAQ", "faq"},
                        {"Forum_", ""},
                        {"forum_QQ", "forum_qq"},
                        {"MyForum_X", "myforum_x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // jumpLinkAction's result goes in as the action text, so the check shows that the record keeps
    // it unchanged and puts the uitype beside it.
    const std::string json = buildUiClickRecord(baseFacts(), "community", jumpLinkAction(c.key));
    EXPECT_NE(json.find(std::string(R"j("action":")j") + c.action + R"j(",)j"), std::string::npos)
        << json;
    EXPECT_NE(json.find(R"j("uitype":"community")j"), std::string::npos);
  }
}

// The home folder becomes ~ only where it is a whole path component: not inside /home/alice or
// /srv/home/al. A trailing slash on the home folder is ignored, every occurrence in a message is
// replaced, and an empty or root home folder leaves the text unchanged.
TEST(TelemetryRecords, HomeFolderIsShownAsTilde) {
  struct Case {
    const char* text;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/home/al/Games/Ardenvale", "/home/al", "~/Games/Ardenvale"},
      {"/home/al", "/home/al/", "~"},
      {"/home/alice/Games", "/home/al", "/home/alice/Games"},
      {"/srv/home/al/x", "/home/al", "/srv/home/al/x"},
      {"cannot write /home/al/a.dat: No space; then /home/al/b", "/home/al",
       "cannot write ~/a.dat: No space; then ~/b"},
      {"\"/home/al\"", "/home/al", "\"~\""},
      {"/home/玩家/Ardenvale Game", "/home/玩家", "~/Ardenvale Game"},
      {"/opt/ardenvale/", "/home/al", "/opt/ardenvale/"},
      {"/home/al/x", "", "/home/al/x"},
      {"/home/al/x", "/", "/home/al/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.home);
    EXPECT_EQ(hideHomeFolder(c.text, c.home), c.expected);
  }
}

// Every path a record can hold goes through the home-folder hiding: game path, launcher path,
// print_info and lowest_speed_location. The searches for the bare user name show that no copy
// slips through.
TEST(TelemetryRecords, PathsInRecordsCarryNoHomeFolder) {
  RecordFacts facts = baseFacts();
  facts.context.homeFolder = "/home/玩家";
  facts.context.launcherPath = "/home/玩家/.local/share/ardenvale-launcher";
  facts.minSpeedFile = "/home/玩家/Ardenvale Game/TORV_Data/a.dat";
  const std::string step = buildLauncherStepRecord(
      facts, "cannot write /home/玩家/Ardenvale Game/TORV.exe", "", "", "exception", "");
  const std::string detail = buildLauncherDetailRecord(facts, "17", "1.000", "2.000", "3");
  for (const std::string& record : {step, detail}) {
    SCOPED_TRACE(record);
    EXPECT_EQ(record.find("玩家"), std::string::npos);
  }
  EXPECT_NE(step.find(R"("install_game_path":"~/Ardenvale Game")"), std::string::npos);
  EXPECT_NE(step.find(R"("install_launcher_path":"~/.local/share/ardenvale-launcher")"),
            std::string::npos);
  EXPECT_NE(step.find(R"("print_info":"cannot write ~/Ardenvale Game/TORV.exe")"),
            std::string::npos);
  EXPECT_NE(detail.find(R"("lowest_speed_location":"~/Ardenvale Game/TORV_Data/a.dat")"),
            std::string::npos);
}

// Only the exact action ids "15", "17" and "22" carry the six figure keys; the ids are compared as
// whole strings, so " 15" and "150" carry none.
TEST(TelemetryRecords, OnlyTransferMilestonesCarryTheirFigures) {
  const std::set<std::string> figureKeys = {
      "speed", "size", "download_time", "lowest_speed", "highest_speed", "lowest_speed_location"};
  struct Case {
    const char* actionId;
    bool carries;
  };
  const Case cases[] = {{"13", false}, {"14", false}, {"15", true},   {"16", false},
                        {"17", true},  {"18", false}, {"20", false},  {"21", false},
                        {"22", true},  {"23", false}, {" 15", false}, {"150", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actionId);
    const std::set<std::string> keys =
        keysOf(buildLauncherDetailRecord(baseFacts(), c.actionId, "9.000", "1.000", "60"));
    for (const std::string& k : figureKeys) {
      EXPECT_EQ(keys.count(k), c.carries ? 1u : 0u) << k;
    }
  }
}

// The running game is learnt by probing its lock; a record asks only when the value depends on
// it, never for other steps and never when the report itself started the game.
TEST(TelemetryRecords, InstallPlayFollowsPreDownloadVersionAndGameStart) {
  struct Case {
    const char* name;
    const char* preDownload;
    const char* game;
    const char* target;
    const char* printInfo;
    bool running;
    const char* step;
    const char* value;  // nullptr: field absent
    const char* printed;
    bool probed;
  };
  // if_install_play is "-1" unless the pre-download version is well formed, newer than the game's
  // and not older than the target. When it qualifies, a print_info of exactly "rungame" gives "1",
  // empties print_info and skips the probe; otherwise the probe decides between "1" and "0". Steps
  // other than pre_install omit the key, keep print_info and never probe.
  const Case cases[] = {
      {"no pre-download version", "", "1_2_3", "1_2_3", "rungame", true, "pre_install", "-1", "",
       false},
      {"pre-download not newer", "1_2_3", "1_2_3", "1_2_3", "", true, "pre_install", "-1", "",
       false},
      {"pre-download older than the target", "1_2_4", "1_2_3", "1_2_5", "", true, "pre_install",
       "-1", "", false},
      {"malformed pre-download version", "next", "1_2_3", "1_2_3", "", true, "pre_install", "-1",
       "", false},
      {"newer, game started by this report", "1_2_4", "1_2_3", "1_2_3", "rungame", false,
       "pre_install", "1", "", false},
      {"newer, game running", "1_2_4", "1_2_3", "1_2_3", "", true, "pre_install", "1", "", true},
      {"newer, game not running", "1_2_4", "1_2_3", "1_2_3", "user", false, "pre_install", "0",
       "user", true},
      {"only the exact word counts as a start", "1_2_4", "1_2_3", "1_2_3", "RunGame", false,
       "pre_install", "0", "RunGame", true},
      {"other steps carry no value and keep rungame", "1_2_4", "1_2_3", "1_2_3", "rungame", true,
       "play", nullptr, "rungame", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordFacts facts = baseFacts();
    facts.context.preDownloadVersion = c.preDownload;
    facts.context.gameVersion = c.game;
    facts.context.targetGameVersion = c.target;
    int probes = 0;
    // Counts calls, so the test can require that the game-running probe is made once when the
    // value depends on it and not at all otherwise.
    facts.context.gameRunning = [&] {
      ++probes;
      return c.running;
    };
    const std::string json = buildLauncherStepRecord(facts, c.printInfo, "", "", "", c.step);
    Json::Value root;
    std::istringstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    if (c.value == nullptr) {
      EXPECT_FALSE(root.isMember("if_install_play"));
    } else {
      EXPECT_EQ(root["if_install_play"].asString(), c.value);
    }
    EXPECT_EQ(root["print_info"].asString(), c.printed);
    EXPECT_EQ(probes, c.probed ? 1 : 0);
  }
}

// The query lists its fields in a fixed order with percent-encoded values: the space and & in the
// package type become %20 and %26, and created_at holds epoch seconds. ip_address is written even
// when empty. event_value1 to event_value3 appear only for the three transfer events, and cpu_type
// comes last.
TEST(AttributionQuery, FieldsInOrderWithValuesOnlyForTransferEvents) {
  RecordFacts facts = baseFacts();
  facts.context.publicIp.clear();
  facts.context.installPackageType = "full pkg&1";
  const std::string head =
      "activity_kind=pc_starter&install_package_type=full%20pkg%261&uuid=0f1e2d3c&gid=store_7"
      "&app_version=1_2_3&app_id=com.velmorgames.qev.pc.cn&app_name=com.velmorgames.qev.pc.cn"
      "&package_name=com.velmorgames.qev.pc.cn&created_at=1700000000&store=pc"
      "&game_id=_QEV_GAME_CN&ip_address=&language=zh_CN&os_version=6.1.0";
  const std::string cpu = "&cpu_type=Intel%28R%29%20Core%28TM%29%20i7%20CPU%20%40%202.80GHz";
  struct Case {
    const char* event;
    const char* values;  // expected middle part after event_name
  };
  const Case cases[] = {
      {"download_game_finish", "&event_value1=1.500&event_value2=0.250&event_value3=12"},
      {"update_game_finish", "&event_value1=1.500&event_value2=0.250&event_value3=12"},
      {"click_launch_pause_game", "&event_value1=1.500&event_value2=0.250&event_value3=12"},
      {"apply_update_game_success", ""},
      {"click_launch_start_open", ""},
      {"click_launch_download_game", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(buildAttributionQuery(facts, c.event, "1.500", "0.250", "12"),
              head + "&event_name=" + c.event + c.values + cpu);
  }
  // An empty processor name still writes the cpu_type key with no value.
  facts.system.processorName.clear();
  EXPECT_EQ(buildAttributionQuery(facts, "click_launch_play_game", "", "", ""),
            head + "&event_name=click_launch_play_game&cpu_type=");
}

}  // namespace
}  // namespace arden
