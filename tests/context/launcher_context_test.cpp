/*
 * Tests of LauncherContext built through the ContextTest fixture. Each test writes settings, log,
 * configuration and gid files under the fixture's folders, builds a context with make() and calls
 * initialise, sometimes with a command-line language, then checks what was read, chosen and
 * written back. Later tests attach ContextHooks, either through a FakeEngine wired by
 * addTransferHooks or through lambdas that record into SettingsCalls. They start the fixture's
 * threads, apply settings on the UI thread and drain the worker thread before checking, because
 * the limit reapplication is expected to run there.
 */
#include "context/launcher_context.h"

#include <gtest/gtest.h>

#include <signal.h>

#include "context/language_table.h"
#include "context/transfer_hooks.h"
#include "context_test_fixture.h"
#include "platform/autostart.h"
#include "platform/message_bus.h"
#include "platform/process.h"

namespace arden {
namespace {

using testing::ContextTest;
using testing::drain;
using testing::runOn;
using testing::waitFor;

// With no EnvConfig.json this is a first run. The file is written with languageType 2 and a
// gamePath of root_/Ardenvale Game, yet the running settings hold languageType 1 and show zh_CN,
// so the stored and running languages differ.
TEST_F(ContextTest, FirstRunWithJapaneseLocaleStoresJapaneseButRunsInChinese) {
  LauncherContext& ctx = make();
  ctx.initialise();
  EXPECT_TRUE(ctx.firstRun);
  EXPECT_TRUE(ctx.firstRunPending);
  UserSettings stored;
  ASSERT_TRUE(parseUserSettings(read("save/EnvConfig.json"), stored));
  EXPECT_EQ(stored.languageType, 2);
  EXPECT_EQ(stored.gamePath, root_ / "Ardenvale Game");
  EXPECT_EQ(ctx.userSettings().languageType, 1);
  EXPECT_EQ(ctx.languageCodeValue(), "zh_CN");
  EXPECT_EQ(ctx.channel, "CN");
  // The download log was missing too and is written with its defaults.
  DownloadLog log;
  // firstInstall is set before parsing so that a parse which left the field untouched could not
  // pass as equal to DownloadLog{}.
  log.firstInstall = false;
  ASSERT_TRUE(parseDownloadLog(read("save/Log.json"), log));
  EXPECT_EQ(log, DownloadLog{});
  EXPECT_EQ(ctx.copyRenameTable().size(), 2u);
}

// Rules traced by the table: a known command-line code always wins, and an unknown one ("klingon")
// is ignored. "auto" takes the locale on a first run (ja_JP gives ja) and the saved languageType
// otherwise (6 gives fr). An explicit ui_language such as de beats the saved value. An absent,
// zh_CN or unknown ui_language shows zh_CN even when 6 is saved.
TEST_F(ContextTest, WindowLanguageFollowsConfigSettingsLocaleAndCommandLine) {
  struct Case {
    const char* uiLanguage;  // nullptr: no launcher_config.json member
    int savedLanguage;       // -1: no EnvConfig.json (first run)
    const char* locale;
    const char* commandLine;
    const char* shown;
  } cases[] = {
      {nullptr, -1, "ja_JP.UTF-8", "", "zh_CN"},   {nullptr, 6, "ja_JP.UTF-8", "", "zh_CN"},
      {"zh_CN", 6, "ja_JP.UTF-8", "", "zh_CN"},    {nullptr, 6, "ja_JP.UTF-8", "en", "en"},
      {"zh_CN", -1, "ko_KR.UTF-8", "th", "th"},    {"auto", -1, "ja_JP.UTF-8", "", "ja"},
      {"auto", -1, "ru_RU.UTF-8", "", "ru"},       {"auto", 6, "ja_JP.UTF-8", "", "fr"},
      {"auto", 6, "ja_JP.UTF-8", "ar", "ar"},      {"de", 6, "ja_JP.UTF-8", "", "de"},
      {"de", -1, "ja_JP.UTF-8", "pt_BR", "pt_BR"}, {"klingon", 6, "ja_JP.UTF-8", "", "zh_CN"},
      {"auto", 6, "ja_JP.UTF-8", "klingon", "fr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uiLanguage ? c.uiLanguage : "(absent)") + " saved " +
                 std::to_string(c.savedLanguage) + " " + c.locale + " " + c.commandLine);
    // Each case starts from empty files, because a save folder left by the previous case would
    // turn a first-run case into a saved one.
    std::filesystem::remove_all("save");
    std::filesystem::remove("launcher_config.json");
    if (c.uiLanguage)
      write("launcher_config.json", std::string("{\"ui_language\": \"") + c.uiLanguage + "\"}");
    if (c.savedLanguage >= 0)
      write("save/EnvConfig.json", "{\"languageType\": " + std::to_string(c.savedLanguage) + "}");
    // The locale is set before make() so that the fresh context is built with this case's locale.
    options_.localeName = c.locale;
    LauncherContext& ctx = make();
    ctx.initialise(c.commandLine);
    EXPECT_EQ(ctx.languageCodeValue(), c.shown);
    EXPECT_EQ(ctx.channel, "CN");
  }
}

// A TORV.exe beside the launcher on a first run makes root_ itself the game path, instead of the
// Ardenvale Game subfolder used when it is absent.
TEST_F(ContextTest, FirstRunBesideTheGameUsesTheLaunchersOwnFolder) {
  write(root_ / "TORV.exe", "game");
  LauncherContext& ctx = make();
  ctx.initialise();
  EXPECT_EQ(ctx.gamePath(), root_.path());
  EXPECT_TRUE(ctx.gameExecutableExists());
}

// Broken JSON, and a file holding a 5 MiB string, both count as a first run and are rewritten with
// first-run values. A file with a wrongly typed value is still used: the string "2048" is not
// taken as downloadSpeed, which keeps 4096, while gamePath "/g" is read.
TEST_F(ContextTest, SettingsFilesThatCannotBeUsedCountAsMissing) {
  struct Case {
    const char* name;
    const char* text;
    bool firstRun;
  } cases[] = {
      {"not JSON", "{\"languageType\": 3", true},
      {"mistyped keys keep values", R"({"downloadSpeed": "2048", "gamePath": "/g"})", false},
      {"enormous", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("save");
    write("save/EnvConfig.json",
          c.text ? c.text : "{\"gamePath\": \"" + std::string(5 << 20, 'x') + "\"}");
    LauncherContext& ctx = make();
    ctx.initialise();
    EXPECT_EQ(ctx.firstRun.load(), c.firstRun);
    UserSettings stored;
    ASSERT_TRUE(parseUserSettings(read("save/EnvConfig.json"), stored));
    if (c.firstRun) {
      EXPECT_EQ(stored.languageType, 2);  // rewritten with the first-run values
    } else {
      EXPECT_EQ(ctx.userSettings().downloadSpeed, 4096);
      EXPECT_EQ(ctx.gamePath(), "/g");
    }
  }
}

// A readable log keeps its values both in memory and on disk. A top-level array or broken text
// yields DownloadLog{}, and the file is rewritten to match.
TEST_F(ContextTest, DownloadLogIsKeptWhenReadableAndRewrittenWhenNot) {
  struct Case {
    const char* text;
    DownloadLog expected;
  } cases[] = {
      {R"({"firstInstall": false, "downloadTime": 30, "downloadVersion": "v"})",
       {false, 0, 0, 30, "v"}},
      {"[]", DownloadLog{}},
      {"{broken", DownloadLog{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write("save/Log.json", c.text);
    LauncherContext& ctx = make();
    ctx.initialise();
    EXPECT_EQ(ctx.downloadLog(), c.expected);
    DownloadLog stored;
    // Inverting the expected firstInstall before parsing proves the value really came from the
    // rewritten file.
    stored.firstInstall = !c.expected.firstInstall;
    ASSERT_TRUE(parseDownloadLog(read("save/Log.json"), stored));
    EXPECT_EQ(stored, c.expected);
  }
}

// The command line decides the running language; the file keeps the saved choice until the
// settings are next saved.
TEST_F(ContextTest, CommandLineLanguageChangesTheRunningLanguageButNotTheFile) {
  // ko is a known code and is shown. xx and the empty string fall back to zh_CN. The file text is
  // compared byte for byte, so initialise must not rewrite it, even in reformatted form.
  struct Case {
    const char* code;
    const char* shown;
  } cases[] = {{"ko", "ko"}, {"xx", "zh_CN"}, {"", "zh_CN"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    write("save/EnvConfig.json", R"({"languageType": 2})");
    LauncherContext& ctx = make();
    ctx.initialise(c.code);
    EXPECT_EQ(ctx.languageCodeValue(), c.shown);
    EXPECT_EQ(read("save/EnvConfig.json"), R"({"languageType": 2})");
  }
}

// The gid comes from save/gid.txt next to the launcher when that file exists, otherwise from
// save/gid.txt under the saved gamePath, and is empty when neither exists.
TEST_F(ContextTest, GidPrefersTheLaunchersSaveFolder) {
  struct Case {
    const char* name;
    const char* ours;
    const char* game;
    const char* expected;
  } cases[] = {
      {"both", "from-launcher", "from-game", "from-launcher"},
      {"game only", nullptr, "from-game", "from-game"},
      {"none", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both save folders are cleared so that one case's gid files cannot leak into the next.
    std::filesystem::remove_all("save");
    std::filesystem::remove_all(root_ / "game");
    // gamePath points at root_/game, which is the folder the second gid file is looked up in.
    write("save/EnvConfig.json", "{\"gamePath\": \"" + (root_ / "game") + "\"}");
    if (c.ours)
      write("save/gid.txt", c.ours);
    if (c.game)
      write(root_ / "game/save/gid.txt", c.game);
    LauncherContext& ctx = make();
    ctx.initialise();
    EXPECT_EQ(ctx.gid, c.expected);
  }
}

// The gid goes into every tracking record and attribution address: a file of megabytes must not.
TEST_F(ContextTest, OverlongGidIsCutBetweenCharacters) {
  // The limit is 128 bytes. In the last case byte 128 would be the first byte of the two-byte é,
  // so the cut falls after 127 'g' characters and the character and "tail" are both dropped.
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string e = "\xC3\xA9";  // U+00E9, two bytes
  const Case cases[] = {
      {"short gid kept whole", "store_7", "store_7"},
      {"at the limit", std::string(128, 'g'), std::string(128, 'g')},
      {"4 MiB cut", std::string(4 << 20, 'g'), std::string(128, 'g')},
      {"cut never splits a character", std::string(127, 'g') + e + "tail", std::string(127, 'g')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("save");
    write("save/EnvConfig.json", "{\"gamePath\": \"" + (root_ / "game") + "\"}");
    write("save/gid.txt", c.text);
    LauncherContext& ctx = make();
    ctx.initialise();
    EXPECT_EQ(ctx.gid, c.expected);
  }
}

// A single-string GateURLs becomes a one-element list, and an empty DlcURLs array leaves no
// content addresses. attribution_base from launcher_config.json gets /v1/adjust appended, and
// extra_config.txt supplies installPackageType.
TEST_F(ContextTest, RemoteAndExtraConfigurationAreReadAtStart) {
  write("save/setting.json",
        R"({"GateURLs": "https://127.0.0.1:1/", "TrackURL": "https://t/track", "DlcURLs": []})");
  write("save/extra_config.txt", R"({"install_package_type": "full"})");
  write(root_ / "launcher_config.json", R"({"attribution_base": "https://127.0.0.1:2"})");
  LauncherContext& ctx = make();
  ctx.initialise();
  EXPECT_EQ(ctx.gateAddresses(), std::vector<std::string>{"https://127.0.0.1:1/"});
  EXPECT_EQ(ctx.trackingUrl(), "https://t/track");
  EXPECT_EQ(ctx.attributionUrl(), "https://127.0.0.1:2/v1/adjust");
  EXPECT_TRUE(ctx.configuredContentAddresses().empty());
  EXPECT_EQ(ctx.installPackageType, "full");
  EXPECT_EQ(ctx.traceLogPath(), "./save/dltrace.log");
}

// An empty GateURLs array keeps the built-in gate list rather than clearing it. With no TrackURL
// in the file, the tracking URL also stays built-in.
TEST_F(ContextTest, BuiltInGateListStaysWhenGateUrlsIsAnEmptyArray) {
  write("save/setting.json", R"({"GateURLs": []})");
  LauncherContext& ctx = make();
  ctx.initialise();
  EXPECT_EQ(ctx.gateAddresses(), builtInLauncherConfig().gateAddresses);
  EXPECT_EQ(ctx.trackingUrl(), builtInLauncherConfig().trackingUrl());
}

// Without resources.zip nothing is selected and no copy is made. With it, the file is copied over
// an existing update/tmp_resources.zip (PK-old becomes PK-new), and the path of the copy is
// returned.
TEST_F(ContextTest, ExternalSkinPackageIsUsedThroughACopy) {
  LauncherContext& ctx = make();
  EXPECT_EQ(ctx.selectSkinPackage(), "");
  EXPECT_FALSE(std::filesystem::exists("update/tmp_resources.zip"));
  write("resources.zip", "PK-new");
  write("update/tmp_resources.zip", "PK-old");
  EXPECT_EQ(ctx.selectSkinPackage(), "./update/tmp_resources.zip");
  EXPECT_EQ(read("update/tmp_resources.zip"), "PK-new");
}

// Stands in for the transfer engine: records what the context hands it.
struct FakeEngine {
  TransferSettings* settings = nullptr;
  TransferNotifier* notifier = nullptr;
  TransferTelemetry* telemetry = nullptr;
  int shutdowns = 0;
  std::vector<int> limits;
  // Keeps the pointers the context passes in, so the test can check that they point at the context
  // itself.
  void initialise(TransferSettings* s, TransferNotifier* n, TransferTelemetry* t) {
    settings = s;
    notifier = n;
    telemetry = t;
  }
  void shutdown() { ++shutdowns; }
  // Records the calling thread's id next to each mode, so the test can prove the reapplication ran
  // on the worker thread.
  void reapplyLimit(int mode) {
    limits.push_back(mode);
    limitThreads.push_back(nbase::FrameworkThread::currentThreadId());
  }
  std::vector<int> limitThreads;
};

// downloadLimit true with speed 300 gives an update limit of 300, and a switched-off pre-download
// limit reads as 0. useWebExtraParam follows ctx.useWebExtraParamFlag when it is read, not as it
// stood at initialise.
TEST_F(ContextTest, TransferEngineReadsItsSettingsFromTheContext) {
  write("save/EnvConfig.json",
        R"({"downloadLimit": true, "downloadSpeed": 300, "predlcLimit": false})");
  LauncherContext& ctx = make();
  FakeEngine engine;
  ContextHooks hooks;
  // Hooks are set before initialise and initialiseWorker. By the time those calls return, the
  // engine has received the context as both its settings and its notifier.
  addTransferHooks(hooks, ctx, engine, nullptr);
  ctx.setHooks(hooks);
  ctx.initialise();
  ctx.initialiseWorker();
  ASSERT_EQ(engine.settings, &ctx);
  EXPECT_EQ(engine.notifier, &ctx);
  EXPECT_EQ(engine.settings->speedLimitKiB(kModeUpdate), 300);
  EXPECT_EQ(engine.settings->speedLimitKiB(kModePreDownload), 0);
  EXPECT_FALSE(engine.settings->useWebExtraParam());
  ctx.useWebExtraParamFlag = true;
  EXPECT_TRUE(engine.settings->useWebExtraParam());
  // The settings window applies on the UI thread; the engine is only touched on the worker.
  startThreads();
  UserSettings pending = ctx.userSettings();
  pending.predlcLimit = true;
  // Only predlcLimit changes, so only kModePreDownload is reapplied. The drain waits for the
  // queued call to run on the worker.
  runOn(nbase::kThreadUI, [&] { ctx.applySettings(pending); });
  drain(nbase::kThreadWorker);
  EXPECT_EQ(engine.limits, std::vector<int>{kModePreDownload});
  EXPECT_EQ(engine.limitThreads, std::vector<int>{nbase::kThreadWorker});
  // shutdownWorkerSide reaches the engine's shutdown exactly once.
  ctx.shutdownWorkerSide();
  EXPECT_EQ(engine.shutdowns, 1);
}

// Holds the number of settingsChanged calls and the last arguments. -1 marks an argument that was
// never reported.
struct SettingsCalls {
  int count = 0;
  std::string autostart, close;
  int64_t download = -1, preDownload = -1;
  std::vector<int> limits;
  std::vector<int> limitThreads;
};

// The lambdas capture calls by reference, so the SettingsCalls must outlive every use of the
// returned hooks.
ContextHooks recordingHooks(SettingsCalls& calls) {
  ContextHooks hooks;
  hooks.settingsChanged = [&calls](const std::string& a, const std::string& c, int64_t d,
                                   int64_t p) {
    ++calls.count;
    calls.autostart = a;
    calls.close = c;
    calls.download = d;
    calls.preDownload = p;
  };
  hooks.reapplyLimit = [&calls](int mode) {
    calls.limits.push_back(mode);
    calls.limitThreads.push_back(nbase::FrameworkThread::currentThreadId());
  };
  return hooks;
}

// EnvConfig.json is deleted first, so any save would recreate it. The pending settings differ only
// in languageCode, which applySettings does not compare, so nothing is saved, no hook fires and
// languageChanged stays false.
TEST_F(ContextTest, IdenticalPendingSettingsChangeNothing) {
  SettingsCalls calls;
  LauncherContext& ctx = make();
  ctx.setHooks(recordingHooks(calls));
  ctx.initialise();
  startThreads();
  std::filesystem::remove("save/EnvConfig.json");
  UserSettings pending = ctx.userSettings();
  pending.languageCode = "whatever";  // derived, not compared
  runOn(nbase::kThreadUI, [&] { ctx.applySettings(pending); });
  drain(nbase::kThreadWorker);
  EXPECT_FALSE(std::filesystem::exists("save/EnvConfig.json"));
  EXPECT_EQ(calls.count, 0);
  EXPECT_TRUE(calls.limits.empty());
  EXPECT_FALSE(ctx.languageChanged);
}

// languageType 25 shows as en. The report carries "" for autostart, which is unchanged, "1" for
// close, 512 for the download speed and 0 for pre-download, and only kModeUpdate is reapplied
// because only the update limit changed.
TEST_F(ContextTest, AppliedSettingsAreSavedReappliedAndReported) {
  SettingsCalls calls;
  LauncherContext& ctx = make();
  ctx.setHooks(recordingHooks(calls));
  ctx.initialise();
  UserSettings pending = ctx.userSettings();
  pending.languageType = 25;
  pending.closeToHide = true;
  pending.downloadLimit = true;
  pending.downloadSpeed = 512;
  startThreads();
  runOn(nbase::kThreadUI, [&] { ctx.applySettings(pending); });
  drain(nbase::kThreadWorker);
  EXPECT_EQ(ctx.languageCodeValue(), "en");
  EXPECT_EQ(ctx.userSettings().languageType, 25);
  EXPECT_TRUE(ctx.languageChanged);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.autostart, "");
  EXPECT_EQ(calls.close, "1");
  EXPECT_EQ(calls.download, 512);
  EXPECT_EQ(calls.preDownload, 0);
  EXPECT_EQ(calls.limits, std::vector<int>{kModeUpdate});
  UserSettings stored;
  ASSERT_TRUE(parseUserSettings(read("save/EnvConfig.json"), stored));
  EXPECT_EQ(stored.languageType, 25);
  EXPECT_EQ(stored.downloadSpeed, 512);
  EXPECT_TRUE(ctx.speedLimitKiB(kModeUpdate) == 512 && ctx.speedLimitKiB(kModePreDownload) == 0);

  // Only the pre-download limit: no autostart or close value.
  pending = ctx.userSettings();
  pending.predlcLimit = true;
  pending.predlcSpeed = 100;
  runOn(nbase::kThreadUI, [&] { ctx.applySettings(pending); });
  drain(nbase::kThreadWorker);
  EXPECT_EQ(calls.count, 2);
  EXPECT_EQ(calls.close, "");
  EXPECT_EQ(calls.preDownload, 100);
  EXPECT_EQ(calls.limits, (std::vector<int>{kModeUpdate, kModePreDownload}));
  // Both reapplications ran on the worker thread, although applySettings was called on the UI
  // thread.
  EXPECT_EQ(calls.limitThreads, (std::vector<int>{nbase::kThreadWorker, nbase::kThreadWorker}));
}

// Here applySettings runs on the test thread and the entry is checked at once, so the autostart
// entry named QEVLauncher is written and removed without any thread hop. Switching it off removes
// the entry and reports "0".
TEST_F(ContextTest, AutomaticStartIsAnAutostartEntryForTheLauncher) {
  SettingsCalls calls;
  LauncherContext& ctx = make();
  ctx.setHooks(recordingHooks(calls));
  ctx.initialise();
  UserSettings pending = ctx.userSettings();
  pending.automaticStart = true;
  ctx.applySettings(pending);
  EXPECT_TRUE(ctx.userSettings().automaticStart);
  EXPECT_EQ(readAutostartEntry(options_.autostartFolder, "QEVLauncher"), options_.executablePath);
  EXPECT_EQ(calls.autostart, "1");

  pending.automaticStart = false;
  ctx.applySettings(pending);
  EXPECT_FALSE(ctx.userSettings().automaticStart);
  EXPECT_EQ(readAutostartEntry(options_.autostartFolder, "QEVLauncher"), "");
  EXPECT_EQ(calls.autostart, "0");

  // An entry that already names the launcher is left as it is.
  ASSERT_TRUE(
      writeAutostartEntry(options_.autostartFolder, "QEVLauncher", options_.executablePath));
  const std::string entry = options_.autostartFolder + "/QEVLauncher.desktop";
  const auto before = std::filesystem::last_write_time(entry);
  // The entry is backdated by an hour, so any rewrite would show up in the time check below.
  std::filesystem::last_write_time(entry, before - std::chrono::hours(1));
  pending.automaticStart = true;
  ctx.applySettings(pending);
  EXPECT_TRUE(ctx.userSettings().automaticStart);
  EXPECT_EQ(std::filesystem::last_write_time(entry), before - std::chrono::hours(1));
}

// The autostart folder path is a regular file, so the entry cannot be written. The setting stays
// off and is reported as "0".
TEST_F(ContextTest, AutomaticStartStaysOffWhenTheEntryCannotBeWritten) {
  options_.autostartFolder = root_ / "file-not-folder";
  write(options_.autostartFolder, "x");
  SettingsCalls calls;
  LauncherContext& ctx = make();
  ctx.setHooks(recordingHooks(calls));
  ctx.initialise();
  UserSettings pending = ctx.userSettings();
  pending.automaticStart = true;
  ctx.applySettings(pending);
  EXPECT_FALSE(ctx.userSettings().automaticStart);
  EXPECT_EQ(calls.autostart, "0");
}

}  // namespace
}  // namespace arden
